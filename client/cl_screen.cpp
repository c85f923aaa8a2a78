// Screen composition: whether a frame is drawn at all (r_norefresh, the loading plaque), the fixed
// order of one frame between the renderer's begin and end, and the screen's small services.
#include "client/cl_screen.h"

#include <SDL.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/client.h"
#include "client/cl_services.h"
#include "client/cl_state.h"
#include "client/cl_view.h"
#include "client/con_console.h"
#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "modules/quade/matrix4.h"

// Decides whether a frame is drawn and composes it in a fixed order between R_BeginFrame and
// R_EndFrame. CL_FrameRender enters SCR_UpdateScreen, which may skip the frame for r_norefresh or
// the loading plaque; otherwise SCR_DrawScreenField picks movie, menu, loading layout or match
// from the client state and lays the overlays on top. Windows, HUD layout, chat text and similar
// parts come in through the hooks, which are tested for null before each call. Screenshots and
// notifications are requests: a command or call records them here and a later frame acts on them.
uint8_t cl_screenshot_pending;
int32_t cl_screenshot_delay;
char local_notification[128];
uint32_t local_notification_end_ms;
// The system cursor's state from before it was hidden; -2 means nothing is saved.
int previous_visibility = -2;

namespace {

constexpr uint32_t kPlaqueRepaintMsec = 500;
constexpr uint32_t kPlaqueTimeoutMsec = 120000;
constexpr uint32_t kNotificationMsec = 2000;
constexpr uint32_t kBlack = 0xFF000000;

scr_hooks_t hooks;

struct norefresh_stats_t {
    uint32_t calls, msec;
};
norefresh_stats_t norefresh;

struct showfps_t {
    uint32_t msec, frames;
    uint32_t rate;
    // Tells "no window finished yet" apart from a measured rate of 0.
    bool has_rate;
};
showfps_t showfps;

struct profile_t {
    bool active;
    uint64_t start;
    uint32_t frames;
    uint64_t drawcalls;
};
profile_t profile;

uint32_t last_plaque_repaint;

bool Loading() { return cl.frame.ps.client_ui_state == 1; }

void HideSystemCursor() {
    // Saved on the first hide only. Saving again on later frames would record the hidden state and
    // lose the one to restore.
    if (previous_visibility == -2)
        previous_visibility = SDL_ShowCursor(SDL_QUERY);
    SDL_ShowCursor(SDL_DISABLE);
}

void RestoreSystemCursor() {
    if (previous_visibility == -2)
        return;
    // A negative value is a failed query, and passing -1 back would be another SDL_QUERY, not a
    // change.
    if (previous_visibility >= 0)
        SDL_ShowCursor(previous_visibility);
    previous_visibility = -2;
}

void DrawMenu() {
    if (cl_menu_life == 1 && menu.M_Draw)
        menu.M_Draw(cl.time);
}

void DrawMatch() {
    // A blackout replaces the whole match view: world, mask, HUD and chat line are skipped, and
    // the windows are drawn on black.
    if (hooks.window_blackout && hooks.window_blackout()) {
        const float whole[4] = {canvas.rect[0], canvas.rect[1], canvas.rect[2], canvas.rect[3]};
        if (re.R_DrawFill)
            re.R_DrawFill(whole, kBlack);
        if (hooks.draw_windows)
            hooks.draw_windows();
        return;
    }
    V_RenderView();
    SCR_DrawWorldMask();
    if (Cvar_Integer("r_hud", 1) != 0 && hooks.draw_layout)
        hooks.draw_layout();
    if (cls.key_dest == key_message && !cl.layer_buffers[17] && re.R_DrawString) {
        char line[256];
        snprintf(line, sizeof(line), "> %s_", hooks.chat_text ? hooks.chat_text() : "");
        re.R_DrawString(10, static_cast<int>(0.68f * canvas.pixel_height), line);
    }
}

void ProfileFrame() {
    // Leaving active play or entering loading discards the running window, so that time does not
    // distort the average.
    if (Cvar_Integer("com_profile", 0) == 0 || cls.state != ca_active || Loading()) {
        profile = {};
        return;
    }
    const uint64_t now = SDL_GetPerformanceCounter();
    // The first frame just starts the clock and is not counted, so frames equals the number of
    // intervals measured: 61 frames in 1016 ms print fps=60.04.
    if (!profile.active) {
        profile = {true, now, 0, 0};
        return;
    }
    ++profile.frames;
    profile.drawcalls += re.R_DrawCallCount ? static_cast<uint64_t>(re.R_DrawCallCount()) : 0;
    const double elapsed_ms = static_cast<double>(now - profile.start) * 1000.0 / SDL_GetPerformanceFrequency();
    if (elapsed_ms < 1000)
        return;
    fprintf(stderr, "[SCR_FPS] frames=%u elapsed_ms=%.3f fps=%.2f avg_drawcalls=%.1f\n", profile.frames, elapsed_ms,
            profile.frames * 1000.0 / elapsed_ms,
            profile.frames ? static_cast<double>(profile.drawcalls) / profile.frames : 0.0);
    profile = {true, now, 0, 0};
}

void ShowFps(int msec) {
    if (Cvar_Integer("scr_showfps", 0) == 0)
        return;
    showfps.msec += msec > 0 ? static_cast<uint32_t>(msec) : 0;
    ++showfps.frames;
    // The rate is refreshed once at least 500 ms have built up: 30 frames in 500 ms give 60. The
    // threshold also keeps the divisor above zero.
    if (showfps.msec > 499) {
        showfps.rate = showfps.frames * 1000 / showfps.msec;
        showfps.has_rate = true;
        showfps.msec = showfps.frames = 0;
    }
    const int drawcalls = re.R_DrawCallCount ? re.R_DrawCallCount() : 0;
    // Until the first window closes, the text uses this frame's time alone, so 16 ms shows 62;
    // with no time elapsed it shows dashes.
    char line[64];
    if (showfps.has_rate)
        snprintf(line, sizeof(line), "FPS %u  Drawcalls %u", showfps.rate, static_cast<unsigned>(drawcalls));
    else if (msec > 0)
        snprintf(line, sizeof(line), "FPS %u  Drawcalls %u", static_cast<unsigned>(1000 / msec),
                 static_cast<unsigned>(drawcalls));
    else
        snprintf(line, sizeof(line), "FPS --  Drawcalls %u", static_cast<unsigned>(drawcalls));
    const int height = static_cast<int>(canvas.pixel_height);
    if (re.R_DrawString)
        re.R_DrawString(10, height < 12 ? 0 : height - 12, line);
}

// The font of the first slot ending in ",10", else the first slot with a handle.
rhandle_t NotificationFont() {
    for (int slot = 1; slot < MAX_FONTS; ++slot) {
        const char *text = cl.configstrings[CS_FONTS + slot];
        const size_t n = strlen(text);
        // A matching slot without a loaded handle is passed over, which leaves the second loop to
        // find a substitute.
        if (n >= 3 && strcmp(text + n - 3, ",10") == 0 && cl.font_draw[slot])
            return cl.font_draw[slot];
    }
    for (int slot = 1; slot < MAX_FONTS; ++slot)
        if (cl.font_draw[slot])
            return cl.font_draw[slot];
    return 0;
}

void DrawNotification() {
    if (!local_notification_end_ms)
        return;
    // The signed difference keeps working when the tick counter wraps: with an end of 0x10 and a
    // current tick of 0xFFFFFFF0 it is -32, so the notice stays up.
    if (static_cast<int32_t>(CL_Ticks() - local_notification_end_ms) >= 0) {
        local_notification_end_ms = 0;
        local_notification[0] = 0;
        return;
    }
    const float width = canvas.rect[2], height = canvas.rect[3];
    const rhandle_t font = NotificationFont();
    if (!(width > 0) || !(height > 0) || !font || !re.R_DrawText)
        return;
    reftext_t text{};
    text.font = font;
    text.text = local_notification;
    text.images = cl.image_draw;
    text.align_x = 1;
    const float x = canvas.rect[0] + 0.26375f * width, y = canvas.rect[1] + 0.69083f * height;
    // One pixel expressed in canvas units. The black copy is drawn first with this offset and the
    // white one over it, giving a shadow.
    const float px = canvas.pixel_width ? width / canvas.pixel_width : 0;
    const float py = canvas.pixel_height ? height / canvas.pixel_height : 0;
    const float box[4] = {x + px, y + py, 0.775f * width, 0.0583f * height};
    memcpy(text.rect, box, sizeof(box));
    text.colour = kBlack;
    re.R_DrawText(&text);
    text.rect[0] = x;
    text.rect[1] = y;
    text.colour = 0xFFFFFFFF;
    re.R_DrawText(&text);
}

void DrawCursor() {
    // While loading, neither the system cursor nor the game's own is shown.
    if (Loading()) {
        HideSystemCursor();
        return;
    }
    if (Cvar_Integer("r_cursor", 0) != 1 || !re.R_DrawCursor) {
        RestoreSystemCursor();
        return;
    }
    refcursor_t cursor{};
    float pointer[2];
    CL_ViewPointer(pointer);
    // Converts pixels to canvas units, whose height is 0.6: a pointer at y 540 of 1080 becomes
    // 0.3. A zero canvas size gives 0 and avoids the division.
    cursor.position[0] = canvas.pixel_width ? pointer[0] / canvas.pixel_width * canvas.rect[2] : 0;
    cursor.position[1] = canvas.pixel_height ? pointer[1] / canvas.pixel_height * 0.6f : 0;
    CL_ViewScroll(cursor.scroll);
    cursor.active = cls.state == ca_active;
    cursor.highlight = SCR_HoverColour(cl.hover_entity);
    if (CL_ViewGameplayReady() && !CL_ViewCursorTaken()) {
        const int32_t *stats = cl.frame.ps.stats;
        // Index 0 and values out of range give handle 0, so the stat never indexes outside
        // model_draw.
        cursor.order_model = stats[25] >= 1 && stats[25] < MAX_MODELS ? cl.model_draw[stats[25]] : 0;
        cursor.order_image = stats[27] >= 1 && stats[27] < MAX_IMAGES ? cl.image_draw[stats[27]] : 0;
        cursor.order_value = static_cast<uint32_t>(stats[26]) & 0xFFFF;
    }
    // The system cursor is hidden only when the renderer reports success, so a failed draw still
    // leaves the player a pointer.
    if (re.R_DrawCursor(&cursor))
        HideSystemCursor();
    else
        RestoreSystemCursor();
}

}  // namespace

// The record is copied, so the caller's need not outlive the call; null removes all hooks.
void SCR_SetHooks(const scr_hooks_t *h) { hooks = h ? *h : scr_hooks_t{}; }

void SCR_ResetCounters() {
    norefresh = {};
    showfps = {};
    profile = {};
    last_plaque_repaint = 0;
}

void SCR_UpdateScreen(int msec) {
    if (!scr_initialized || !cl_renderer_ready)
        return;
    if (Cvar_Integer("r_norefresh", 0) != 0) {
        if (Cvar_Integer("r_stats", 0) == 0) {
            norefresh = {};
            return;
        }
        // Counts skipped frames and reports them per second: 500 calls in 1250 ms print loops=400.
        // The product is taken in 64 bits to avoid overflow.
        ++norefresh.calls;
        norefresh.msec += msec > 0 ? static_cast<uint32_t>(msec) : 0;
        if (norefresh.msec >= 1000) {
            fprintf(stderr, "[R_NOREFRESH] loops=%u\n",
                    static_cast<unsigned>(static_cast<uint64_t>(norefresh.calls) * 1000 / norefresh.msec));
            norefresh = {};
        }
        return;
    }
    if (cls.plaque_time) {
        const uint32_t now = CL_Ticks();
        if (CL_LoadingShowsAlternateText(now)) {
            cl.loading_repaint = 1;
            // Limits repaints under the plaque to one per 500 ms. Zero stands for "not painted
            // yet", which is why a tick of 0 is stored as 1 below.
            if (last_plaque_repaint && now - last_plaque_repaint < kPlaqueRepaintMsec)
                return;
            last_plaque_repaint = now ? now : 1;
            SCR_DrawScreenField(msec);
            return;
        }
        cl.loading_repaint = 0;
        // Without the alternate text nothing is drawn, so the frame already on screen stays. Past
        // 120000 ms the plaque is dropped and drawing resumes in this same call.
        if (now - cls.plaque_time <= kPlaqueTimeoutMsec)
            return;
        cls.plaque_time = 0;
        fprintf(stderr, "Loading plaque timed out.\n");
    }
    SCR_DrawScreenField(msec);
}

void CL_FrameRender(int msec) { SCR_UpdateScreen(msec); }

void SCR_DrawScreenField(int msec) {
    if (!cl_renderer_ready)
        return;
    if (hooks.gamepad_begin)
        hooks.gamepad_begin();
    if (re.R_BeginFrame)
        re.R_BeginFrame();
    // A movie or model cinematic takes the whole frame: console, counters, notification and drawn
    // cursor are all skipped.
    if (CL_MoviePlaying() || CL_ModelCinematicPlaying()) {
        HideSystemCursor();
        CL_MovieDraw();
    } else {
        switch (cls.state) {
        case ca_disconnected:
            if (!Loading())
                DrawMenu();
            break;
        case ca_connecting:
        case ca_connected:
            if (Loading())
                SCR_DrawLoadingLayout();
            else
                DrawMenu();
            break;
        case ca_active:
            DrawMatch();
            break;
        default:
            Com_Error(0, "SCR_DrawScreenField: bad cls.state");
            break;
        }
        // From here on, later calls paint over earlier ones, so the cursor comes last to stay on
        // top.
        if (cls.key_dest == key_console)
            CON_DrawFull();
        ProfileFrame();
        ShowFps(msec);
        if (hooks.draw_radial)
            hooks.draw_radial();
        DrawNotification();
        float centre[2], radius = 0;
        // The hook fills centre and radius and returns whether there is a circle to draw.
        if (hooks.selection_circle && re.R_DrawCircle && hooks.selection_circle(centre, &radius))
            re.R_DrawCircle(centre, radius, 0xF5FFFFFF);
        DrawCursor();
    }
    // Placed after all drawing but before R_EndFrame, so the overlays are in the picture.
    // CL_ScreenshotReady counts the delay down, so it must run just once per frame.
    if (CL_ScreenshotReady() && re.R_TakeScreenshot)
        re.R_TakeScreenshot();
    if (re.R_EndFrame)
        re.R_EndFrame();
}

void SCR_DrawWorldMask() {
    const refdef_t &rd = cl.refdef;
    if (!(rd.flags & RDF_WORLD) || !re.R_DrawFill)
        return;
    const float y = rd.world_rect[1], height = rd.world_rect[3];
    // world_rect measures y upwards from the bottom, the canvas downwards over 0.6. With y 0.2 and
    // height 0.7, the upper bar ends at 0.06 and the lower one starts at 0.48.
    const float top = (1 - y - height) * 0.6f, bottom = (1 - y) * 0.6f;
    const float upper[4] = {canvas.rect[0], 0, canvas.rect[2], top};
    const float lower[4] = {canvas.rect[0], bottom, canvas.rect[2], 0.6f - bottom};
    re.R_DrawFill(upper, kBlack);
    re.R_DrawFill(lower, kBlack);
}

bool SCR_ProjectWorldPoint(const float point[3], float out[2]) {
    if (!point || !out)
        return false;
    const refdef_t &rd = cl.refdef;
    float clip[4];
    Matrix4_transform(clip, rd.camera_matrix, point, 1);
    const float w = clip[3];
    // Rejects points at or behind the camera before the division by w; the negated form also
    // catches NaN.
    if (!(w > 0.0001f))
        return false;
    // Maps clip coordinates from -1..1 to 0..1, then into the part of the screen the world
    // occupies.
    const float x = (clip[0] / w * 0.5f + 0.5f) * rd.world_rect[2] + rd.world_rect[0];
    const float y = (clip[1] / w * 0.5f + 0.5f) * rd.world_rect[3] + rd.world_rect[1];
    const float *visible = rd.visible_rect;
    if (!(x >= visible[0] && x <= visible[0] + visible[2] && y >= visible[1] && y <= visible[1] + visible[3]))
        return false;
    out[0] = x * canvas.rect[2];
    // Flips y to run downwards: 0.25 from the bottom becomes 0.45. On a false return, out is left
    // as it was.
    out[1] = (1 - y) * 0.6f;
    return true;
}

void SCR_ShowLocalNotification(const char *text) {
    if (!text || !text[0]) {
        local_notification[0] = 0;
        local_notification_end_ms = 0;
        return;
    }
    snprintf(local_notification, sizeof(local_notification), "%s", text);
    local_notification_end_ms = CL_Ticks() + kNotificationMsec;
    // An end time of 0 means no notification, so a sum that wraps to exactly 0 is moved to 1.
    if (!local_notification_end_ms)
        local_notification_end_ms = 1;
}

uint32_t SCR_HoverColour(uint32_t entity) {
    constexpr uint32_t kWhite = 0xFFFFFFFF;
    if (entity < 1 || entity >= static_cast<uint32_t>(MAX_EDICTS))
        return kWhite;
    const entity_state_t &s = cl.entities[entity].current;
    if (!s.model || !s.stats[1] || (s.flags & 0x80) || !(s.name || (s.flags & 0x8100)))
        return kWhite;
    // Tested before ownership, so flag 0x40 decides the colour even for the player's own entity.
    if (s.flags & 0x40)
        return 0xFF0000FF;
    if (!(s.flags & 0x200) && s.player == cl.frame.ps.number)
        return 0xFF00FF00;
    return 0xFF00FFFF;
}

void CL_Screenshot_f() {
    if (Cmd_Argc() > 2) {
        fprintf(stderr, "Usage: screenshot [frame-delay]\n");
        return;
    }
    int32_t delay = 0;
    if (Cmd_Argc() == 2) {
        const char *arg = Cmd_Argv(1);
        char *end = nullptr;
        // strtol sets errno on overflow but never clears it, so an older error would otherwise
        // reject a good number.
        errno = 0;
        // Requiring a leading digit rules out the blanks and signs strtol accepts; the *end test
        // below rejects trailing text such as "12x".
        const long value = arg[0] >= '0' && arg[0] <= '9' ? strtol(arg, &end, 10) : -1;
        if (value < 0 || !end || *end || errno == ERANGE || value > 0x7FFFFFFF) {
            fprintf(stderr, "screenshot: invalid frame delay '%s'\n", arg);
            return;
        }
        delay = static_cast<int32_t>(value);
    }
    // Reached only with a valid argument, so a mistyped command leaves an earlier request in
    // place.
    cl_screenshot_delay = delay;
    cl_screenshot_pending = 1;
}

bool CL_ScreenshotReady() {
    if (!cl_screenshot_pending)
        return false;
    // Delays of 0 and 1 both fire on the next call; a delay of 3 returns false twice and fires on
    // the third.
    if (cl_screenshot_delay > 1) {
        --cl_screenshot_delay;
        return false;
    }
    cl_screenshot_pending = 0;
    cl_screenshot_delay = 0;
    return true;
}
