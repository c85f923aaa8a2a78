// Map loading on the client: the loading presentation, the asset pass with its progress reports,
// "begin" (at once or after the player confirms), the loading plaque and the loading-screen chunks.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/cl_screen.h"
#include "client/cl_services.h"
#include "client/client.h"
#include "client/snd.h"
#include "common/cmodel.h"
#include "common/common.h"
#include "common/cvar.h"

// Loading starts with CL_BeginLoadingMap, which resets the flags below and raises the plaque.
// Compressed screen chunks are collected, inflated and stored as layer 12, after which
// CL_PrepLoading registers what the configstrings name. CL_PrepRefresh then loads the world and
// the assets, and sends "begin" or waits for CL_ContinueLoading. The flags make later passes skip
// the world load and a second "begin" until CL_RestartRefresh clears them.
bool cl_world_loaded;
bool cl_begin_sent;
uint32_t cl_begin_sent_time;
char cl_last_world[256];
// Raised for every map start, so a pass that let packets in can tell that its map was replaced.
uint32_t cl_load_generation;
void (*cl_loading_pump)() = CL_LoadingFrame;

namespace {

constexpr uint32_t kLoadingScreenMax = 262144;
// The last step sent to the server, or -1 when this load has sent none.
int last_progress_report = -1;

bool Loading() { return cl.frame.ps.client_ui_state == 1; }

void Progress(float fraction) {
    if (Loading())
        CL_SetLoadingProgress(fraction);
}

void EmptyEntityLists() {
    // CL_ClearEntity must take the entity off the list, since this loop ends only when the count
    // reaches zero. Taking the last entry avoids walking a list that shrinks underneath.
    while (cl.num_active_entities)
        CL_ClearEntity(static_cast<int>(cl.active_entities[cl.num_active_entities - 1]));
    while (cl.num_sound_entities)
        CL_ClearEntity(static_cast<int>(cl.sound_entities[cl.num_sound_entities - 1]));
}

void RegisterNamed(int base, int count, void (*reg)(int, bool, const char *)) {
    // Slot 0 is never registered, and empty slots are skipped.
    for (int slot = 1; slot < count; ++slot)
        if (cl.configstrings[base + slot][0])
            reg(base + slot, false, nullptr);
}

void MarkBeginSent() {
    CL_SendBegin();
    cl_begin_sent = true;
    cl_begin_sent_time = CL_Ticks();
}

}  // namespace

void CL_BeginLoadingMap(const char *map) {
    if (cl_menu_life == 1) {
        if (menu.M_Shutdown)
            menu.M_Shutdown();
        cl_menu_life = 2;
    }
    CL_ResetInput();
    cl.groups = {};
    cl.groups.last_recalled = 10;
    Cvar_Set("map", map ? map : "");
    CL_RestartRefresh();
    cl.loading_progress = 0;
    // CL_PrepRefresh gives up after its map load while this is zero, so an older pass cannot carry
    // on into the new map.
    cl.precache = 0;
    cl.frame.ps.client_ui_state = 1;
    cls.state = ca_connected;
    ++cl_load_generation;
    CL_SetGameplayInput();
    SCR_BeginLoadingPlaque();
    EmptyEntityLists();
    CL_ResetFrameHistory();
}

void CL_PrepareSessionMap(const char *map) {
    CL_SetGameplayInput();
    CL_SetRemoteLoopback();
    CL_BeginLoadingMap(map);
}

void CL_PrepLoading() {
    if (cl.refresh_prepped)
        return;
    // The presentation needs both the stored layer and the map name in configstring 7; without
    // either nothing is changed.
    if (!CL_LoadingLayerStored() || !cl.configstrings[7][0]) {
        fprintf(stderr, "Incomplete loading presentation\n");
        return;
    }
    if (!Loading())
        CL_BeginLoadingMap(cl.configstrings[7]);
    if (cl_renderer_ready && re.R_SetLoadingScene)
        re.R_SetLoadingScene(cl.configstrings[12]);
    // This early registration lets the loading screen draw. refresh_prepped stays 0, so
    // CL_PrepRefresh still does its full first pass.
    RegisterNamed(CS_MODELS, MAX_MODELS, CL_RegisterModelConfigString);
    RegisterNamed(CS_IMAGES, MAX_IMAGES, CL_RegisterImageConfigString);
    RegisterNamed(CS_FONTS, MAX_FONTS, CL_RegisterFontConfigString);
    SCR_UpdateLoadingPlaque();
}

void CL_PrepRefresh() {
    // A private copy, because packets read by the pump during the map load may change the
    // configstring.
    char map[MAX_QPATH_CS];
    snprintf(map, sizeof(map), "%s", cl.configstrings[7]);
    const uint32_t generation = cl_load_generation;
    Progress(0.10f);
    if (!cl_world_loaded) {
        if (!CM_IsMapLoaded(map))
            CM_LoadMap(map, cl_loading_pump);
        // The pump reads packets: a disconnect or a new map there ends this pass.
        if (generation != cl_load_generation || cls.state < ca_connected || !cl.precache)
            return;
        if (cl_renderer_ready && re.R_LoadWorld)
            re.R_LoadWorld(map);
        cl_world_loaded = true;
    }
    Progress(0.40f);
    // Taken before refresh_prepped is set below. Sounds are registered in the first pass only,
    // while models, images and fonts are gone through each time.
    const bool first = !cl.refresh_prepped;
    if (first)
        S_BeginRegistration();
    RegisterNamed(CS_MODELS, MAX_MODELS, CL_RegisterModelConfigString);
    CL_RegisterOrderMarker();
    Progress(0.60f);
    RegisterNamed(CS_IMAGES, MAX_IMAGES, CL_RegisterImageConfigString);
    Progress(0.75f);
    if (first)
        for (int slot = 1; slot < MAX_SOUNDS; ++slot)
            if (cl.configstrings[CS_SOUNDS + slot][0])
                S_RegisterSound(cl.configstrings[CS_SOUNDS + slot]);
    Progress(0.87f);
    RegisterNamed(CS_FONTS, MAX_FONTS, CL_RegisterFontConfigString);
    Progress(0.94f);
    Progress(0.98f);
    if (first) {
        S_EndRegistration();
        cl.refresh_prepped = 1;
    }
    Progress(1.0f);
    // Later passes stop here, so "begin" goes out once per load and a running wait is not
    // restarted.
    if (cl_begin_sent || cl.loading_wait)
        return;
    if (Cvar_Integer("cl_loading_wait", 0) != 0 && cls.state == ca_connected) {
        cl.loading_wait = 1;
        cl.loading_wait_start = CL_Ticks();
        SCR_UpdateLoadingPlaque();
        fprintf(stderr, "Loading: ready, waiting for acknowledgement\n");
        return;
    }
    MarkBeginSent();
}

void CL_PrepareAssets() { CL_PrepRefresh(); }

void CL_SetLoadingProgress(float fraction) {
    fraction = fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
    // Zero progress means a new load, so its first step is reported even if it equals the last one
    // of the previous load.
    if (cl.loading_progress <= 0)
        last_progress_report = -1;
    // Progress never runs backwards; a repeated pass therefore neither redraws nor reports.
    if (fraction <= cl.loading_progress)
        return;
    cl.loading_progress = fraction;
    // Rounds down to tens: 0.87 gives 80, while 0.94 and 0.98 both give 90 and are sent once. A
    // full 1.0 gives 100, which the test below keeps from being sent.
    const int step = static_cast<int>(fraction * 10) * 10;
    if (step != last_progress_report && step < 99 && cls.state == ca_connected) {
        char line[32];
        snprintf(line, sizeof(line), "loading %d", step);
        CL_WriteStringCommand(line);
        last_progress_report = step;
    }
    SCR_UpdateLoadingPlaque();
}

void CL_SendBegin() {
    const uint32_t portrait = static_cast<uint32_t>(cl.frame.ps.cinematic_portrait);
    // The log unpacks one word: 0x02030100 reads as team 1, color 3, race 2.
    fprintf(stderr, "CL_SendBegin: sending begin world=\"%s\" state=%d player=%u team=%u race=%u color=%u\n",
            cl.configstrings[7], static_cast<int>(cls.state), static_cast<unsigned>(cl.frame.ps.number),
            (portrait >> 8) & 0xFF, (portrait >> 24) & 0xFF, (portrait >> 16) & 0xFF);
    // The camera preference has to be queued ahead of "begin".
    CL_SendCameraPreference();
    CL_WriteStringCommand("begin");
}

bool CL_ContinueLoading(uint32_t now) {
    // The signed difference refuses a confirmation older than the wait and survives the tick
    // counter wrapping: start 0xFFFFFFF0 and now 0x10 differ by 32, which is accepted.
    if (!cl.loading_wait || !cl.refresh_prepped || cls.state != ca_connected ||
        static_cast<int32_t>(now - cl.loading_wait_start) < 0)
        return false;
    cl.loading_wait = 0;
    cl.loading_repaint = 0;
    MarkBeginSent();
    fprintf(stderr, "Loading: acknowledged, entering mission\n");
    return true;
}

void CL_ContinueLoading_f() {
    if (!CL_ContinueLoading(CL_Ticks()))
        fprintf(stderr, "continue_loading: the loading screen is not waiting\n");
}

bool CL_LoadingShowsAlternateText(uint32_t now) {
    // True throughout the wait, or from 500 ticks after "begin" until the client is active.
    // Unsigned subtraction keeps this right across a wrap.
    return cl.loading_wait || (cl_begin_sent && now - cl_begin_sent_time >= 500 && cls.state != ca_active);
}

void CL_RestartRefresh() {
    cl_world_loaded = false;
    cl_begin_sent = false;
    cl.refresh_prepped = 0;
    cl.loading_wait = 0;
    cl.loading_repaint = 0;
    cl.loading_wait_start = 0;
}

void SCR_BeginLoadingPlaque() {
    if (cls.plaque_time || cls.state == ca_disconnected || cls.key_dest == key_console)
        return;
    // Drawn before plaque_time is set, because a raised plaque holds back ordinary frames.
    SCR_UpdateScreen(0);
    cls.plaque_time = CL_Ticks();
    // Zero means no plaque, so a start at tick 0 is stored as 1.
    if (!cls.plaque_time)
        cls.plaque_time = 1;
}

void SCR_EndLoadingPlaque() { cls.plaque_time = 0; }

// One frame at once: the screen itself holds back frames while the plaque is up.
void SCR_UpdateLoadingPlaque() {
    if (scr_initialized && cls.plaque_time && Cvar_Integer("r_norefresh", 0) == 0 && Loading())
        SCR_DrawScreenField(0);
}

void SCR_DrawLoadingLayout() {
    if (cl.layer_buffers[12])
        CL_DrawLoadingLayer(cl.layer_buffers[12]);
}

namespace {

void DropAssembly() {
    // Clearing the struct also resets the received count, so the next chunk must start at offset
    // 0.
    free(cl.loading_screen.buffer);
    cl.loading_screen = {};
}

bool Refuse(sizebuf_t *msg) {
    DropAssembly();
    if (msg)
        msg->readcount = msg->cursize;
    Com_Error(1, "Invalid loading screen payload");
    return false;
}

// The whole screen arrived: inflate it and store it as layer 12.
void FinishLoadingScreen() {
    // The same limit bounds the compressed and the inflated size; data that inflates further makes
    // uncompress fail.
    uint8_t *out = static_cast<uint8_t *>(malloc(kLoadingScreenMax));
    uLongf size = kLoadingScreenMax;
    const int rc = out ? uncompress(out, &size, cl.loading_screen.buffer, cl.loading_screen.total) : Z_MEM_ERROR;
    DropAssembly();
    // Seven bytes are the least a layout can have: the layer byte and a 6-byte terminator.
    if (rc != Z_OK || size < 7 || out[0] != 12) {
        free(out);
        Com_Error(1, "Invalid loading screen payload");
        return;
    }
    // A screen that arrives after the assets are ready is dropped without an error.
    if (cl.refresh_prepped) {
        free(out);
        return;
    }
    sizebuf_t layout;
    SZ_Init(&layout, out, kLoadingScreenMax);
    layout.cursize = static_cast<uint32_t>(size);
    CL_ParseLayout(&layout);
    // Both tests are needed: CL_ParseLayout also moves to the end of a malformed message, but then
    // no layer is stored.
    const bool whole = layout.readcount == layout.cursize && CL_LoadingLayerStored();
    free(out);
    if (!whole) {
        Com_Error(1, "Incomplete loading screen layout");
        return;
    }
    CL_PrepLoading();
}

}  // namespace

bool CL_ParseLoadingScreen(sizebuf_t *msg) {
    // Measured before the three reads, which move readcount.
    const bool header = msg->cursize - msg->readcount >= 12;
    const uint32_t total = static_cast<uint32_t>(MSG_ReadLong(msg));
    const uint32_t offset = static_cast<uint32_t>(MSG_ReadLong(msg));
    const uint32_t length = static_cast<uint32_t>(MSG_ReadLong(msg));
    // Testing offset against total first keeps total - offset from wrapping. With total 1000 and
    // offset 900, a length of 100 passes and 101 is refused.
    if (!header || total < 1 || total > kLoadingScreenMax || offset >= total || length == 0 ||
        length > total - offset || length > msg->cursize - msg->readcount)
        return Refuse(msg);
    cl_loading_screen_t &screen = cl.loading_screen;
    // Offset 0 always starts over and discards a half-received screen.
    if (offset == 0) {
        DropAssembly();
        screen.buffer = static_cast<uint8_t *>(calloc(total, 1));
        if (!screen.buffer)
            return Refuse(msg);
        screen.total = total;
    } else if (!screen.buffer || screen.total != total || offset != screen.received) {
        // Chunks must come in order with the same total: after 600 bytes of 1000 the next offset
        // must be 600, so a repeat or a gap ends the assembly.
        return Refuse(msg);
    }
    MSG_Read(msg, screen.buffer + offset, length);
    screen.received = offset + length;
    if (screen.received == screen.total)
        FinishLoadingScreen();
    // True means the chunk was taken; a screen that fails in FinishLoadingScreen is reported there
    // through Com_Error.
    return true;
}
