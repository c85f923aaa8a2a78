// Model cinematics, the cinematic queue and what both kinds share: the per-frame step, drawing,
// keys, cancelling a session and the playmovie command.
#include "client/cl_movie.h"

#include <cstdio>
#include <cstring>

#include "client/cl_music.h"
#include "client/cl_services.h"
#include "client/client.h"
#include "client/snd.h"
#include "client/snd_local.h"
#include "common/cmd.h"
#include "common/cvar.h"

// Plays animated models as cinematics and passes movie files on to the movie player, with one
// queue feeding both. A model runs through its sequences in order: CL_PlayModelCinematic loads it
// and starts sequence 0, CL_ModelCinematicFrame moves on when a sequence's time is up, and
// CL_ModelCinematicDraw poses it at the elapsed fraction and views it through one of its own
// cameras. CL_ModelCinematicClose releases the camera and model and resumes the music if this
// cinematic suspended it. All of them share cl_model_cinematic, whose generation outlives each
// playback.
cl_model_cinematic_t cl_model_cinematic;
cl_cinematic_queue_t cl_cinematic_queue;

namespace {

constexpr int kEscape = 27;
constexpr uint64_t kCameraSpace = 1ull << 62;  // cinematic cameras, apart from the layouts' (bit 63)

// The generation rises with each model tried, so a new cinematic does not share a camera id with
// the one before. Drawing and closing must build the same id for the release to match.
uint64_t CameraId() { return kCameraSpace | cl_model_cinematic.generation; }

// Suspends the music unless something else already did; true when this call did.
bool SuspendMusic() {
    const bool was = CL_MusicIsSuspended();
    CL_MusicSuspend();
    // The state is read again after the call, so the result is true only if the suspension really
    // took hold. The caller keeps it to know whether resuming is its job.
    return !was && CL_MusicIsSuspended();
}

// Wipes everything but the generation; resetting that too would hand the next cinematic an already
// used camera id.
void ClearModelCinematic() {
    const uint32_t generation = cl_model_cinematic.generation;
    memset(&cl_model_cinematic, 0, sizeof(cl_model_cinematic));
    cl_model_cinematic.generation = generation;
}

bool StartSequence(uint32_t n) {
    cl_model_cinematic_t &m = cl_model_cinematic;
    char selector[16];
    snprintf(selector, sizeof(selector), "#%u", n);
    uint32_t ms = 0;
    if (!re.R_SequenceDuration || !re.R_SequenceDuration(m.model, selector, &ms))
        return false;
    m.sequence = n;
    // A zero length is stored as 1 ms because CL_ModelCinematicDraw divides by it.
    m.sequence_ms = ms ? ms : 1;
    m.sequence_start = m.last_draw = CL_Ticks();
    return true;
}

void FillViewport(float out[4]) {
    int viewport[4] = {0, 0, 0, 0};
    if (re.R_GetViewport)
        re.R_GetViewport(viewport);
    for (int i = 0; i < 4; ++i)
        out[i] = float(viewport[i]);
    if (re.R_DrawFill)
        re.R_DrawFill(out, 0xFF000000u);
}

}  // namespace

void CL_QueueCinematic(const char *path, bool is_model) {
    if (!path || !path[0])
        return;
    cl_cinematic_queue_t &q = cl_cinematic_queue;
    // A full queue keeps the entries it has and refuses the new one.
    if (q.count >= CINEMATIC_QUEUE) {
        fprintf(stderr, "CL_QueueCinematic: queue full, rejecting %s\n", path);
        return;
    }
    cl_cinematic_entry_t &entry = q.entries[q.count++];
    entry.is_model = is_model;
    snprintf(entry.path, sizeof(entry.path), "%s", path);
}

int CL_CinematicQueueCount() {
    int count = 0;
    for (int i = 0; i < cl_cinematic_queue.count; ++i)
        count += cl_cinematic_queue.entries[i].path[0] != '\0';
    return count;
}

// Starts the oldest model, or the oldest movie if no model waits and movies are allowed. With
// movie A, model B and movie C queued, B goes first, then A, then C. An entry that fails to start
// is dropped and the search goes on; false means nothing was started.
bool CL_StartNextCinematic(bool allow_movies) {
    cl_cinematic_queue_t &q = cl_cinematic_queue;
    for (;;) {
        int pick = -1;
        for (int i = 0; i < q.count && pick < 0; ++i)
            if (q.entries[i].is_model)
                pick = i;
        if (pick < 0) {
            if (!allow_movies || q.count == 0)
                return false;
            pick = 0;
        }
        // Copied out because the shift below overwrites its slot. It leaves the queue before it is
        // played, so a failing entry cannot be picked again and keep the loop running.
        const cl_cinematic_entry_t entry = q.entries[pick];
        memmove(&q.entries[pick], &q.entries[pick + 1], sizeof(q.entries[0]) * size_t(q.count - pick - 1));
        --q.count;
        if (!entry.path[0] || (entry.is_model && CL_MoviePlaying()))
            continue;
        if (entry.is_model ? CL_PlayModelCinematic(entry.path) : CL_PlayMovie(entry.path))
            return true;
    }
}

void CL_CancelCinematicSession() {
    CL_ModelCinematicClose();
    CL_MovieClose();
    cl_cinematic_queue.count = 0;
    cl_movie_deferred_action = {};
    // The earlier pause value is put back only if a cinematic had paused the game and a local
    // server is still there. Both flags are cleared either way, so a second call changes nothing.
    if (cl_cinematic_paused && CL_LocalServerInLobbyOrGame())
        Cvar_Set("paused", cl_cinematic_previous_pause ? "1" : "0");
    cl_cinematic_paused = 0;
    cl_cinematic_previous_pause = 0;
}

bool CL_PlayModelCinematic(const char *path) {
    if (CL_MoviePlaying())
        return false;
    // The previous model must close before SuspendMusic runs below. Otherwise its suspension would
    // look like someone else's, and nothing here would resume the music.
    CL_ModelCinematicClose();
    cl_model_cinematic_t &m = cl_model_cinematic;
    refmodelinfo_t info{};
    bool ok = cl_renderer_ready && path && path[0] && re.R_RegisterModel && re.R_ModelInfo;
    if (ok)
        m.model = re.R_RegisterModel(path);
    ok = ok && m.model && re.R_ModelInfo(m.model, &info) && info.sequences >= 1 && info.cameras >= 1;
    if (ok) {
        m.sequences = info.sequences;
        m.cameras = info.cameras;
        ++m.generation;
        ok = StartSequence(0);
    }
    if (!ok) {
        // The model may have registered and then failed a later check, such as having no cameras,
        // so it is freed before its handle is wiped.
        if (m.model && re.R_FreeModel)
            re.R_FreeModel(m.model);
        ClearModelCinematic();
        const char *shown = path ? path : "";
        fprintf(stderr, "VTH model cinematic: unable to load %s or find sequences/cameras\n", shown);
        CON_printf("Unable to play model cinematic: %s", shown);
        return false;
    }
    m.active = 1;
    m.suspended_music = SuspendMusic();
    if (s.initialised)
        S_StopAllSounds();
    return true;
}

bool CL_ModelCinematicPlaying() { return cl_model_cinematic.active != 0; }

void CL_ModelCinematicFrame() {
    cl_model_cinematic_t &m = cl_model_cinematic;
    if (!m.active)
        return;
    // A long frame can pass several sequences. With lengths 1000, 500 and 2000 ms and 1700 ms
    // gone, the loop ends 200 ms into the third. The unsigned difference stays right when the tick
    // counter wraps.
    while (uint32_t(CL_Ticks() - m.sequence_start) >= m.sequence_ms) {
        const uint32_t start = m.sequence_start, ms = m.sequence_ms;
        if (m.sequence + 1 >= m.sequences || !StartSequence(m.sequence + 1)) {
            CL_ModelCinematicClose();
            return;
        }
        // StartSequence set the start to the current time; the planned end of the last sequence
        // replaces it, so the overshoot is not lost.
        m.sequence_start = start + ms;
    }
}

void CL_ModelCinematicDraw() {
    cl_model_cinematic_t &m = cl_model_cinematic;
    if (!m.active || !cl_renderer_ready)
        return;
    float viewport[4];
    FillViewport(viewport);
    const uint32_t now = CL_Ticks();
    const uint32_t elapsed = now - m.sequence_start;
    const double fraction = double(elapsed < m.sequence_ms ? elapsed : m.sequence_ms) / m.sequence_ms;
    char selector[48];
    snprintf(selector, sizeof(selector), "#%u@%.8f", m.sequence, fraction);
    refpose_t pose{};
    if (!re.R_PoseModel || !re.R_PoseModel(m.model, selector, &pose) || !re.R_RenderFrame)
        return;
    refentity_t entity{};
    entity.model = m.model;
    entity.scale = 1;
    refdef_t view{};
    view.entities = &entity;
    view.num_entities = 1;
    view.time = now;
    view.frametime = now - m.last_draw;
    view.lerp = 1;
    view.fraction = float(fraction);
    for (float &c : view.colour)
        c = 1;
    view.camera_model = m.model;
    // Sequence n uses camera n, and later ones share the last: with 3 cameras, sequence 4 uses
    // camera 2. Playback requires at least one camera, so the subtraction cannot wrap.
    view.camera_index = m.sequence < m.cameras - 1 ? m.sequence : m.cameras - 1;
    view.camera_id = CameraId();
    view.pose = &pose;
    re.R_RenderFrame(&view);
    m.last_draw = now;
}

void CL_ModelCinematicClose() {
    cl_model_cinematic_t &m = cl_model_cinematic;
    if (!m.active && !m.model)
        return;
    if (cl_renderer_ready && re.R_ReleaseCamera)
        re.R_ReleaseCamera(CameraId());
    if (m.model && cl_renderer_ready && re.R_FreeModel)
        re.R_FreeModel(m.model);
    // Read before the state is wiped, and acted on only once the cinematic is fully gone.
    const bool resume = m.suspended_music;
    ClearModelCinematic();
    if (resume)
        CL_MusicResumeFromSuspend();
}

bool CL_MovieActive() { return CL_MoviePlaying() || CL_ModelCinematicPlaying(); }

// Stops what is playing but leaves the queue and the pause state, unlike
// CL_CancelCinematicSession.
void CL_MovieCancel() {
    CL_ModelCinematicClose();
    CL_MovieClose();
}

void CL_MovieUpdate() {
    CL_ModelCinematicFrame();
    CL_MovieFrame();
}

void CL_MovieDraw() {
    if (CL_ModelCinematicPlaying())
        CL_ModelCinematicDraw();
    else
        CL_MovieDrawPicture();
}

// While either kind plays, every key press and release is swallowed, and Escape going down ends
// it. False lets the caller handle the key.
bool CL_MovieKeyEvent(int key, bool down) {
    if (CL_ModelCinematicPlaying()) {
        if (key == kEscape && down)
            CL_ModelCinematicClose();
        return true;
    }
    if (CL_MoviePlaying()) {
        if (key == kEscape && down)
            CL_MovieClose();
        return true;
    }
    return false;
}

void CL_Movie_f() {
    if (Cmd_Argc() != 2) {
        CON_printf("usage: playmovie <name-or-path>");
        return;
    }
    const char *arg = Cmd_Argv(1);
    char path[1100];
    // A bare name such as intro becomes Movies\intro.mpq; an argument with a slash, backslash or
    // dot is used as it stands.
    const int length = strpbrk(arg, "/\\.") ? snprintf(path, sizeof(path), "%s", arg)
                                            : snprintf(path, sizeof(path), "Movies\\%s.mpq", arg);
    if (length < 0 || length >= CINEMATIC_PATH) {
        CON_printf("playmovie: path is too long");
        return;
    }
    CL_PlayMovie(path);
}

void CL_MovieInit() {
    if (!Cmd_Exists("playmovie"))
        Cmd_AddCommand("playmovie", CL_Movie_f);
    CL_MovieSweepTemporaryFiles();
}

void CL_MovieShutdown() {
    Cmd_RemoveCommand("playmovie");
    CL_MovieCancel();
}
