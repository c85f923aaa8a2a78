// Session requests: the one pending transition, the queue of presentations, an external map
// change or quit, recorded by whoever asks and carried out later on the main thread.
#pragma once

#include <cstdint>

inline constexpr int SV_SESSION_NAME = 256;
inline constexpr int SV_SESSION_PRESENTATIONS = 16;

// The session request record shared with the client's session handling.
struct pending_session_t {
    uint32_t kind;  // 0 none, 1..5 transitions, 6 movie, 7 model cinematic (8, save now, is never stored)
    char name[SV_SESSION_NAME];
};

enum : uint32_t {
    SESSION_NEW_MAP = 1,      // fresh script storage
    SESSION_MAP = 2,          // script storage kept
    SESSION_MENU = 3,
    SESSION_LOAD = 4,
    SESSION_LOAD_SCRIPT = 5,
    SESSION_MOVIE = 6,
    SESSION_CINEMATIC = 7,
    SESSION_SAVE = 8,
};

// Game import 8.
void SV_RequestSession(int32_t kind, const char *name);
bool SV_TakeSessionTransition(pending_session_t *out);
bool SV_TakeSessionPresentation(pending_session_t *out);
void SV_ClearSessionRequests();
// Carries out a transition; prepare (may be null) gets the map path just before the map starts.
int SV_ExecuteSessionTransition(const pending_session_t *request, void (*prepare)(const char *map));
bool SV_RequestMap(const char *name);
// Game import 17: kind 0 an external map change, kind 1 a quit.
bool PF_RequestExternalTransition(int32_t kind, const char *name);
bool SV_RequestQuit();
bool SV_ProcessDedicatedSession();
bool SV_ProcessPendingRequests();
bool SV_ExternalRequestPending();  // an external map or quit waits
