// Session requests from the game module, a dedicated server and the client: another map, a
// menu, a save or script save to load, presentations, a save now, an external map or quit.
// They are only recorded here; the main thread carries them out after the frame, so the server
// is never restarted from inside its own frame.
#include "server/sv_session.h"

#include "server/server.h"
#include "server/sv_local.h"

#include "common/com_init.h"
#include "common/com_loop.h"
#include "common/com_maps.h"
#include "common/fs_checkpoint.h"
#include "common/fs_storage.h"

#include <cstdio>
#include <cstring>

namespace {

// Keeps requests that would change the running session until the server can act on them. A request
// is checked when it is made and then stored in one of three places: a single transition slot
// where the newest wins, a first-in first-out queue of presentations, or the external map and quit
// flags. The Take functions hand a record over and empty its place, and
// SV_ExecuteSessionTransition does the work. SV_ProcessPendingRequests looks at the external map,
// then a dedicated server's transition, then the quit, and handles at most one per call. A save is
// the exception and is written at once.
constexpr size_t kNameMax = SV_SESSION_NAME - 1;
constexpr const char *kMenuPrefix = "menu_";
constexpr const char *kMenuCharacters = "abcdefghijklmnopqrstuvwxyz0123456789_";

// A kind of 0 marks the slot as empty, so no real request may use that number.
pending_session_t sv_session_transition;
pending_session_t sv_session_presentation[SV_SESSION_PRESENTATIONS];
int sv_session_presentation_count;
char sv_external_map[SV_SESSION_NAME];
bool sv_external_map_pending;
bool sv_external_quit_pending;

bool name_fits(const char *name) { return name[0] && strlen(name) <= kNameMax; }

bool menu_name_valid(const char *name) {
    const size_t prefix = strlen(kMenuPrefix);
    if (strncmp(name, kMenuPrefix, prefix) != 0 || !name[prefix] || strlen(name) > kNameMax)
        return false;
    // The name passes when the run of allowed characters reaches its end. For menu_a-b the run
    // after the prefix is 1 of 3 characters, so it is refused; capitals fail in the same way.
    return strspn(name + prefix, kMenuCharacters) == strlen(name + prefix);
}

// A full queue drops the new request and keeps the 16 older ones in order. The caller must have
// checked the length, since snprintf would cut a longer name short.
void queue_presentation(uint32_t kind, const char *name) {
    if (sv_session_presentation_count >= SV_SESSION_PRESENTATIONS) {
        fprintf(stderr, "SV_RequestSession: local presentation queue full\n");
        return;
    }
    pending_session_t &slot = sv_session_presentation[sv_session_presentation_count++];
    slot.kind = kind;
    snprintf(slot.name, sizeof(slot.name), "%s", name);
}

// The request's name field for an accepted transition, or false when the request is ignored.
bool transition_name(uint32_t kind, const char *name, char out[SV_SESSION_NAME]) {
    const bool dedicated = Com_IsDedicated();
    switch (kind) {
    case SESSION_NEW_MAP:
    case SESSION_MAP:
        // The resolved path is stored instead of the requested name, so an unknown map is refused
        // here and never replaces a pending transition.
        return name[0] && Com_ResolveMapArgument(name, out, SV_SESSION_NAME);
    case SESSION_MENU:
        if (dedicated || !menu_name_valid(name))
            return false;
        break;
    case SESSION_LOAD:
        if (dedicated || !name_fits(name) || strchr(name, '/') || strchr(name, '\\'))
            return false;
        break;
    // Unlike a menu or a plain load, this kind is also accepted on a dedicated server.
    case SESSION_LOAD_SCRIPT:
        if (!name_fits(name))
            return false;
        break;
    default:
        return false;
    }
    snprintf(out, SV_SESSION_NAME, "%s", name);
    return true;
}

void fresh_script_storage() {
    if (fs_script_session[0])
        FS_ResetScriptSaveScope();  // deletes the live workspace and forgets its scope id
}

bool game_running() { return SV_InLobbyOrGame() && sv.state == ss_game; }

}  // namespace

void SV_RequestSession(int32_t kind_in, const char *name_in) {
    SV_WaitForWorker();
    const uint32_t kind = static_cast<uint32_t>(kind_in);
    const char *name = name_in ? name_in : "";
    if (kind == SESSION_MOVIE || kind == SESSION_CINEMATIC) {
        if (!Com_IsDedicated() && name_fits(name))
            queue_presentation(kind, name);
        return;
    }
    // Returns without touching the transition slot, so a save can be asked for while a map change
    // is pending. The caller is not told whether the save succeeded.
    if (kind == SESSION_SAVE) {
        SV_SaveNamed(name);
        return;
    }
    // Built apart from the slot, so a refused request leaves an earlier transition in place.
    pending_session_t request{kind, ""};
    if (!transition_name(kind, name, request.name))
        return;
    if (sv_session_transition.kind != 0)
        fprintf(stderr, "SV_RequestSession: replacing pending transition %u with %u\n", sv_session_transition.kind,
                kind);
    sv_session_transition = request;
}

bool SV_TakeSessionTransition(pending_session_t *out) {
    if (sv_session_transition.kind == 0)
        return false;
    *out = sv_session_transition;
    sv_session_transition = {};
    return true;
}

bool SV_TakeSessionPresentation(pending_session_t *out) {
    if (sv_session_presentation_count == 0)
        return false;
    *out = sv_session_presentation[0];
    // The count is lowered inside the size expression, before the move. With 3 queued, 2 records
    // shift down and the old slot 2 is then cleared.
    memmove(&sv_session_presentation[0], &sv_session_presentation[1],
            sizeof(pending_session_t) * static_cast<size_t>(--sv_session_presentation_count));
    sv_session_presentation[sv_session_presentation_count] = {};
    return true;
}

// Drops the transition and the presentations only; a pending external map or quit survives this
// call.
void SV_ClearSessionRequests() {
    sv_session_transition = {};
    memset(sv_session_presentation, 0, sizeof(sv_session_presentation));
    sv_session_presentation_count = 0;
}

// Returns nonzero when the transition succeeded. The request should already have been taken out of
// the slot, as this function does not clear it, and prepare is not called for a menu, which starts
// no map.
int SV_ExecuteSessionTransition(const pending_session_t *request, void (*prepare)(const char *map)) {
    SV_WaitForWorker();
    if (!request)
        return 0;
    char map[MAX_MAP_PATH];
    switch (request->kind) {
    case SESSION_NEW_MAP:
    case SESSION_MAP:
        // Only a new map clears the script storage, and it does so before prepare and SV_Map, so
        // the map starts without the old workspace.
        if (request->kind == SESSION_NEW_MAP)
            fresh_script_storage();
        if (prepare)
            prepare(request->name);
        SV_Map(request->name);
        return game_running();
    case SESSION_MENU:
        // The server goes down first, so no running game is still using the script workspace when
        // it is deleted.
        SV_Shutdown();
        fresh_script_storage();
        return 1;
    case SESSION_LOAD: {
        // The map is read before the script storage is changed or prepare is called, so a save
        // without a usable map leaves both alone.
        if (!SV_GetSaveMap(request->name, map, sizeof(map)))
            return 0;
        char bindings[FS_SAVE_PATH_SIZE];
        // Script storage is settled before SV_LoadGame starts the map: with a binding directory
        // the scope kept for this save is brought back, otherwise the old workspace is cleared.
        if (FS_ScopeBindingDir(false, bindings))
            FS_RestoreScriptSaveScopeUnlocked(request->name);
        else
            fresh_script_storage();
        if (prepare)
            prepare(map);
        return SV_LoadGame(request->name, map);
    }
    case SESSION_LOAD_SCRIPT:
        if (!SV_GetScriptSaveMap(request->name, map, sizeof(map)))
            return 0;
        if (prepare)
            prepare(map);
        return SV_LoadScriptGame(request->name, map);
    default:
        return 0;
    }
}

bool PF_RequestExternalTransition(int32_t kind, const char *name) {
    switch (kind) {
    case 0: {
        char map[SV_SESSION_NAME];
        if (!name || !name[0] || !Com_ResolveMapArgument(name, map, sizeof(map)))
            return false;
        // Both arrays hold SV_SESSION_NAME bytes, so the whole buffer is copied. A second request
        // before processing replaces the first.
        memcpy(sv_external_map, map, sizeof(sv_external_map));
        sv_external_map_pending = true;
        return true;
    }
    case 1:
        sv_external_quit_pending = true;
        return true;
    default:
        return false;
    }
}

bool SV_RequestMap(const char *name) { return PF_RequestExternalTransition(0, name); }

bool SV_RequestQuit() { return PF_RequestExternalTransition(1, nullptr); }

bool SV_ExternalRequestPending() { return sv_external_map_pending || sv_external_quit_pending; }

bool SV_ProcessDedicatedSession() {
    pending_session_t request;
    if (!Com_IsDedicated() || !SV_TakeSessionTransition(&request))
        return false;
    // The result is dropped: the true below says that a request was consumed, not that the
    // transition worked.
    SV_ExecuteSessionTransition(&request, nullptr);
    return true;
}

bool SV_ProcessPendingRequests() {
    if (sv_external_map_pending) {
        char map[SV_SESSION_NAME];
        // The name is copied out and the flag cleared before SV_Map runs, so a request made while
        // the map starts is kept for the next call instead of being wiped.
        memcpy(map, sv_external_map, sizeof(map));
        sv_external_map[0] = '\0';
        sv_external_map_pending = false;
        SV_Map(map);
        // The module is told after a failed start as well; the second argument says whether the
        // game is running.
        if (ge && ge->MapStarted)
            ge->MapStarted(map, sv.state == ss_game);
        return true;
    }
    if (SV_ProcessDedicatedSession())
        return true;
    // Checked last, so when a map change is also pending, the map starts in this call and the quit
    // waits for a later one.
    if (sv_external_quit_pending) {
        sv_external_quit_pending = false;
        Com_Quit();
    }
    return false;
}
