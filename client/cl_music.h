// Music: playlists of music files decoded into the mixer's stream 1, driven by the server's
// svc_music messages (map, explicit and thematic music) and by the menu (menu playlists).
#pragma once

#include <cstdint>

#include "common/msg.h"

constexpr int MUSIC_MAX_TRACKS = 32;
constexpr int MUSIC_MAX_PATH = 256;
constexpr int MUSIC_MAX_MAP_PLAYLIST = 2048;  // 2047 characters and the NUL
constexpr int MUSIC_STRING_MAX = 2048;        // strings of svc_music are read up to this many bytes
constexpr uint32_t MUSIC_BUFFER_FRAMES = 22050;  // half a second kept in stream 1
constexpr int MUSIC_PACKETS_PER_PUMP = 128;
constexpr int MUSIC_STREAM = 1;

enum music_mode_t : int32_t { MUSIC_NONE = 0, MUSIC_MAP = 1, MUSIC_EXPLICIT = 2, MUSIC_THEMATIC = 3, MUSIC_MENU = 4 };
enum music_fade_t : int32_t { MUSIC_FADE_NONE = 0, MUSIC_FADE_IN = 1, MUSIC_FADE_OUT = 2 };

struct music_playlist_t {
    char entries[MUSIC_MAX_TRACKS][MUSIC_MAX_PATH];
    int32_t count;
    uint8_t random;
    int32_t current;
    uint32_t played;  // bit = track index mod 32
};

struct music_saved_t {
    music_playlist_t list;
    int32_t mode;
    int32_t position_ms;
    uint32_t request_id;
    uint8_t stopped;
    uint8_t saved;
};

struct music_decoder_t;  // FFmpeg's contexts, in cl_music_decode.cpp

struct cl_music_t {
    int32_t mode;
    uint32_t request_id;
    int32_t level, thematic_level;  // 0..127, kept across resets
    music_playlist_t list;

    char map_playlist[MUSIC_MAX_MAP_PLAYLIST];
    uint8_t map_random;
    int32_t map_start;
    uint32_t map_request;
    uint8_t map_pending;

    music_saved_t saved;

    int32_t fade;
    uint32_t fade_start, fade_ms;
    float fade_from;
    uint32_t last_update;

    uint8_t stopped, suspended, decoding, input_ended, decoder_drained;

    music_decoder_t *decoder;
    int32_t stream_index;  // -1: none
    int32_t base_ms;
    char path[MUSIC_MAX_PATH];
    uint8_t temporary;  // path is the archive extract, deleted on close
};
extern cl_music_t cl_music;

void CL_MusicInit();
void CL_MusicReset();
void CL_MusicShutdown();
void CL_MusicCloseDecoder();
bool CL_ParseMusic(sizebuf_t *msg);
void CL_MusicUpdate();

void CL_MusicPlayMenu(const char *playlist);
void CL_MusicStopMenu();

// Entries into out; the count (at most 32).
int CL_MusicParsePlaylist(const char *text, char out[MUSIC_MAX_TRACKS][MUSIC_MAX_PATH]);

void CL_MusicSetMap(const char *playlist, int random, int start, uint32_t request);
void CL_MusicClearMap();
void CL_MusicPlay(const char *playlist, int random, int start, int start_ms, int fade_ms, uint32_t played,
                  uint32_t request);
bool CL_MusicStartPlaylist(const char *playlist, int random, int start, int mode, int start_ms, int fade_ms,
                           uint32_t played, uint32_t request, bool notify);
bool CL_MusicStartAvailableTrack(int index, int start_ms, bool skip_played, bool notify);
void CL_MusicAdvancePlaylist();
void CL_MusicFinishExplicit();
void CL_MusicPlayThematic(const char *playlist, int start, int start_ms, uint32_t request);
void CL_MusicFinishThematic(bool notify);
void CL_MusicEndThematic();
void CL_MusicStop(bool fade);
void CL_MusicResume();
bool CL_MusicSeekDecoder(int ms);
void CL_MusicSetPosition(int ms);
void CL_MusicSetThematicPosition(int ms);
void CL_MusicSetVolume(int level);
void CL_MusicSetThematicVolume(int level);
void CL_MusicApplyVolume();
float CL_MusicTargetVolume();
int32_t CL_MusicCurrentPositionMS();
void CL_MusicNotifyCurrentSelected();

void CL_MusicSuspend();
void CL_MusicResumeFromSuspend();
bool CL_MusicIsSuspended();
void CL_MusicSetPauseState();  // paused while stopped, suspended or s_musicvolume <= 0

// Decoder (cl_music_decode.cpp). Opening takes a playlist entry; false when it can be neither
// found nor decoded. Pumping keeps stream 1 half a second ahead; false on a decoding failure.
bool CL_MusicOpenDecoder(const char *name);
bool CL_MusicPumpDecoder();
bool CL_MusicDecoderHoldsFrames();  // converted frames stream 1 has not taken yet
// Removes "qlm-music-<pid>.tmp" files of processes that are gone.
void CL_MusicSweepTemporaryFiles();

// Where a playlist entry is read from: a loose file's disk path, or the archive member extracted
// to path (temporary set). Tests and the parser's fuzz target swap it; null opens nothing.
using music_resolve_fn = bool (*)(const char *name, char *path, int size, bool *temporary);
extern music_resolve_fn cl_music_resolve;
bool CL_MusicResolveFile(const char *name, char *path, int size, bool *temporary);
// Where the report commands go while the connection is active; null: the reliable channel.
extern void (*cl_music_command_sink)(const char *line);
