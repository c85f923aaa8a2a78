// Client start-up, the per-frame work before the screen, session requests behind queued
// cinematics, and the ways out: disconnect, the disconnect and quit commands, shutdown, window events.
#include "client/client.h"
#include "client/cl_state.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "client/cl_minimap.h"
#include "client/cl_screen.h"
#include "client/cl_services.h"
#include "client/snd.h"
#include "common/cmd.h"
#include "common/com_loop.h"
#include "common/common.h"
#include "common/cvar.h"
#include "server/online.h"

// Each frame advances two millisecond clocks, then takes server news, runs queued sessions and
// cinematics, reads input and packets, handles sound, transmits, and executes the command buffer.
// cls holds the connection and outlives a session, while CL_ClearState wipes cl. A session request
// usually waits in cl_pending_session until CL_SessionsAndCinematics finds no cinematic ahead of
// it. Disconnects go through CL_DisconnectInternal, which says goodbye while the state and address
// are still intact, and only then clears them. scr_initialized holds back drawing until CL_Init
// has finished.
client_static_t cls;
client_state_t cl;
bool scr_initialized;
// Sum of frame times in milliseconds. It wraps after about 49.7 days, so compare times by unsigned
// subtraction, never by which value is larger.
uint32_t cl_realtime;
uint32_t cl_connect_started;
uint32_t cl_connect_retry;
// Zero means that no packet time is recorded, which switches the timeout in CL_Transmit off.
uint32_t cl_last_packet_time;
// A single slot, where kind 0 means empty. A later request overwrites one that has not run yet.
pending_session_t cl_pending_session;
// The request taken from cl_pending_session while cinematics play ahead of it. Kind 0 here means
// that the cinematics run with no session behind them.
pending_session_t cl_movie_deferred_action;
// Set from the first cinematic of a batch until the last has ended, not only while the game is
// really paused.
uint8_t cl_cinematic_paused;
uint8_t cl_cinematic_previous_pause;
// 1 when the menu module is initialised, 2 when it is bound but still needs M_Init, 0 after
// CL_Shutdown. M_Shutdown is called only from 1, so it stays paired with M_Init.
int cl_menu_life;

namespace {

constexpr uint32_t kNoGroup = 10;

bool LocalServerInLobbyOrGame() { return CL_LocalServerInLobbyOrGame(); }

void CL_Quit_f() {
    CL_Shutdown();
    Com_Quit();
}

// A running local game is ended through the session queue, so the server side closes in the same
// step as the client. Otherwise the connection is dropped at once, and a local server that was
// still in its lobby is shut down after it.
void CL_Disconnect_f() {
    // These three are read before disconnecting, because CL_DisconnectInternal changes the state
    // and clears the frame they come from.
    const bool loopback = cls.netchan.remote_address.type == NA_LOOPBACK;
    const bool local_running = loopback && LocalServerInLobbyOrGame();
    const bool in_game = cls.state == ca_active || cl.frame.ps.client_ui_state == 1;
    if (local_running && in_game) {
        cl_pending_session = {3, "menu_main"};
        return;
    }
    const bool shut_local = local_running;  // talking to a local server, neither active nor loading
    // in_game doubles as return_to_menu: leaving a remote game queues the main menu, while leaving
    // earlier queues no menu command.
    if (cls.state != ca_disconnected)
        CL_DisconnectInternal("Disconnected.", false, in_game);
    if (shut_local)
        CL_ShutdownLocalServer();
}

// Carries out one session request through the server.
void CL_ExecuteSession(const pending_session_t &request) {
    switch (request.kind) {
    case 1:
    case 2:
        // The server calls back into CL_PrepareSessionMap during the change. Loading progress
        // moves to 5% only if the change succeeded.
        if (SV_ExecuteSessionTransition(&request, CL_PrepareSessionMap))
            CL_SetLoadingProgress(0.05f);
        break;
    case 3:
        // The client leaves first, then the server changes session without a map callback. No menu
        // is asked for here, because CL_RebuildMenu queues one itself and a second command would
        // follow it.
        CL_DisconnectInternal("Game ended.", false, false);
        SV_ExecuteSessionTransition(&request, nullptr);
        CL_RebuildMenu(request.name[0] ? request.name : "menu_main");
        break;
    case 4:
        // Control groups are read under the save's name, and only after the save has loaded, since
        // loading a session clears client state.
        if (SV_ExecuteSessionTransition(&request, CL_PrepareSessionMap))
            CL_LoadControlGroups(request.name);
        break;
    case 5:
        if (!SV_ExecuteSessionTransition(&request, CL_PrepareSessionMap))
            fprintf(stderr, "script load: failed to restore zone %s\n", request.name);
        break;
    default:
        break;
    }
}

// Puts back the pause value saved when the batch began. It does nothing without a local server,
// matching the condition under which the value was changed.
void CL_RestoreCinematicPause() {
    if (LocalServerInLobbyOrGame())
        Cvar_Set("paused", cl_cinematic_previous_pause ? "1" : "0");
}

// Step 6 of the frame: sessions wait for every queued movie and model cinematic.
void CL_SessionsAndCinematics() {
    if (CL_MovieActive())
        return;
    if (cl_cinematic_paused) {
        const bool held = cl_movie_deferred_action.kind != 0;
        // The flag tells the starter whether a session is waiting. It is also called with an empty
        // queue when a request is held; if nothing starts, control falls through to the end of the
        // batch.
        if ((held || CL_CinematicQueueCount() > 0) && CL_StartNextCinematic(held))
            return;
        // The slot is copied and emptied before the request runs, so the same request cannot run
        // again next frame.
        const pending_session_t request = cl_movie_deferred_action;
        cl_movie_deferred_action = {};
        cl_cinematic_paused = 0;
        CL_RestoreCinematicPause();
        if (request.kind != 0) {
            CL_ExecuteSession(request);
            // One session change per frame is enough; a newer pending request is looked at on the
            // next call.
            return;
        }
    }
    if (cl_pending_session.kind == 0 && CL_CinematicQueueCount() == 0)
        return;
    const pending_session_t request = cl_pending_session;
    cl_pending_session = {};
    if (CL_CinematicQueueCount() == 0) {
        CL_ExecuteSession(request);
        return;
    }
    // Cinematics are queued, so the request moves behind them. With kind 0 the batch still runs,
    // and simply has nothing to execute at its end.
    cl_movie_deferred_action = request;
    cl_cinematic_paused = 1;
    // Reset first, so a value from an earlier batch is not restored when no local server is
    // running now.
    cl_cinematic_previous_pause = 0;
    if (LocalServerInLobbyOrGame()) {
        cl_cinematic_previous_pause = Cvar_Integer("paused", 0) != 0;
        Cvar_Set("paused", "1");
    }
    if (CL_StartNextCinematic(request.kind != 0))
        return;
    // Nothing could be started, so the pause and the batch flag are undone at once and the request
    // runs in this same frame.
    CL_RestoreCinematicPause();
    cl_cinematic_paused = 0;
    cl_movie_deferred_action = {};
    if (request.kind != 0)
        CL_ExecuteSession(request);
}

// Skipped while a server frame is in flight. The presentations are drained before the transition
// is taken, so cinematics sent with a session change are already queued when
// CL_SessionsAndCinematics decides whether to defer it.
void CL_TakeServerPresentations() {
    if (CL_ServerFrameInFlight())
        return;
    pending_session_t item;
    while (CL_TakeServerPresentation(&item)) {
        if (item.kind == 6)
            CL_QueueCinematic(item.name, false);
        else if (item.kind == 7)
            CL_QueueCinematic(item.name, true);
    }
    if (CL_TakeServerTransition(&item))
        cl_pending_session = item;
}

// Step 10: mixer notifications become string commands in a game, and are dropped otherwise.
void CL_SoundNotifications() {
    // While connected but not yet active, events are left in the queue instead of being dropped,
    // and are sent once the game is active.
    if (cls.state == ca_connected)
        return;
    sound_event_t event;
    for (;;) {
        if (cls.state == ca_active) {
            const sizebuf_t *reliable = Netchan_Reliable(&cls.netchan);
            // Room is checked before polling, because an event that has been polled could not be
            // put back. What is left waits for a later frame.
            if (reliable->maxsize - reliable->cursize <= CL_SOUND_EVENT_RESERVE)
                return;
        }
        if (!S_PollSoundEvent(&event))
            return;
        if (cls.state == ca_active)
            CL_WriteStringCommand(va("sound_event %u %u %u", event.cooldown_key, event.request_id, event.kind));
    }
}

void CL_Transmit() {
    if (cls.state < ca_connected)
        return;
    // The cast keeps the comparison unsigned, so the elapsed time stays right across the clock's
    // wrap.
    if (cl_last_packet_time != 0 && cl_realtime - cl_last_packet_time > static_cast<uint32_t>(CL_PACKET_TIMEOUT)) {
        CL_Disconnect("Connection to host timed out.", true);
        if (cls.state < ca_connected)
            return;
    }
    CL_SendCmd();
}

}  // namespace

// Only appends to the reliable buffer; a later transmit sends it. False means an empty line or one
// that did not fit.
bool CL_WriteStringCommand(const char *line) {
    if (!line || !line[0])
        return false;
    sizebuf_t *reliable = Netchan_Reliable(&cls.netchan);
    // A command that does not fit leaves the buffer marked overflowed: the channel then refuses
    // to go on and the next transmit ends the connection.
    MSG_Message message(reliable);
    MSG_WriteByte(reliable, clc_stringcmd);
    MSG_WriteString(reliable, line);
    return message.Fits();
}

void CL_Init() {
    CON_printf("Quillmoor %s\n", QLM_VERSION);
    fprintf(stderr, "Console initialized.\n");
    CON_Init();

    Cmd_AddCommand("vid_apply", CL_VideoApply_f);
    CL_InitRenderer();
    CL_CanvasInit();
    s_window_has_focus = IN_Focused;
    S_Init();

    CL_MusicInit();
    CL_MovieInit();

    CL_UpdaterInit();
    CL_MapSiteInit();

    CL_BindMenu();

    // The message buffer must be attached before CL_ClearState, which clears it only when it has
    // data.
    SZ_Init(&cls.netchan.message, cls.netchan.message_buf, sizeof(cls.netchan.message_buf));
    CL_ClearState();

    Cmd_AddCommand("quit", CL_Quit_f);
    Cmd_AddCommand("disconnect", CL_Disconnect_f);
    Cmd_AddCommand("continue_loading", CL_ContinueLoading_f);
    // The launcher or the editor host may have registered "screenshot" already.
    if (!Cmd_Exists("screenshot"))
        Cmd_AddCommand("screenshot", CL_Screenshot_f);
    Cmd_AddCommand("menu_restart", CL_MenuRestart_f);
    Cvar_Get("ui_skip_transitions", "0", CVAR_ARCHIVE);
    CL_InitInput();

    CL_SetMenuBindings();

    cls.state = ca_disconnected;
    // From here CL_Frame draws, so the renderer, canvas and menu have to be ready above this line.
    scr_initialized = true;
    const char *start_menu = Cvar_String("cl_start_menu", "menu_main");
    // Only queued here; the first frame's Cbuf_Execute runs it. An empty cvar starts with no menu
    // command.
    if (start_menu[0]) {
        Cbuf_AddText(start_menu);
        Cbuf_AddText("\n");
    }
}

void CL_FramePrepare(int msec) {
    cl_realtime += static_cast<uint32_t>(msec);
    cl.time += static_cast<uint32_t>(msec);

    netadr_t host;
    // A connection handed over by the online service is taken once, published in the connect cvar,
    // and joined like a typed address.
    if (Online_TakeConnection(&host)) {
        const char *text = NET_AdrToString(&host);
        Cvar_Set("connect", text);
        CL_ConnectRejoin(text, 0, nullptr);
    }
    if (cls.netchan.remote_address.type == NA_ONLINE && cls.state != ca_disconnected && !Online_InLobby())
        CL_Disconnect("The Internet room has closed.", true);

    // Order matters: server news fills the queues that CL_SessionsAndCinematics empties, so both
    // can happen within one frame.
    CL_TakeServerPresentations();
    CL_MapTransferFrame();
    CL_SessionsAndCinematics();

    IN_Frame();
    CL_CanvasCheckSize();
    CL_MovieUpdate();
    CL_ReadPackets();

    // Loopback needs no retry or timeout. For other addresses one clock measures the whole attempt
    // and the other the time since the last request, so resending does not extend the timeout.
    if (cls.state == ca_connecting && cls.netchan.remote_address.type != NA_LOOPBACK) {
        if (cl_realtime - cl_connect_started > static_cast<uint32_t>(CL_CONNECT_TIMEOUT)) {
            CL_Disconnect(cls.netchan.remote_address.type == NA_ONLINE ? "Internet host connection timed out."
                                                                       : "Connection to host timed out.",
                          true);
        } else if (cl_realtime - cl_connect_retry >= static_cast<uint32_t>(CL_CONNECT_RESEND)) {
            cl_connect_retry = cl_realtime;
            CL_SendConnectRequest(&cls.netchan.remote_address);
        }
    }

    CL_MusicUpdate();
    CL_SoundFrame();
    // Runs before CL_Transmit so that sound events written now leave in this frame's packet.
    // Commands run by Cbuf_Execute below have to wait for the next one.
    CL_SoundNotifications();
    CL_Transmit();
    Cbuf_Execute();

    // Assets are prepared once connected and again while active, but not before precache is set
    // and the loading layer is stored.
    if (((cls.state == ca_connected && !cl.refresh_prepped) || cls.state == ca_active) && cl.precache &&
        CL_LoadingLayerStored()) {
        if (cl.configstrings[7][0]) {
            CL_PrepareAssets();
        } else {
            cl_world_loaded = false;
            cl_begin_sent = false;
        }
    }
}

void CL_Frame(int msec) {
    CL_FramePrepare(msec);
    if (scr_initialized)
        SCR_UpdateScreen(msec);
}

// Resets the session but not the connection: address and state are left alone. What owns memory is
// released first and the plain data zeroed afterwards.
void CL_ClearState() {
    S_StopAllSounds();
    S_ClearSoundEvents();
    CL_MusicReset();
    CL_ClearTempEntities();
    CL_CloseAllWindows();
    CL_ClearMinimap();
    free(cl.loading_screen.buffer);
    CL_FreeFog();
    ++cl_load_generation;
    CL_FreeAssets();
    CL_ClearLayers();
    if (cl_renderer_ready && re.R_LoadWorld)
        re.R_LoadWorld(nullptr);
    for (uint8_t *&layer : cl.layer_buffers)
        free(layer);
    free(cl.cursor_entity);

    // Only the plain-data base of cl is zeroed. The buffers above must be freed first, because
    // zeroing their pointers would lose them.
    memset(static_cast<client_state_data_t *>(&cl), 0, sizeof(client_state_data_t));
    cl.frame.ps.Clear();
    cl.frame.valid = false;
    cl.frame.serverframe = 0;
    cl.frame.servertime = 0;
    // The memset leaves 0 here, so the no-group value 10 has to be set after it.
    cl.groups.last_recalled = kNoGroup;
    CL_ResetFrameHistory();

    if (cls.netchan.message.data)
        SZ_Clear(&cls.netchan.message);
    // Forgets a half-received fragmented message, so its pieces cannot be joined with those of the
    // next session.
    cls.netchan.fragment_sequence = 0;
    cls.netchan.fragment_length = 0;
    cls.netchan.fragment_received = 0;
    memset(cls.netchan.fragment_mask, 0, sizeof(cls.netchan.fragment_mask));
}

// When already disconnected, the middle block is skipped, but cinematics and deferred commands are
// still cancelled and the menu can still be asked for.
void CL_DisconnectInternal(const char *reason, bool to_disconnected_menu, bool return_to_menu) {
    CL_CancelCinematicSession();
    Cbuf_ClearDefer();
    if (cls.state != ca_disconnected) {
        char printable[1024];
        CL_PrintableText(reason && reason[0] ? reason : "disconnected", printable, sizeof(printable));
        fprintf(stderr, "CL_Disconnect: %s\n", printable);
        // Must come before the state changes, since CL_SendDisconnect does nothing below
        // ca_connected, and before CL_ClearState empties the message.
        CL_SendDisconnect();
        CL_MapTransferReset();
        if (cls.netchan.remote_address.type == NA_ONLINE)
            Online_Leave();
        CL_ClearState();
        cls.state = ca_disconnected;
        cl_last_packet_time = 0;
        CL_SetMenuBindings();
    }
    if (return_to_menu) {
        Cvar_Set("map", "");
        // A menu that was shut down is initialised again before its command is queued, or the
        // command would reach a module that is not ready.
        if (cl_menu_life == 2) {
            if (menu.M_Init)
                menu.M_Init();
            cl_menu_life = 1;
        }
        Cbuf_AddText(to_disconnected_menu ? "menu_disconnected\n" : "menu_main\n");
    }
}

void CL_Disconnect(const char *reason, bool to_disconnected_menu) {
    CL_DisconnectInternal(reason, to_disconnected_menu, true);
}

void CL_UseLoopback() {
    if (cls.netchan.remote_address.type != NA_LOOPBACK) {
        CL_DisconnectInternal("Starting a local game.", false, false);
        memset(&cls.netchan.remote_address, 0, sizeof(cls.netchan.remote_address));
    }
}

void CL_SendDisconnect() {
    if (cls.state < ca_connected)
        return;
    // Unreliable on purpose: the channel's reliable block may never be acknowledged now, so the
    // burst goes in the once-only message, three times over UDP where a packet may be lost.
    const int times = cls.netchan.remote_address.type == NA_IP ? 3 : 1;
    for (int i = 0; i < times; ++i) {
        // Unsent content is thrown away on each pass, leaving the disconnect command alone in the
        // message.
        SZ_Clear(&cls.netchan.message);
        MSG_WriteByte(&cls.netchan.message, clc_stringcmd);
        MSG_WriteString(&cls.netchan.message, "disconnect");
        Netchan_Transmit(NS_CLIENT, &cls.netchan);
    }
}

void CL_SendCmd() {
    if (cls.state <= ca_connecting)
        return;
    Netchan_Transmit(NS_CLIENT, &cls.netchan);
    // Clearing the error first matters: the disconnect below transmits through this same channel.
    // It calls Netchan_Transmit directly, so this method is not entered again.
    if (!cls.netchan.fatal_error)
        return;
    // The reliable stream has a hole; drop it so that the goodbye still goes out unreliably.
    sizebuf_t *reliable = Netchan_Reliable(&cls.netchan);
    SZ_Clear(reliable);
    reliable->overflowed = 0;
    cls.netchan.reliable_length = 0;
    cls.netchan.fatal_error = 0;
    CL_Disconnect("The connection's reliable stream overflowed; the connection was closed.", true);
}

void CL_SendCommand() {
    CL_SendCmd();
    Cbuf_Execute();
}

uint32_t CL_RealTime() { return cl_realtime; }

// True only when the game is active, its assets are prepared, a valid frame has arrived and no
// loading wait or other interface state is in the way.
bool CL_LocalServerWorkerReady() {
    return cls.state == ca_active && cl.precache && cl.refresh_prepped && cl.frame.valid && !cl.loading_wait &&
           cl.frame.ps.client_ui_state == 0;
}

void CL_OnlineLeave() {
    // Read before leaving, because the disconnect below may itself call Online_Leave and so end
    // the hosting role. The client goes first and the hosted server after it.
    const bool hosting = Online_IsHost();
    if (hosting || cls.netchan.remote_address.type == NA_ONLINE) {
        CL_CancelCinematicSession();
        Cbuf_ClearDefer();
        if (cls.state != ca_disconnected)
            CL_DisconnectInternal("Left Internet room.", false, false);
        if (hosting)
            CL_ShutdownLocalServer();
    }
    Online_Leave();
}

void CL_WindowEvent(const void *sdl_event) {
    const SDL_Event *event = static_cast<const SDL_Event *>(sdl_event);
    switch (event->window.event) {
    case SDL_WINDOWEVENT_MOVED:
    case SDL_WINDOWEVENT_RESIZED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_DISPLAY_CHANGED:
        if (cl_renderer_ready && re.R_WindowChanged)
            re.R_WindowChanged();
        CL_CanvasRecompute();
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        IN_SetFocused(true);
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        // The order release is written while the game is still active. Keys and buttons are then
        // let go here, since their release events may go to another window.
        if (cls.state == ca_active)
            CL_WriteStringCommand("orderqueuerelease");
        IN_SetFocused(false);
        CL_ResetInput();
        IN_ReleaseMouseButtonKeys(event->window.timestamp);
        break;
    case SDL_WINDOWEVENT_CLOSE:
        Com_Quit();
        break;
    default:
        break;
    }
}

void CL_ReapProcesses() {}
void CL_MapLoadDebugBegin() {}

void CL_Shutdown() {
    CL_UpdaterCancel();
    // Waits for the updater in steps of 10 ms, at most 200 times, so a stuck one delays exit by
    // about two seconds.
    for (int i = 0; i < 200 && CL_UpdaterRunning(); ++i)
        SDL_Delay(10);
    CL_MapSiteStop();
    // The goodbye needs the old state, so it is sent before the state is set to disconnected.
    CL_SendDisconnect();
    cls.state = ca_disconnected;
    CL_CancelCinematicSession();
    // The menu goes before the assets, and the renderer after the assets and movies. Clearing
    // cl_renderer_ready then stops the guarded calls into the renderer.
    if (cl_menu_life == 1 && menu.M_Shutdown)
        menu.M_Shutdown();
    cl_menu_life = 0;
    CL_FreeAssets();
    CL_MovieShutdown();
    CL_MusicShutdown();
    if (cl_renderer_ready && re.R_Shutdown)
        re.R_Shutdown();
    cl_renderer_ready = false;
    S_Shutdown();
}
