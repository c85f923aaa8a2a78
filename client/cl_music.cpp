// Music: the playlist state machine behind svc_music and the menu's playlists, its fades, volume
// and the report commands the game module uses to save and restore what plays.
//
// Three kinds of game music share stream 1: the map playlist plays in the background and repeats;
// explicit music replaces it until each of its tracks has played once; thematic music interrupts
// whatever plays for one track, with the interrupted music saved and resumed at its position.
// Every choice and end is reported back with the request ids the game gave, so a saved game can
// restore the same music.
#include "client/cl_music.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/cl_services.h"
#include "client/client.h"
#include "client/snd.h"
#include "common/cvar.h"

// Turns music requests into sound on one stream and reports back what plays. The parser and the
// menu calls pick a playlist; CL_MusicStartPlaylist parses it and CL_MusicStartAvailableTrack
// opens the first track that works. After that CL_MusicUpdate must run regularly: it applies the
// volume and fade, feeds the stream from the decoder and, once a track has been heard out, calls
// CL_MusicAdvancePlaylist, where the mode decides what follows. All of it shares cl_music, whose
// mode and request_id must still be those of the ending music when a finish function runs.
cl_music_t cl_music;
// When set, this receives the report lines in place of the connection to the server.
void (*cl_music_command_sink)(const char *line) = nullptr;

namespace {

cvar_t *s_musicvolume;

uint32_t Now() { return CL_Ticks(); }

// Full volume until CL_MusicInit has registered the cvar.
float MusicCvar() { return s_musicvolume ? s_musicvolume->value : 1.0f; }

// A fade of zero length counts as none, so FadeProgress never divides by zero for callers that
// check here first.
bool FadeRunning() { return cl_music.fade != MUSIC_FADE_NONE && cl_music.fade_ms != 0; }
bool FadingOut() { return cl_music.fade == MUSIC_FADE_OUT && cl_music.fade_ms != 0; }

// The fade's progress 0..1; a clock moved past now reads 0.
float FadeProgress() {
    // The unsigned difference read as signed survives a wrap of the clock: a start of 4294967290
    // and a now of 10 give 16 ms.
    const int32_t elapsed = static_cast<int32_t>(Now() - cl_music.fade_start);
    if (elapsed <= 0)
        return 0;
    return std::min(1.0f, static_cast<float>(elapsed) / static_cast<float>(cl_music.fade_ms));
}

// A fade-in follows the progress; a fade-out falls from fade_from. With fade_from 0.5 and 500 of
// 2000 ms gone, the factor is 0.75 * 0.5 = 0.375.
float FadeFactor() {
    if (!FadeRunning())
        return 1;
    const float t = FadeProgress();
    return cl_music.fade == MUSIC_FADE_IN ? t : std::max(0.0f, (1 - t) * cl_music.fade_from);
}

// Three independent holds: lifting one, such as the suspension, does not start music that another
// still keeps silent.
bool ShouldPause() { return cl_music.stopped || cl_music.suspended || MusicCvar() <= 0; }
void SetPauseState() { CL_MusicSetPauseState(); }

// The fade stands still while music is held: its start moves on by the time held.
void HoldFadeClock() {
    const uint32_t now = Now();
    // Needs last_update from the previous update. A fade begun at 1000 and held from 1500 to 4000
    // has its start moved to 3500, so 500 ms still count as elapsed.
    if (FadeRunning())
        cl_music.fade_start += now - cl_music.last_update;
    cl_music.last_update = now;
}

bool Active() { return cls.state == ca_active; }

// Outside the active state a report is dropped, not queued.
void Send(const char *line) {
    if (!Active())
        return;
    if (cl_music_command_sink)
        cl_music_command_sink(line);
    else
        CL_WriteStringCommand(line);
}

void SendFinished(uint32_t request) {
    char line[64];
    snprintf(line, sizeof(line), "music_finished %u", request);
    Send(line);
}

// Fields in order: request, track index, position in milliseconds, mask of played tracks. It reads
// the live state, so the track must already be the current one.
void SendSelected() {
    char line[96];
    snprintf(line, sizeof(line), "music_selected %u %u %ld %u", cl_music.request_id,
             static_cast<uint32_t>(cl_music.list.current), static_cast<long>(CL_MusicCurrentPositionMS()),
             cl_music.list.played);
    Send(line);
}

void ClearPlaylist() { cl_music.list = music_playlist_t{}; }

// No music: decoder closed, playlist cleared, mode 0.
void ClearToNone() {
    CL_MusicCloseDecoder();
    ClearPlaylist();
    cl_music.mode = MUSIC_NONE;
    cl_music.request_id = 0;
    cl_music.fade = MUSIC_FADE_NONE;
}

// False when there is no map playlist or none of its tracks starts. In the first case nothing has
// been touched, so callers follow a failure with ClearToNone.
bool StartMapPlaylist(bool notify) {
    return cl_music.map_playlist[0] &&
           CL_MusicStartPlaylist(cl_music.map_playlist, cl_music.map_random, cl_music.map_start, MUSIC_MAP, 0, 0,
                                 0, cl_music.map_request, notify);
}

bool SavedMapMusic() { return cl_music.saved.saved && cl_music.saved.mode == MUSIC_MAP; }

int ClampLevel(int level) { return std::clamp(level, 0, 127); }

// The out buffer must hold MUSIC_STRING_MAX bytes; longer text is cut to leave room for the
// terminator.
void ReadPlaylistField(sizebuf_t *msg, char *out) {
    const char *text = MSG_ReadStringRef(msg);
    const size_t length = strnlen(text, MUSIC_STRING_MAX - 1);
    memcpy(out, text, length);
    out[length] = '\0';
}

bool IsTrim(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// Splits at semicolons and commas and trims each piece. Empty pieces take no index: " a.mp3 ;,
// b.mp3" gives two entries, a.mp3 as 0 and b.mp3 as 1. Overlong paths are cut, and pieces after
// the table is full are ignored.
int CL_MusicParsePlaylist(const char *text, char out[MUSIC_MAX_TRACKS][MUSIC_MAX_PATH]) {
    int count = 0;
    if (!text)
        return 0;
    const char *p = text;
    while (*p && count < MUSIC_MAX_TRACKS) {
        const char *end = p;
        while (*end && *end != ';' && *end != ',')
            ++end;
        const char *a = p, *b = end;
        while (a < b && IsTrim(*a))
            ++a;
        while (b > a && IsTrim(b[-1]))
            --b;
        const size_t length = std::min<size_t>(static_cast<size_t>(b - a), MUSIC_MAX_PATH - 1);
        if (length > 0) {
            memcpy(out[count], a, length);
            out[count][length] = '\0';
            ++count;
        }
        // Steps over a separator but stays on the terminator, which ends the loop.
        p = *end ? end + 1 : end;
    }
    return count;
}

void CL_MusicInit() {
    s_musicvolume = Cvar_Get("s_musicvolume", "1", CVAR_ARCHIVE | CVAR_UI);
    // Closed before the assignment below, so that the close still sees the old state.
    CL_MusicCloseDecoder();
    cl_music = cl_music_t{};
    cl_music.stream_index = -1;
    cl_music.level = cl_music.thematic_level = 127;
    CL_MusicSweepTemporaryFiles();
}

// Forgets the playlists, the saved music and any hold, but carries both volume levels over.
void CL_MusicReset() {
    CL_MusicCloseDecoder();
    const int32_t level = cl_music.level, thematic = cl_music.thematic_level;
    cl_music = cl_music_t{};
    cl_music.stream_index = -1;
    cl_music.level = level;
    cl_music.thematic_level = thematic;
}

void CL_MusicShutdown() { CL_MusicReset(); }

// On failure the new mode and request_id stay set. Callers rely on that: CL_MusicFinishExplicit
// and CL_MusicFinishThematic check the mode and report the request as finished.
bool CL_MusicStartPlaylist(const char *playlist, int random, int start, int mode, int start_ms, int fade_ms,
                           uint32_t played, uint32_t request, bool notify) {
    CL_MusicCloseDecoder();
    const uint32_t now = Now();
    cl_music.request_id = request;
    cl_music.mode = mode;
    cl_music.stopped = 0;
    cl_music.fade = fade_ms > 0 ? MUSIC_FADE_IN : MUSIC_FADE_NONE;
    cl_music.fade_from = 1;
    cl_music.fade_start = cl_music.last_update = now;
    // Clamped before the cast, since a negative length would become an enormous unsigned one.
    cl_music.fade_ms = static_cast<uint32_t>(std::max(fade_ms, 0));
    ClearPlaylist();
    cl_music.list.count = CL_MusicParsePlaylist(playlist, cl_music.list.entries);
    if (cl_music.list.count == 0)
        return false;
    const int count = cl_music.list.count;
    cl_music.list.random = random ? 1 : 0;
    cl_music.list.played = played;
    cl_music.list.current = std::max(start, 0);
    // Random affects only this first pick; later tracks follow it in list order. A start outside
    // the list falls back to track 0.
    const int first = random ? rand() % count : (start >= 0 && start < count ? start : 0);
    return CL_MusicStartAvailableTrack(first, std::max(start_ms, 0), false, notify);
}

// Tries every track once from index onwards, wrapping round, and keeps the first that opens, seeks
// and decodes. With four tracks and index 3 the order is 3, 0, 1, 2. False means that none was
// left or none worked.
bool CL_MusicStartAvailableTrack(int index, int start_ms, bool skip_played, bool notify) {
    const int count = cl_music.list.count;
    if (count <= 0)
        return false;
    // The second modulo brings negative indices into range: -1 of 4 becomes 3.
    const int base = ((index % count) + count) % count;
    bool first = true;
    for (int i = 0; i < count; ++i) {
        const int track = (base + i) % count;
        // The played mask has 32 bits; the modulo keeps the shift within them.
        if (skip_played && (cl_music.list.played & (1u << (track % 32))))
            continue;
        // The start position belongs to the first track tried; a substitute for it begins at zero.
        const int ms = first ? start_ms : 0;
        first = false;
        if (!CL_MusicOpenDecoder(cl_music.list.entries[track]))
            continue;
        S_StreamStart(MUSIC_STREAM);
        cl_music.decoding = 1;
        cl_music.base_ms = 0;
        // The fade is timed from the moment a track has opened, so slow opening or failed
        // candidates do not use it up.
        if (FadeRunning())
            cl_music.fade_start = cl_music.last_update = Now();
        CL_MusicApplyVolume();
        SetPauseState();
        if (ms > 0 && !CL_MusicSeekDecoder(ms)) {
            CL_MusicCloseDecoder();
            continue;
        }
        // Decoding some sound now exposes a file that opens but cannot play, while the next track
        // can still be tried. Held music is left unpumped.
        if (!cl_music.stopped && !cl_music.suspended && cl_music.decoding && !CL_MusicPumpDecoder()) {
            CL_MusicCloseDecoder();
            continue;
        }
        // Marked only after a successful start, so a track that failed does not count as played.
        cl_music.list.played |= 1u << (track % 32);
        cl_music.list.current = track;
        cl_music.list.random = 0;
        if (notify && Active() && cl_music.request_id != 0)
            SendSelected();
        return true;
    }
    return false;
}

// Called when a track has ended or its decoder failed.
void CL_MusicAdvancePlaylist() {
    switch (cl_music.mode) {
    case MUSIC_THEMATIC:
        CL_MusicFinishThematic(true);
        return;
    case MUSIC_MAP:
        // A map playlist that changed during the track takes over here, at the track's end.
        if (cl_music.map_pending) {
            cl_music.map_pending = 0;
            const uint32_t old = cl_music.request_id;
            // Started without its own report so that the old request's finish goes out before the
            // new selection. If nothing starts, request_id is 0 and no selection is sent.
            if (!StartMapPlaylist(false))
                ClearToNone();
            SendFinished(old);
            CL_MusicNotifyCurrentSelected();
            return;
        }
        break;
    default:
        break;
    }
    if (cl_music.list.count <= 0) {
        CL_MusicCloseDecoder();
        return;
    }
    const int next = (cl_music.list.current + 1) % cl_music.list.count;
    if (cl_music.mode == MUSIC_EXPLICIT) {
        // Skipping played tracks is what ends explicit music: once every bit is set, no track is
        // left and the start fails.
        if (!CL_MusicStartAvailableTrack(next, 0, true, true))
            CL_MusicFinishExplicit();
        return;
    }
    cl_music.fade = MUSIC_FADE_NONE;
    if (!CL_MusicStartAvailableTrack(next, 0, false, true))
        ClearToNone();  // no track of the playlist plays any more
}

// The playlist is stored in every mode. Explicit music takes no further step, because
// CL_MusicFinishExplicit starts whatever is stored by then.
void CL_MusicSetMap(const char *playlist, int random, int start, uint32_t request) {
    const uint32_t previous = cl_music.map_request;
    snprintf(cl_music.map_playlist, sizeof(cl_music.map_playlist), "%s", playlist ? playlist : "");
    cl_music.map_random = random ? 1 : 0;
    cl_music.map_start = std::max(start, 0);
    cl_music.map_request = request;
    switch (cl_music.mode) {
    case MUSIC_NONE:
        // Replacing request 5 with 6 starts silently, then sends the finish of 5 and the selection
        // of 6. With no earlier request, or the same one, the start reports itself.
        if (!StartMapPlaylist(previous == 0 || previous == request))
            ClearToNone();
        if (previous != 0 && previous != request) {
            SendFinished(previous);
            CL_MusicNotifyCurrentSelected();
        }
        break;
    case MUSIC_MENU:
        if (!StartMapPlaylist(true))
            ClearToNone();
        break;
    case MUSIC_MAP:
        // Playing map music keeps its current track; the new playlist waits for the end of it.
        // Request 0 or the playing request cancels a waiting change.
        cl_music.map_pending = request != 0 && request != cl_music.request_id;
        break;
    case MUSIC_THEMATIC:
        if (SavedMapMusic())
            cl_music.map_pending = request != 0 && request != cl_music.saved.request_id;
        break;
    default:
        break;
    }
}

void CL_MusicClearMap() {
    const bool existed = cl_music.map_playlist[0] != '\0';
    const uint32_t old = cl_music.map_request;
    cl_music.map_playlist[0] = '\0';
    cl_music.map_random = 0;
    cl_music.map_start = 0;
    cl_music.map_request = 0;
    if (!existed)
        return;
    // Pending with an empty playlist means that the current or saved map track plays out, then
    // StartMapPlaylist fails and music goes to none.
    if (cl_music.mode == MUSIC_MAP || (cl_music.mode == MUSIC_THEMATIC && SavedMapMusic()))
        cl_music.map_pending = 1;
    else if (cl_music.mode == MUSIC_NONE)
        SendFinished(old);
}

void CL_MusicPlay(const char *playlist, int random, int start, int start_ms, int fade_ms, uint32_t played,
                  uint32_t request) {
    // Explicit music also replaces thematic music, so what that had interrupted will not be
    // resumed.
    cl_music.saved = music_saved_t{};
    cl_music.map_pending = 0;
    if (!CL_MusicStartPlaylist(playlist, random, start, MUSIC_EXPLICIT, start_ms, fade_ms, played, request, true))
        CL_MusicFinishExplicit();
}

void CL_MusicFinishExplicit() {
    if (cl_music.mode != MUSIC_EXPLICIT)
        return;
    cl_music.map_pending = 0;
    // Kept before the start, which overwrites request_id.
    const uint32_t old = cl_music.request_id;
    if (!StartMapPlaylist(false)) {
        ClearToNone();
        cl_music.stopped = 0;
    }
    SendFinished(old);
    CL_MusicNotifyCurrentSelected();
}

void CL_MusicPlayThematic(const char *playlist, int start, int start_ms, uint32_t request) {
    // Thematic music over thematic music keeps the first save, so the end still returns to what
    // played before both.
    if (cl_music.mode != MUSIC_THEMATIC) {
        // Music without a request id, such as the menu's, is not saved.
        if (cl_music.mode != MUSIC_NONE && cl_music.list.count > 0 && cl_music.request_id != 0) {
            music_saved_t &saved = cl_music.saved;
            saved.list = cl_music.list;
            saved.mode = cl_music.mode;
            // Must be read before CL_MusicStartPlaylist closes the decoder and restarts the
            // stream.
            saved.position_ms = CL_MusicCurrentPositionMS();
            saved.request_id = cl_music.request_id;
            saved.stopped = cl_music.stopped;
            saved.saved = 1;
        } else {
            cl_music.saved = music_saved_t{};
        }
    }
    const bool started = CL_MusicStartPlaylist(playlist, 0, start, MUSIC_THEMATIC, start_ms, 0, 0, request, true);
    const music_saved_t &saved = cl_music.saved;
    if (Active() && request != 0 && saved.saved && saved.request_id != 0) {
        char line[128];
        // "music_snapshot 9 4 2 35000 7" says that request 9 interrupted request 4 in track 2 at
        // 35 seconds, with tracks 0 to 2 played.
        snprintf(line, sizeof(line), "music_snapshot %u %u %u %ld %u", request, saved.request_id,
                 static_cast<uint32_t>(saved.list.current), static_cast<long>(std::max(saved.position_ms, 0)),
                 saved.list.played);
        Send(line);
    }
    if (!started)
        CL_MusicFinishThematic(true);
}

void CL_MusicFinishThematic(bool notify) {
    if (cl_music.mode != MUSIC_THEMATIC)
        return;
    const uint32_t thematic = cl_music.request_id;
    // Copied and cleared first, so the restored music starts with no save behind it.
    const music_saved_t saved = cl_music.saved;
    cl_music.saved = music_saved_t{};
    bool restored = false;
    if (saved.saved && saved.mode != MUSIC_NONE && saved.list.count > 0) {
        CL_MusicCloseDecoder();
        cl_music.list = saved.list;
        // Set before the start, which then pauses the stream and skips decoding if the music had
        // been stopped.
        cl_music.stopped = saved.stopped;
        cl_music.mode = saved.mode;
        cl_music.request_id = saved.request_id;
        cl_music.fade = MUSIC_FADE_NONE;
        // Played tracks are not skipped, since the interrupted track already carries its bit.
        restored = CL_MusicStartAvailableTrack(cl_music.list.current, saved.position_ms, false, false);
        if (restored)
            SetPauseState();
    }
    if (!restored) {
        // The fallback starts the newest map playlist anyway, so no change is left waiting.
        cl_music.map_pending = 0;
        if (!StartMapPlaylist(false))
            ClearToNone();
    }
    if (notify) {
        SendFinished(thematic);
        CL_MusicNotifyCurrentSelected();
    }
}

// An end asked for by the game sends no reports, unlike a track that ran out.
void CL_MusicEndThematic() { CL_MusicFinishThematic(false); }

void CL_MusicNotifyCurrentSelected() {
    if (cl_music.mode != MUSIC_NONE && cl_music.request_id != 0 && cl_music.list.count > 0 && Active())
        SendSelected();
}

void CL_MusicStop(bool fade) {
    if (cl_music.mode == MUSIC_NONE)
        return;
    if (fade) {
        if (FadingOut())
            return;
        // Only music that is sounding can fade; otherwise the stop is immediate.
        if (!cl_music.stopped && !cl_music.suspended && cl_music.decoding) {
            // Read before the fade is replaced: a stop 30% into a fade-in falls from 0.3 instead
            // of jumping to full volume.
            cl_music.fade_from = FadeFactor();
            cl_music.fade = MUSIC_FADE_OUT;
            cl_music.fade_start = cl_music.last_update = Now();
            cl_music.fade_ms = 2000;
            return;
        }
    }
    // The decoder and playlist stay, so CL_MusicResume can continue from the same place.
    cl_music.stopped = 1;
    cl_music.fade = MUSIC_FADE_NONE;
    S_StreamSetPaused(MUSIC_STREAM, true);
}

// Also cancels a fade-out still under way, returning to full target volume at once.
void CL_MusicResume() {
    if (cl_music.mode == MUSIC_NONE || !cl_music.decoding)
        return;
    cl_music.fade = MUSIC_FADE_NONE;
    cl_music.stopped = 0;
    CL_MusicApplyVolume();
    SetPauseState();
}

void CL_MusicSuspend() {
    // With no music the flag stays clear. Movie playback compares CL_MusicIsSuspended before and
    // after this call to learn whether it must resume the music later.
    if (cl_music.mode == MUSIC_NONE || cl_music.suspended)
        return;
    HoldFadeClock();
    cl_music.suspended = 1;
    S_StreamSetPaused(MUSIC_STREAM, true);
}

void CL_MusicResumeFromSuspend() {
    cl_music.suspended = 0;
    if (!cl_music.stopped)
        CL_MusicApplyVolume();
    SetPauseState();
}

void CL_MusicSetPauseState() { S_StreamSetPaused(MUSIC_STREAM, ShouldPause()); }

bool CL_MusicIsSuspended() { return cl_music.suspended != 0; }

void CL_MusicSetPosition(int ms) {
    if (cl_music.mode != MUSIC_NONE)
        CL_MusicSeekDecoder(std::max(ms, 0));
}

void CL_MusicSetThematicPosition(int ms) {
    if (cl_music.mode == MUSIC_THEMATIC)
        CL_MusicSeekDecoder(std::max(ms, 0));
}

void CL_MusicSetVolume(int level) {
    cl_music.level = ClampLevel(level);
    // During thematic music the level is only stored; it applies when the other music starts
    // again.
    if (cl_music.mode != MUSIC_THEMATIC)
        CL_MusicApplyVolume();
}

void CL_MusicSetThematicVolume(int level) {
    cl_music.thematic_level = ClampLevel(level);
    if (cl_music.mode == MUSIC_THEMATIC)
        CL_MusicApplyVolume();
}

float CL_MusicTargetVolume() {
    const int level = cl_music.mode == MUSIC_THEMATIC ? cl_music.thematic_level : cl_music.level;
    float target = std::clamp(static_cast<float>(level) / 127.0f, 0.0f, 1.0f);
    const float cvar = MusicCvar();
    // The cvar can only lower the volume: level 127 with 0.5 gives 0.5, while 2 still gives 1.
    if (cvar < 1)
        target *= cvar < 0 ? 0 : cvar;
    return target;
}

void CL_MusicApplyVolume() {
    float volume = CL_MusicTargetVolume();
    if (FadeRunning()) {
        // A fade's end is noticed only here. A finished fade-in gives the plain target; a finished
        // fade-out turns into a stop.
        if (FadeProgress() >= 1) {
            const bool out = cl_music.fade == MUSIC_FADE_OUT;
            cl_music.fade = MUSIC_FADE_NONE;
            if (out) {
                S_StreamSetVolume(MUSIC_STREAM, 0);
                cl_music.stopped = 1;
                S_StreamSetPaused(MUSIC_STREAM, true);
                return;
            }
        } else {
            volume *= FadeFactor();
        }
    }
    S_StreamSetVolume(MUSIC_STREAM, volume);
}

int32_t CL_MusicCurrentPositionMS() {
    // Summed in 64 bits and capped at the 32-bit maximum. A base of 5000 and 441000 played frames
    // give 15000 ms.
    const int64_t position = static_cast<int64_t>(std::max(cl_music.base_ms, 0)) +
                             static_cast<int64_t>(S_StreamPlayedFrames(MUSIC_STREAM) * 1000 / 44100);
    return static_cast<int32_t>(std::min<int64_t>(position, 2147483647));
}

void CL_MusicUpdate() {
    if (cl_music.mode == MUSIC_NONE)
        return;
    if (ShouldPause()) {
        // While held, nothing is decoded and the playlist cannot advance.
        HoldFadeClock();
        CL_MusicApplyVolume();
        S_StreamSetPaused(MUSIC_STREAM, true);
        return;
    }
    // Refreshed on each running update, so a later hold adds just the time since the last one.
    cl_music.last_update = Now();
    CL_MusicApplyVolume();
    SetPauseState();  // a fade-out that just ended keeps the stream paused
    if (cl_music.decoding && !cl_music.stopped && !cl_music.suspended && !CL_MusicPumpDecoder()) {
        // During a fade-out no new track may start, as that would restart the fade's clock; the
        // fade runs out and stops the music instead.
        if (!FadingOut())
            CL_MusicAdvancePlaylist();
        return;
    }
    // A drained decoder is not yet the end: its held frames and the stream's buffer must empty
    // too, or the track's last moments would be cut off.
    if (cl_music.decoding && cl_music.decoder_drained && !CL_MusicDecoderHoldsFrames() &&
        S_StreamBufferedFrames(MUSIC_STREAM) == 0 && !FadingOut())
        CL_MusicAdvancePlaylist();
}

void CL_MusicPlayMenu(const char *playlist) {
    static char entries[MUSIC_MAX_TRACKS][MUSIC_MAX_PATH];
    const int count = CL_MusicParsePlaylist(playlist, entries);
    if (count == 0) {
        // An empty playlist ends menu music only; game music keeps playing.
        if (cl_music.mode == MUSIC_MENU)
            CL_MusicStopMenu();
        return;
    }
    // Asking for the playlist already in use does not restart it. Parsed entries are compared, so
    // differences in spacing or separators do not matter.
    if (cl_music.mode == MUSIC_MENU && count == cl_music.list.count) {
        bool same = true;
        for (int i = 0; i < count && same; ++i)
            same = strcmp(entries[i], cl_music.list.entries[i]) == 0;
        if (same)
            return;
    }
    cl_music.saved = music_saved_t{};
    cl_music.map_pending = 0;
    // Request 0 and no notification keep menu music out of the reports.
    CL_MusicStartPlaylist(playlist, 0, 0, MUSIC_MENU, 0, 0, 0, 0, false);
}

void CL_MusicStopMenu() {
    if (cl_music.mode != MUSIC_MENU)
        return;
    ClearToNone();
    cl_music.stopped = 0;
}

// The first byte picks the command. Fields are read in separate statements because their order in
// the message matters and C++ does not fix the order in which arguments are evaluated.
bool CL_ParseMusic(sizebuf_t *msg) {
    static char playlist[MUSIC_STRING_MAX];
    switch (MSG_ReadByte(msg)) {
    case 1: {
        const int random = MSG_ReadByte(msg);
        const int start = MSG_ReadLong(msg);
        const uint32_t request = static_cast<uint32_t>(MSG_ReadLong(msg));
        ReadPlaylistField(msg, playlist);
        CL_MusicSetMap(playlist, random, start, request);
        break;
    }
    case 2:
        CL_MusicClearMap();
        break;
    case 3: {
        const int random = MSG_ReadByte(msg);
        const int start = MSG_ReadLong(msg);
        const int start_ms = MSG_ReadLong(msg);
        const int fade_ms = MSG_ReadLong(msg);
        const uint32_t played = static_cast<uint32_t>(MSG_ReadLong(msg));
        const uint32_t request = static_cast<uint32_t>(MSG_ReadLong(msg));
        ReadPlaylistField(msg, playlist);
        CL_MusicPlay(playlist, random, start, start_ms, fade_ms, played, request);
        break;
    }
    case 4: {
        const bool fade = MSG_ReadByte(msg) != 0;
        if (cl_music.mode != MUSIC_NONE)
            CL_MusicStop(fade);
        break;
    }
    case 5:
        CL_MusicResume();
        break;
    case 6: {
        const int start = MSG_ReadLong(msg);
        const int start_ms = MSG_ReadLong(msg);
        const uint32_t request = static_cast<uint32_t>(MSG_ReadLong(msg));
        ReadPlaylistField(msg, playlist);
        CL_MusicPlayThematic(playlist, start, start_ms, request);
        break;
    }
    case 7:
        CL_MusicEndThematic();
        break;
    case 8:
        CL_MusicSetVolume(MSG_ReadLong(msg));
        break;
    case 9:
        CL_MusicSetPosition(MSG_ReadLong(msg));
        break;
    case 10:
        CL_MusicSetThematicVolume(MSG_ReadLong(msg));
        break;
    case 11:
        CL_MusicSetThematicPosition(MSG_ReadLong(msg));
        break;
    default:
        // An unknown command has an unknown length, so the rest of the message is skipped.
        msg->readcount = msg->cursize;
        return false;
    }
    return true;
}
