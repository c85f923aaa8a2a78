// Renderer stand-in: binds like the real module, opens SDL video in R_Init, draws nothing and records
// every call. Knobs (stand-in variables, not the program's): PRASK_STANDIN_DUMP=<file> writes one line
// per call, "<frame> <slot> <call>"; PRASK_STANDIN_OMIT=13,29,... leaves those optional slots empty;
// PRASK_STANDIN_PICK=<n> makes R_PickEntity answer entity n until a test scripts another.
// Tests read the in-process log and script answers (files, models, picks, rays) through prask_standin.h.
#include "prask.h"
#include "prask_standin.h"
#include "standin_omit.h"

#include <SDL.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace {

// Entries in the table R_GetAPI returns. A slot number is the position in that table, and the same
// number goes to Note and indexes counts.
constexpr int kSlots = 64;
// The FS_ReadFileQ3 result taken as failure. Any other value, a length of 0 included, counts as a
// file that exists.
constexpr uint32_t kNotRead = 0xFFFFFFFF;

struct known_file_t {
    uint32_t width, height;
};

struct scripted_model_t {
    uint32_t sequences, cameras, sequence_ms;
};

// Everything the renderer functions and the test interface share. The tests write the scripted
// answers, the R_ functions read them, and Note fills the log and the counts.
struct standin_t {
    refimport_t ri{};
    int window_width = 0, window_height = 0;
    bool video_started = false;
    // With this set Note counts calls but formats and stores nothing, which keeps long runs from
    // growing the log.
    bool counts_only = false;
    FILE *dump = nullptr;
    std::vector<prask_call_t> log;
    uint64_t counts[kSlots] = {};
    uint32_t frame = 0;
    // Draws of the frame in progress, and the total of the last finished one, which is what
    // R_DrawCallCount reports.
    int frame_draws = 0, last_frame_draws = 0;
    // Starts at 1 because 0 means a failed registration. Handles are not reused, so a late free of
    // an old one cannot hit a newer resource.
    rhandle_t next_handle = 1;
    // Images, models and fonts share this table, with 0 by 0 as the size where none was scripted.
    std::unordered_map<rhandle_t, known_file_t> live;
    uint32_t double_frees = 0;
    std::unordered_map<std::string, known_file_t> files;
    std::unordered_map<std::string, scripted_model_t> models;
    // A copy of the script taken at registration, so changing or clearing models later does not
    // alter handles already given out.
    std::unordered_map<rhandle_t, scripted_model_t> model_handles;
    bool cursor_answer = false;
    float terrain_height = 0;
    uint32_t pick = 0;
    float ray_origin[3] = {}, ray_direction[3] = {};
    bool minimap_hit = false;
    float minimap_point[3] = {};
    std::vector<uint32_t> box_contents;
    bool minimap_set = false;
    float minimap_pixels[4] = {};  // x, y, width, height
    float minimap_world[4] = {};   // x0, y0, x1, y1 at the pixel rectangle's corners
};

standin_t &S() {
    static standin_t *s = new standin_t;  // never destroyed: calls may come from exit handlers
    return *s;
}

// The single path into the counts, the log and the dump. The slot indexes counts unchecked and
// must be 0 to 63. Text longer than the entry's buffer is cut off by vsnprintf.
__attribute__((format(printf, 2, 3))) void Note(int slot, const char *fmt, ...) {
    standin_t &s = S();
    ++s.counts[slot];
    if (s.counts_only)
        return;
    prask_call_t call{};
    call.frame = s.frame;
    call.slot = slot;
    va_list args;
    va_start(args, fmt);
    vsnprintf(call.text, sizeof(call.text), fmt, args);
    va_end(args);
    s.log.push_back(call);
    if (s.dump) {
        fprintf(s.dump, "%u %d %s\n", call.frame, slot, call.text);
        // Flushed line by line so the dump still ends with the last call if the process dies in
        // the next one.
        fflush(s.dump);
    }
}

void CountDraw() { ++S().frame_draws; }

// Passing a null pointer to a %s format is undefined, so text arguments that may be null go
// through here.
const char *Text(const char *text) { return text ? text : "(none)"; }

// One instance per reserved slot gives each its own function, so the log and stderr show which of
// them was called.
template <int Slot>
void PlaceKeeperAt() {
    fprintf(stderr, "renderer stand-in: place keeper %d called\n", Slot);
    Note(Slot, "place keeper %d", Slot);
}

// A registration succeeds for names in the test tables or files the engine reads.
rhandle_t Register(int slot, const char *kind, const char *path) {
    standin_t &s = S();
    known_file_t size{0, 0};
    bool found = false;
    const scripted_model_t *scripted = nullptr;
    // Model scripts apply to slot 7 alone; an image or font of the same name falls through to the
    // file table.
    if (path && *path && slot == 7) {
        const auto it = s.models.find(path);
        if (it != s.models.end()) {
            scripted = &it->second;
            found = true;
        }
    }
    // A scripted model needs no file behind it. Otherwise the test's table comes before the
    // engine's file system, so a test can give a size to a path that also exists on disk.
    if (path && *path && !found) {
        const auto it = s.files.find(path);
        if (it != s.files.end()) {
            size = it->second;
            found = true;
        } else if (s.ri.FS_ReadFileQ3) {
            void *buffer = nullptr;
            // The contents are not looked at: the read just proves that the file exists, and the
            // buffer goes straight back to the engine. Such a file keeps the size 0 by 0.
            if (s.ri.FS_ReadFileQ3(path, &buffer) != kNotRead) {
                found = true;
                if (buffer && s.ri.FS_FreeFile)
                    s.ri.FS_FreeFile(buffer);
            }
        }
    }
    // A failed lookup uses up no number, so the handles a test sees depend on its successful
    // registrations alone.
    const rhandle_t handle = found ? s.next_handle++ : 0;
    if (handle)
        s.live.emplace(handle, size);
    if (handle && scripted)
        s.model_handles.emplace(handle, *scripted);
    Note(slot, "%s(%s) = %llu", kind, Text(path), static_cast<unsigned long long>(handle));
    return handle;
}

// Logs the call even for handle 0, which is then ignored. For other handles the result of erase
// tells whether it was still live; a second free finds nothing, is counted and is reported on
// stderr.
void Free(int slot, const char *kind, rhandle_t handle) {
    standin_t &s = S();
    Note(slot, "%s(%llu)", kind, static_cast<unsigned long long>(handle));
    if (!handle)
        return;
    s.model_handles.erase(handle);
    if (s.live.erase(handle) == 0) {
        ++s.double_frees;
        fprintf(stderr, "renderer stand-in: %s of handle %llu that is not live\n", kind,
                static_cast<unsigned long long>(handle));
    }
}

void R_Init(int width, int height) {
    standin_t &s = S();
    Note(0, "R_Init(%d, %d)", width, height);
    s.window_width = width;
    s.window_height = height;
    // SDL counts subsystem starts, so a repeated R_Init must not start video again: R_Shutdown
    // quits it once. A repeated call still takes the new window size.
    if (!s.video_started) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0)
            s.video_started = true;
        else
            fprintf(stderr, "renderer stand-in: SDL video failed: %s\n", SDL_GetError());
    }
}
void R_Shutdown() {
    standin_t &s = S();
    Note(1, "R_Shutdown() live=%zu", s.live.size());
    // Leftover handles are reported but stay in the table, so the engine may free them after the
    // shutdown without a double free being counted.
    if (!s.live.empty())
        fprintf(stderr, "renderer stand-in: %zu handles live at R_Shutdown\n", s.live.size());
    if (s.video_started)
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    s.video_started = false;
}
void R_LoadWorld(const char *map) { Note(2, "R_LoadWorld(%s)", Text(map)); }
void R_SetLoadingScene(const char *text) { Note(3, "R_SetLoadingScene(%s)", Text(text)); }
void R_RenderFrame(const refdef_t *view) {
    // A call without a view is logged but does not count as a draw.
    if (!view) {
        Note(4, "R_RenderFrame(none)");
        return;
    }
    CountDraw();
    // Stays empty without a camera model, so views without one give a log line with no camera
    // part.
    char camera[96] = "";
    if (view->camera_model)
        snprintf(camera, sizeof(camera), " camera=%llu#%u id=%llx frametime=%u",
                 static_cast<unsigned long long>(view->camera_model), view->camera_index,
                 static_cast<unsigned long long>(view->camera_id), view->frametime);
    Note(4, "R_RenderFrame(entities=%u flags=%u fog=%d %g %g %g %g %g colour=%g %g %g %g%s)", view->num_entities,
         view->flags, view->fog_on, view->fog[0], view->fog[1], view->fog[2], view->fog[3], view->fog[4],
         view->colour[0], view->colour[1], view->colour[2], view->colour[3], camera);
    // The entity lines below go through Note under slot 4 as well. A view of three entities
    // therefore adds 4 to that slot's count, but just 1 in counts-only mode, which returns here.
    if (S().counts_only || !view->entities)
        return;
    for (uint32_t i = 0; i < view->num_entities; ++i) {
        const refentity_t &e = view->entities[i];
        // The indent sets entity lines apart from the call itself. A minus sign before the tint
        // marks an entity whose has_tint is off, so a stored but unused colour is not mistaken for
        // one in effect.
        Note(4,
             "  entity %u number=%u model=%llu model2=%llu skin=%llu name=%s origin=%g %g %g scale=%g frame=%u "
             "flags=0x%x value=%08x tint=%s%08x",
             i, e.number, static_cast<unsigned long long>(e.model), static_cast<unsigned long long>(e.model2),
             static_cast<unsigned long long>(e.skin), e.name[0] ? e.name : "(none)", e.origin[0], e.origin[1],
             e.origin[2], e.scale, e.frame, e.flags, e.value, e.has_tint ? "" : "-", e.tint);
    }
}
rhandle_t R_RegisterImage(const char *path) { return Register(5, "R_RegisterImage", path); }
// A picture is logged with its size, place and an FNV-1a sum of its pixels, so tests tell pictures apart.
void R_DrawStretchRaw(const void *frame) {
    if (!frame) {
        Note(6, "R_DrawStretchRaw(none)");
        return;
    }
    CountDraw();
    // Leaves before the checksum, which would otherwise read the whole picture on each call.
    if (S().counts_only) {
        Note(6, "R_DrawStretchRaw(frame)");
        return;
    }
    const refrawframe_t &raw = *static_cast<const refrawframe_t *>(frame);
    uint32_t sum = 2166136261u;
    if (raw.pixels && raw.width > 0 && raw.height > 0) {
        // Four bytes a pixel. The factors are widened before multiplying so that a large picture
        // does not overflow int.
        const size_t bytes = size_t(raw.width) * size_t(raw.height) * 4;
        for (size_t i = 0; i < bytes; ++i)
            sum = (sum ^ raw.pixels[i]) * 16777619u;
    }
    Note(6, "R_DrawStretchRaw(%dx%d %g %g %g %g sum=%08x)", raw.width, raw.height, raw.x, raw.y, raw.w, raw.h, sum);
}
rhandle_t R_RegisterModel(const char *path) { return Register(7, "R_RegisterModel", path); }
rhandle_t R_RegisterFont(const char *name, int pixel_size) {
    const rhandle_t handle = Register(8, "R_RegisterFont", name);
    // Register logs the name without the pixel size, so its entry, the newest one, is rewritten.
    // In counts-only mode nothing was appended and the last entry would belong to another call.
    if (!S().counts_only && !S().log.empty()) {
        prask_call_t &call = S().log.back();
        snprintf(call.text, sizeof(call.text), "R_RegisterFont(%s, %d) = %llu", Text(name), pixel_size,
                 static_cast<unsigned long long>(handle));
    }
    return handle;
}
uint64_t R_GetWindowSize() {
    const standin_t &s = S();
    Note(9, "R_GetWindowSize() = %dx%d", s.window_width, s.window_height);
    // Width in the low 32 bits, height in the high 32: 800 by 600 gives 0x0000025800000320. The
    // step through uint32_t keeps a negative width from spreading its sign into the height.
    return static_cast<uint32_t>(s.window_width) | static_cast<uint64_t>(static_cast<uint32_t>(s.window_height)) << 32;
}
void R_GetViewport(int out[4]) {
    const standin_t &s = S();
    Note(10, "R_GetViewport() = 0 0 %d %d", s.window_width, s.window_height);
    if (out) {
        out[0] = out[1] = 0;
        out[2] = s.window_width;
        out[3] = s.window_height;
    }
}
void R_SetCanvas(const float *rect) {
    if (rect)
        Note(11, "R_SetCanvas(%g %g %g %g)", rect[0], rect[1], rect[2], rect[3]);
    else
        Note(11, "R_SetCanvas(none)");
}
// Gives the finished frame's total, not a running one: after a frame with two draws it answers 2
// until the next R_EndFrame.
int R_DrawCallCount() {
    Note(12, "R_DrawCallCount() = %d", S().last_frame_draws);
    return S().last_frame_draws;
}
void R_SetMode(int width, int height) {
    Note(13, "R_SetMode(%d, %d)", width, height);
    // The new size is what R_GetWindowSize and R_GetViewport answer from here on; no SDL window is
    // touched.
    S().window_width = width;
    S().window_height = height;
}
void R_SetWindowState(int state) { Note(14, "R_SetWindowState(%d)", state); }
int R_GetWindowState() {
    Note(15, "R_GetWindowState() = 0");
    return 0;
}
void R_SetWindowCaption(const void *caption) { Note(16, "R_SetWindowCaption(%s)", caption ? "caption" : "none"); }
void R_WindowChanged() { Note(17, "R_WindowChanged()"); }
uint64_t R_GetImageSize(rhandle_t image) {
    const standin_t &s = S();
    const auto it = s.live.find(image);
    // An unknown or freed handle answers 0 by 0, the same as a live one whose size was not
    // scripted. The packing is that of R_GetWindowSize.
    const known_file_t size = it != s.live.end() ? it->second : known_file_t{0, 0};
    Note(18, "R_GetImageSize(%llu) = %ux%u", static_cast<unsigned long long>(image), size.width, size.height);
    return size.width | static_cast<uint64_t>(size.height) << 32;
}
void R_FreeImage(rhandle_t image) { Free(19, "R_FreeImage", image); }
void R_FreeModel(rhandle_t model) { Free(20, "R_FreeModel", model); }
void R_BeginFrame() {
    standin_t &s = S();
    // Advanced before the Note, so the R_BeginFrame line already carries the new number. Calls
    // made before the first frame are logged as frame 0.
    ++s.frame;
    s.frame_draws = 0;
    Note(21, "R_BeginFrame()");
}
void R_EndFrame() {
    standin_t &s = S();
    Note(22, "R_EndFrame() draws=%d", s.frame_draws);
    // Draws made after this point and before the next R_BeginFrame reach no total, because
    // R_BeginFrame sets the running count back to 0.
    s.last_frame_draws = s.frame_draws;
}
void R_TakeScreenshot() { Note(23, "R_TakeScreenshot() frame=%u", S().frame); }
void R_DrawString(int x, int y, const char *text) {
    CountDraw();
    Note(25, "R_DrawString(%d, %d, %s)", x, y, Text(text));
}
void R_DrawChar(int x, int y, int character, int scale) {
    CountDraw();
    Note(26, "R_DrawChar(%d, %d, %d, %d)", x, y, character, scale);
}
void R_DrawFill(const float *r, uint32_t rgba) {
    CountDraw();
    if (r)
        Note(27, "R_DrawFill(%g %g %g %g, %08x)", r[0], r[1], r[2], r[3], rgba);
    else
        Note(27, "R_DrawFill(none, %08x)", rgba);
}
void R_DrawSelectionBox(const float *b, uint32_t rgba) {
    CountDraw();
    if (b)
        Note(28, "R_DrawSelectionBox(%g %g %g %g, %08x)", b[0], b[1], b[2], b[3], rgba);
    else
        Note(28, "R_DrawSelectionBox(none, %08x)", rgba);
}
void R_DrawCircle(const float *c, float radius, uint32_t rgba) {
    CountDraw();
    // A missing centre is logged as 0 0, so in the log it looks the same as a circle at the
    // origin.
    Note(29, "R_DrawCircle(%g %g, %g, %08x)", c ? c[0] : 0.0f, c ? c[1] : 0.0f, radius, rgba);
}
void R_DrawCircleFill(const float *c, float radius, uint32_t rgba) {
    CountDraw();
    Note(30, "R_DrawCircleFill(%g %g, %g, %08x)", c ? c[0] : 0.0f, c ? c[1] : 0.0f, radius, rgba);
}
void R_DrawRadialSector(const float *c, const float *radii, int sector, uint32_t rgba) {
    CountDraw();
    Note(31, "R_DrawRadialSector(%g %g, %g %g, %d, %08x)", c ? c[0] : 0.0f, c ? c[1] : 0.0f, radii ? radii[0] : 0.0f,
         radii ? radii[1] : 0.0f, sector, rgba);
}
// The unnamed pointer is left out of the log, so a test cannot tell calls apart by it.
void R_DrawImage(rhandle_t image, const float *r, const float *, uint32_t rgba) {
    CountDraw();
    Note(33, "R_DrawImage(%llu, %g %g %g %g, %08x)", static_cast<unsigned long long>(image), r ? r[0] : 0.0f,
         r ? r[1] : 0.0f, r ? r[2] : 0.0f, r ? r[3] : 0.0f, rgba);
}
void R_DrawImageRecord(const void *) {
    CountDraw();
    Note(34, "R_DrawImageRecord()");
}
void R_DrawBackdrop(const void *, uint32_t flags) {
    CountDraw();
    Note(35, "R_DrawBackdrop(%u)", flags);
}
void R_DrawMinimap(const float *r, const char *image_path) {
    CountDraw();
    Note(36, "R_DrawMinimap(%g %g %g %g, %s)", r ? r[0] : 0.0f, r ? r[1] : 0.0f, r ? r[2] : 0.0f, r ? r[3] : 0.0f,
         Text(image_path));
}
void R_DrawSprite(rhandle_t model, const char *sequence, const void *) {
    CountDraw();
    Note(38, "R_DrawSprite(%llu, %s)", static_cast<unsigned long long>(model), Text(sequence));
}
bool R_DrawCursor(const void *) {
    // The cursor counts as a draw just when the test scripted it as drawn, so the frame total
    // agrees with the answer given.
    const bool drawn = S().cursor_answer;
    if (drawn)
        CountDraw();
    Note(39, "R_DrawCursor() = %d", drawn);
    return drawn;
}
// Null for a handle that was freed, never existed or came from a plain file. The pointer leads
// into model_handles and holds until that handle is freed.
const scripted_model_t *Scripted(rhandle_t model) {
    const auto it = S().model_handles.find(model);
    return it != S().model_handles.end() ? &it->second : nullptr;
}
// "#<n>" with n a sequence of the scripted model; the rest of the text after the number.
bool ScriptedSequence(rhandle_t model, const char *selector, uint32_t *n, const char **rest) {
    const scripted_model_t *m = Scripted(model);
    if (!m || !selector || selector[0] != '#' || selector[1] < '0' || selector[1] > '9')
        return false;
    char *end = nullptr;
    const unsigned long v = strtoul(selector + 1, &end, 10);
    if (v >= m->sequences)
        return false;
    *n = static_cast<uint32_t>(v);
    *rest = end;
    return true;
}
bool R_PoseModel(rhandle_t model, const char *sequence, void *pose) {
    uint32_t n = 0;
    const char *rest = nullptr;
    bool ok = ScriptedSequence(model, sequence, &n, &rest) && rest[0] == '@';
    char *end = nullptr;
    const float fraction = ok ? strtof(rest + 1, &end) : 0;
    ok = ok && end != rest + 1 && *end == '\0' && fraction >= 0 && fraction <= 1;
    if (ok && pose)
        *static_cast<refpose_t *>(pose) = refpose_t{model, n, fraction, 0};
    Note(40, "R_PoseModel(%llu, %s) = %d", static_cast<unsigned long long>(model), Text(sequence), ok);
    return ok;
}
bool R_SequenceDuration(rhandle_t model, const char *sequence, uint32_t *msec) {
    uint32_t n = 0;
    const char *rest = nullptr;
    const bool ok = ScriptedSequence(model, sequence, &n, &rest) && rest[0] == '\0';
    if (ok && msec)
        *msec = Scripted(model)->sequence_ms;
    Note(41, "R_SequenceDuration(%llu, %s) = %d", static_cast<unsigned long long>(model), Text(sequence), ok);
    return ok;
}
void R_DrawText(const void *) {
    CountDraw();
    Note(42, "R_DrawText()");
}
void R_MeasureText(const void *, float *width, float *height) {
    Note(43, "R_MeasureText() = 0 0");
    if (width)
        *width = 0;
    if (height)
        *height = 0;
}
// Succeeds for scripted models alone. A model registered from a plain file has a live handle but
// still answers false, and info is left untouched.
bool R_ModelInfo(rhandle_t model, void *info) {
    const scripted_model_t *m = Scripted(model);
    if (m && info)
        *static_cast<refmodelinfo_t *>(info) = refmodelinfo_t{m->sequences, m->cameras};
    if (m)
        Note(44, "R_ModelInfo(%llu) = 1 sequences=%u cameras=%u", static_cast<unsigned long long>(model), m->sequences,
             m->cameras);
    else
        Note(44, "R_ModelInfo(%llu) = 0", static_cast<unsigned long long>(model));
    return m != nullptr;
}
bool R_EntityAnchor(const void *, float *) {
    Note(45, "R_EntityAnchor() = 0");
    return false;
}
void R_ReleaseCamera(uint64_t camera_id) {
    Note(47, "R_ReleaseCamera(%llx)", static_cast<unsigned long long>(camera_id));
}
float R_TerrainHeight(float x, float y) {
    Note(49, "R_TerrainHeight(%g, %g) = %g", x, y, S().terrain_height);
    // One scripted height for the whole map; x and y matter just for the log.
    return S().terrain_height;
}
void R_TempEffect(const void *) { Note(50, "R_TempEffect()"); }
void R_TempEffectPair(uint32_t a, uint32_t b) { Note(51, "R_TempEffectPair(%u, %u)", a, b); }
void R_TempEffectByte(uint8_t value) { Note(52, "R_TempEffectByte(%u)", value); }
float R_CameraGroundOffset(float x, float y, float height) {
    Note(53, "R_CameraGroundOffset(%g, %g, %g) = 0", x, y, height);
    return 0;
}
bool R_PointOnTerrain(float x, float y) {
    Note(54, "R_PointOnTerrain(%g, %g) = 0", x, y);
    return false;
}
bool R_PickEntity(const refdef_t *, int x, int y, uint32_t *entity) {
    const uint32_t pick = S().pick;
    Note(55, "R_PickEntity(%d, %d) = %u", x, y, pick);
    // Entity 0 stands for no hit, so it cannot be scripted as a picked one. On a miss the caller's
    // variable is left as it was.
    if (pick && entity)
        *entity = pick;
    return pick != 0;
}
// The ray's cut with z = 0.
bool TraceToGround(int slot, const char *name, int x, int y, float *out) {
    // Works from the scripted ray, not from the pixel, which is just logged. Origin (10, 20, 100)
    // with direction (0, 0.5, -1) gives t = 100 and the point (10, 70, 0).
    const standin_t &s = S();
    const float dz = s.ray_direction[2];
    // A ray level with the ground never crosses it and gets -1, a miss. A negative t means the
    // ground lies behind the origin. After a reset the direction is all zero, so traces miss.
    const float t = dz != 0 ? -s.ray_origin[2] / dz : -1;
    const bool hit = t >= 0;
    float point[3] = {0, 0, 0};
    if (hit)
        for (int i = 0; i < 3; ++i)
            point[i] = s.ray_origin[i] + t * s.ray_direction[i];
    // Set outright because the multiplication above may leave a small rounding error in z.
    point[2] = 0;
    if (hit && out)
        memcpy(out, point, sizeof(point));
    Note(slot, "%s(%d, %d) = %d %g %g", name, x, y, hit, point[0], point[1]);
    return hit;
}
bool R_TraceGround(const refdef_t *, int x, int y, float *out) { return TraceToGround(56, "R_TraceGround", x, y, out); }
bool R_TracePanPlane(const refdef_t *, int x, int y, float *out) {
    return TraceToGround(57, "R_TracePanPlane", x, y, out);
}
// The scripted minimap maps its pixel rectangle linearly onto its world rectangle, both ways;
// without one, a fixed point may answer for every pixel.
bool R_MinimapToWorld(int x, int y, float *out) {
    const standin_t &s = S();
    const float *p = s.minimap_pixels, *w = s.minimap_world;
    // The fraction across the rectangle. For pixels (100, 50, 200, 100) and world corners (0,
    // 1000) to (2000, 0), pixel (150, 75) gives u = v = 0.25 and the world point (500, 750).
    const float u = s.minimap_set ? (static_cast<float>(x) - p[0]) / p[2] : 0;
    const float v = s.minimap_set ? (static_cast<float>(y) - p[1]) / p[3] : 0;
    // The far edges are outside: with x = 100 and width 200, pixel 299 hits and pixel 300 does
    // not, so two adjoining rectangles would not share a pixel.
    const bool hit = s.minimap_set ? u >= 0 && u < 1 && v >= 0 && v < 1 : s.minimap_hit;
    float point[3] = {s.minimap_point[0], s.minimap_point[1], s.minimap_point[2]};
    if (s.minimap_set) {
        point[0] = hit ? w[0] + u * (w[2] - w[0]) : 0;
        point[1] = hit ? w[1] + v * (w[3] - w[1]) : 0;
        point[2] = 0;
    }
    if (hit && out)
        memcpy(out, point, sizeof(point));
    Note(58, "R_MinimapToWorld(%d, %d) = %d %g %g", x, y, hit, hit ? point[0] : 0.0f, hit ? point[1] : 0.0f);
    return hit;
}
bool R_WorldToMinimap(const float *world, float *out) {
    const standin_t &s = S();
    const float *p = s.minimap_pixels, *w = s.minimap_world;
    const bool mapped = s.minimap_set && world;
    // The inverse of R_MinimapToWorld: in the same example world point (500, 750) comes back as
    // pixel (150, 75). The divisors are not zero because PraskStandin_SetMinimap refuses such
    // rectangles.
    const float u = mapped ? (world[0] - w[0]) / (w[2] - w[0]) : -1;
    const float v = mapped ? (world[1] - w[1]) / (w[3] - w[1]) : -1;
    // Unlike the pixel direction, the far edges count as inside, so a point on the world's border
    // still has a place. Without a scripted rectangle this misses even if a fixed point is set.
    const bool hit = s.minimap_set && u >= 0 && u <= 1 && v >= 0 && v <= 1;
    float point[2] = {0, 0};
    if (hit) {
        point[0] = p[0] + u * p[2];
        point[1] = p[1] + v * p[3];
        if (out)
            memcpy(out, point, sizeof(point));
    }
    Note(59, "R_WorldToMinimap(%g, %g) = %d %g %g", world ? world[0] : 0.0f, world ? world[1] : 0.0f, hit, point[0],
         point[1]);
    return hit;
}
int R_BoxSelect(const refdef_t *, const float *, int maximum, uint32_t *numbers) {
    const std::vector<uint32_t> &box = S().box_contents;
    // Gives at most maximum numbers, from the front of the scripted list: five scripted and a
    // maximum of 3 return 3. With no room or no array the answer is 0 and nothing is written.
    const int n = maximum <= 0 || !numbers ? 0 : std::min(maximum, static_cast<int>(box.size()));
    if (n > 0)
        memcpy(numbers, box.data(), sizeof(uint32_t) * static_cast<size_t>(n));
    Note(60, "R_BoxSelect(%d) = %d", maximum, n);
    return n;
}

}  // namespace

extern "C" refexport_t R_GetAPI(refimport_t import) {
    standin_t &s = S();
    s.ri = import;
    // Read at each binding, so it replaces a pick scripted earlier; PraskStandin_SetPick
    // afterwards replaces it in turn.
    if (const char *pick = getenv("PRASK_STANDIN_PICK"))
        s.pick = static_cast<uint32_t>(strtoul(pick, nullptr, 10));
    const char *dump = getenv("PRASK_STANDIN_DUMP");
    // An open dump is kept when the engine binds again. Opening a second time with "w" would cut
    // off what was already written.
    if (dump && *dump && !s.dump) {
        s.dump = fopen(dump, "w");
        if (!s.dump)
            fprintf(stderr, "renderer stand-in: cannot write %s\n", dump);
    }
    // The position here is the slot number, and the functions above pass the same number to Note
    // as a literal. Moving an entry without changing its number would log calls under the wrong
    // slot.
    refexport_t out{
        R_Init, R_Shutdown, R_LoadWorld, R_SetLoadingScene, R_RenderFrame, R_RegisterImage, R_DrawStretchRaw,
        R_RegisterModel, R_RegisterFont, R_GetWindowSize, R_GetViewport, R_SetCanvas, R_DrawCallCount, R_SetMode,
        R_SetWindowState, R_GetWindowState, R_SetWindowCaption, R_WindowChanged, R_GetImageSize, R_FreeImage,
        R_FreeModel, R_BeginFrame, R_EndFrame, R_TakeScreenshot, PlaceKeeperAt<24>, R_DrawString, R_DrawChar,
        R_DrawFill, R_DrawSelectionBox, R_DrawCircle, R_DrawCircleFill, R_DrawRadialSector, PlaceKeeperAt<32>,
        R_DrawImage, R_DrawImageRecord, R_DrawBackdrop, R_DrawMinimap, PlaceKeeperAt<37>, R_DrawSprite,
        R_DrawCursor, R_PoseModel, R_SequenceDuration, R_DrawText, R_MeasureText, R_ModelInfo, R_EntityAnchor,
        PlaceKeeperAt<46>, R_ReleaseCamera, PlaceKeeperAt<48>, R_TerrainHeight, R_TempEffect, R_TempEffectPair,
        R_TempEffectByte, R_CameraGroundOffset, R_PointOnTerrain, R_PickEntity, R_TraceGround, R_TracePanPlane,
        R_MinimapToWorld, R_WorldToMinimap, R_BoxSelect, PlaceKeeperAt<61>, PlaceKeeperAt<62>, PlaceKeeperAt<63>,
    };
    // The cast treats the table as an array of pointers, so it relies on refexport_t holding
    // nothing else. The listed slots are R_SetMode, R_DrawCircle, R_DrawCircleFill,
    // R_DrawRadialSector and R_ReleaseCamera.
    Standin_OmitSlots(reinterpret_cast<void **>(&out), getenv("PRASK_STANDIN_OMIT"), {13, 29, 30, 31, 47},
                      "renderer stand-in");
    return out;
}

extern "C" {

size_t PraskStandin_LogSize() { return S().log.size(); }
// The pointer leads into the log vector: the next logged call may move the entries and a reset
// clears them, so copy what must last.
const prask_call_t *PraskStandin_LogEntry(size_t index) {
    return index < S().log.size() ? &S().log[index] : nullptr;
}
// Clears the log, counts and scripts but keeps live handles, their model scripts, the frame
// number, the window size and counts-only mode. Handles from before a reset can thus still be used
// and freed without counting as double frees.
void PraskStandin_Reset() {
    standin_t &s = S();
    s.log.clear();
    memset(s.counts, 0, sizeof(s.counts));
    s.files.clear();
    s.models.clear();
    s.cursor_answer = false;
    s.terrain_height = 0;
    // This also drops a pick taken from PRASK_STANDIN_PICK, until R_GetAPI is called again.
    s.pick = 0;
    memset(s.ray_origin, 0, sizeof(s.ray_origin));
    memset(s.ray_direction, 0, sizeof(s.ray_direction));
    s.minimap_hit = false;
    s.box_contents.clear();
    s.minimap_set = false;
    s.double_frees = 0;
}
void PraskStandin_SetCountsOnly(bool on) { S().counts_only = on; }
uint64_t PraskStandin_CallCount(int slot) { return slot >= 0 && slot < kSlots ? S().counts[slot] : 0; }
uint32_t PraskStandin_Frame() { return S().frame; }
uint32_t PraskStandin_LiveHandles() { return static_cast<uint32_t>(S().live.size()); }
uint32_t PraskStandin_DoubleFrees() { return S().double_frees; }
// Affects later registrations; handles already given out keep the size they were registered with.
// A second call with the same name replaces the first.
void PraskStandin_AddFile(const char *name, uint32_t width, uint32_t height) {
    if (name)
        S().files[name] = known_file_t{width, height};
}
void PraskStandin_AddModel(const char *name, uint32_t sequences, uint32_t cameras, uint32_t sequence_ms) {
    if (name)
        S().models[name] = scripted_model_t{sequences, cameras, sequence_ms};
}
void PraskStandin_SetCursorAnswer(bool drawn) { S().cursor_answer = drawn; }
void PraskStandin_SetTerrainHeight(float height) { S().terrain_height = height; }
void PraskStandin_SetPick(uint32_t entity) { S().pick = entity; }
// Null turns the fixed answer off. While PraskStandin_SetMinimap has a rectangle in force, that
// one answers and this point is not used.
void PraskStandin_SetMinimapPoint(const float *point) {
    S().minimap_hit = point != nullptr;
    if (point)
        memcpy(S().minimap_point, point, sizeof(S().minimap_point));
}
void PraskStandin_SetBoxContents(const uint32_t *numbers, size_t count) {
    // A null list counts as empty whatever count says, which also keeps the sum off a null
    // pointer.
    S().box_contents.assign(numbers, numbers + (numbers ? count : 0));
}
void PraskStandin_SetMinimap(const float pixels[4], const float world[4]) {
    standin_t &s = S();
    // Both rectangles need an extent, since the mappings divide by it. World corners may run
    // either way, as with y from 1000 down to 0. Null or a flat rectangle turns the mapping off
    // and the fixed point answers again.
    s.minimap_set = pixels && world && pixels[2] > 0 && pixels[3] > 0 && world[0] != world[2] && world[1] != world[3];
    if (s.minimap_set) {
        memcpy(s.minimap_pixels, pixels, sizeof(s.minimap_pixels));
        memcpy(s.minimap_world, world, sizeof(s.minimap_world));
    }
}
// Both arguments must point at three floats; null is not accepted here. The direction need not
// have unit length, because t scales with it.
void PraskStandin_SetRay(const float origin[3], const float direction[3]) {
    memcpy(S().ray_origin, origin, sizeof(S().ray_origin));
    memcpy(S().ray_direction, direction, sizeof(S().ray_direction));
}
}
