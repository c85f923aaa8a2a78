// Server records, the queries the core asks, the server frame with its fixed 100 ms game
// frame, and shutdown.
//
// The game clock: `next_frame_time` is when the next game frame is due in `realtime`. A frame
// that comes late runs once and restarts the clock from the present, so a stall never turns
// into a burst of catch-up frames. While the clock stands (paused, or held by the module) the
// milliseconds gather in `pause_accum`, and clients hear from the server every 100 of them.
// A module with FramesToRun may instead ask for a burst of frames run back to back.
#include "server/server.h"
#include "server/sv_local.h"

#include "common/cmd.h"
#include "common/com_init.h"
#include "common/com_worker.h"
#include "common/cvar.h"
#include "server/online.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

server_static_t svs;
server_t sv;
game_export_t *ge;

// True just while this thread is inside the SV_FrameInternal call made by SV_FrameWorker; being
// thread_local, it stays false on every other thread.
thread_local bool sv_frame_worker;
// The value byte counts only while this flag is set; SV_ApplyDeferredPauseCvar writes it to the
// "paused" cvar and clears the flag.
uint8_t sv_deferred_pause_cvar;
uint8_t sv_deferred_pause_value;

namespace {

uint8_t packet_buf[MAX_MSGLEN];

void read_packets() {
    netadr_t from{};
    sizebuf_t msg;
    SZ_Init(&msg, packet_buf, sizeof(packet_buf));
    // The network layer hands out loopback packets first, then online peers, then UDP.
    while (NET_GetPacket(NS_SERVER, &from, &msg) > 0) {
        SV_ProcessPacket(&from, &msg);
        // Every packet lands in the same buffer, so a message must be fully handled before the
        // next one is read over it.
        SZ_Init(&msg, packet_buf, sizeof(packet_buf));
    }
}

// Players are occupied slots of type 1; open and taken seats alike count as slots if visible and
// of type 0 or 1. Visible slots of type 1 (occupied), 0 and 2 give 1 player and 2 slots.
void publish_online_lobby() {
    const lobby_t &l = svs.lobby;
    int players = 0, slots = 0;
    for (uint32_t i = 0; i < l.slot_count && i < MAX_CLIENTS; ++i) {
        const lobby_slot_t &s = l.slots[i];
        if (s.occupied && s.type == 1)
            ++players;
        if (s.visible && (s.type == 0 || s.type == 1))
            ++slots;
    }
    Online_Host(l.map, l.title, players, slots, static_cast<int>(l.speed));
}

// The hook is optional: without a module, or without the hook, the clock counts as not held.
bool module_holds_clock() { return ge && ge->HoldsClock && ge->HoldsClock(); }

// Clock standing: clients still hear from the server every 100 ms.
void clock_standing(int msec) {
    if (sv.state == ss_lobby) {
        SV_SendClientMessages();
        return;
    }
    sv.pause_accum += static_cast<uint32_t>(msec);
    if (sv.pause_accum >= SV_FRAME_MSEC) {
        // The remainder is kept but whole intervals are not made up: 90 gathered plus a frame of
        // 130 makes 220, which gives one send and leaves 20.
        sv.pause_accum %= SV_FRAME_MSEC;
        SV_SendClientMessages();
    }
}

// Runs up to n game frames without looking at next_frame_time. The module learns through
// FramesDone how many really ran, which is 0 if the server was paused from the start, and clients
// get one send for the whole burst.
void run_burst(int n) {
    int run = 0;
    while (run < n && sv.state == ss_game && !sv.paused) {
        SV_RunGameFrame();
        ++run;
        // Tested after each frame because the module's code has just run and may have changed any
        // of it. A pending request ends the burst so that it need not wait for the remaining
        // frames.
        if (sv.paused || !ge || !svs.initialized || SV_ExternalRequestPending())
            break;
        if (ge->ContinueFrames && !ge->ContinueFrames())
            break;
    }
    if (ge && ge->FramesDone)
        ge->FramesDone(run);
    if (svs.initialized)
        SV_SendClientMessages();
}

void normal_timing(int msec) {
    switch (sv.state) {
    case ss_lobby:
        SV_SendClientMessages();
        return;
    case ss_game:
        if (sv.paused) {
            clock_standing(msec);
            return;
        }
        if (SV_HoldForLoadingPlayers()) {
            // Moving the due time along with the present keeps the wait from counting as lateness;
            // the first frame after the hold is due at once.
            sv.next_frame_time = svs.realtime;
            SV_SendClientMessages();
            return;
        }
        if (SV_TimeDiff(svs.realtime, sv.next_frame_time) < 0)
            return;
        ++sv.framenum;
        sv.time += SV_FRAME_MSEC;
        // Due at 1000 and run at 1250, the clock restarts and the next frame is due at 1350. Run
        // at 1060, it keeps its beat and the next is due at 1100, so small delays do not add up.
        if (SV_TimeDiff(svs.realtime, sv.next_frame_time) > static_cast<int32_t>(SV_FRAME_MSEC))
            sv.next_frame_time = svs.realtime;  // no catching up
        ge->RunFrame();
        sv.next_frame_time += SV_FRAME_MSEC;
        SV_SendClientMessages();
        return;
    default:
        return;
    }
}

}  // namespace

edict_t *SV_EdictNum(int n) {
    if (!ge || !ge->edicts || n < 0 || n >= ge->max_edicts)
        return nullptr;
    // The module's edicts are edict_size bytes apart, which need not be sizeof(edict_t), so
    // ordinary array indexing would miss them. With a size of 700, edict 3 starts at byte 2100.
    return reinterpret_cast<edict_t *>(reinterpret_cast<uint8_t *>(ge->edicts) +
                                       static_cast<ptrdiff_t>(n) * ge->edict_size);
}

int SV_EdictIndex(const edict_t *edict) {
    if (!edict || !ge || !ge->edicts || ge->edict_size <= 0)
        return -1;
    // The inverse of SV_EdictNum, also in bytes. The pointer must lie inside the module's array,
    // as its range is not checked here.
    const ptrdiff_t bytes = reinterpret_cast<const uint8_t *>(edict) - reinterpret_cast<const uint8_t *>(ge->edicts);
    return static_cast<int>(bytes / ge->edict_size);
}

int32_t SV_EdictPlayer(const edict_t *edict) {
    if (!edict || !edict->client)
        return -1;
    int32_t number;
    // The module's client structure must begin with the 32-bit player number; only those first
    // four bytes are read.
    memcpy(&number, edict->client, sizeof(number));
    return number;
}

void SV_ClearClient(client_t *cl, bool keep_netchan) {
    // The cast limits the memset to the plain data of the base; the netchan and the frames are
    // reset separately, so a caller can keep the channel.
    memset(static_cast<client_data_t *>(cl), 0, sizeof(client_data_t));
    if (!keep_netchan)
        memset(&cl->netchan, 0, sizeof(cl->netchan));
    for (client_frame_t &f : cl->frames)
        f = client_frame_t{};
}

// A zeroed netchan has no message buffer until this runs, which is why SV_Shutdown tests
// message.data before it writes.
void SV_InitClientMessage(client_t *cl) { SZ_Init(&cl->netchan.message, cl->netchan.message_buf, MAX_MSGLEN); }

void SV_TrimClientCount() {
    // Only free slots at the end are cut, since clients are known by their index and must not
    // move: used, free, used, free, free goes from 5 to 3.
    while (svs.num_clients > 0 && svs.clients[svs.num_clients - 1].state == cs_free)
        --svs.num_clients;
}

void SV_WaitForWorker() {
    // On the worker itself this returns at once, as it would otherwise wait for its own frame to
    // end.
    if (!Com_InServerWorker())
        Com_ServerWorkerCollect(true);
}

void SV_Init() {
    // The worker's frame uses the same svs and sv, so it must be finished before anything is
    // freed.
    SV_WaitForWorker();
    free(svs.client_entities);
    free(sv.baselines);
    free(sv.loading_screen);
    for (client_t &cl : svs.clients)
        SV_ClearClient(&cl, false);
    svs.lobby = {};
    SV_RejoinReset(false);
    svs.client_entities = nullptr;
    svs.num_client_entities = 0;
    svs.next_client_entity = 0;
    svs.initialized = 0;
    svs.num_clients = 0;
    svs.realtime = 0;
    // This also nulls the baselines and loading screen pointers freed above, so they cannot be
    // freed twice.
    memset(&sv, 0, sizeof(sv));
    SV_LobbyRegisterCommands();
    SV_SaveRegisterCommands();
}

bool SV_InLobbyOrGame() { return svs.initialized && (sv.state == ss_lobby || sv.state == ss_game); }

bool SV_GameHasExternalControl() { return ge && ge->HasExternalControl && ge->HasExternalControl(); }

bool SV_NeedsFrame() { return SV_InLobbyOrGame() || SV_GameHasExternalControl(); }

bool SV_LocalClientReadyForWorker() {
    if (sv.state != ss_game)
        return false;
    for (uint32_t i = 0; i < svs.num_clients; ++i) {
        const client_t &cl = svs.clients[i];
        if (cl.state == cs_spawned && cl.netchan.remote_address.type == NA_LOOPBACK)
            return true;
    }
    return false;
}

// Leaves next_frame_time alone and sends nothing; run_burst takes care of sending.
void SV_RunGameFrame() {
    ++sv.framenum;
    sv.time += SV_FRAME_MSEC;
    ge->RunFrame();
}

void SV_FrameInternal(int msec, bool main_thread) {
    if (Cvar_Integer("online_mode", 0) != 0 && svs.initialized && (sv.state == ss_lobby || sv.state == ss_game) &&
        !Online_Ready()) {
        const char *status = Online_Status();
        fprintf(stderr, "Internet host lost its online session: %s\n",
                status && *status ? status : "Connect to Internet games.");
        SV_Shutdown();
        return;
    }
    if (sv.state == ss_lobby && Cvar_Integer("online_mode", 0) != 0 && svs.lobby.active)
        publish_online_lobby();

    // Time moves on before zombies, packets and timeouts are handled, so all of them see the
    // present frame's time.
    svs.realtime += static_cast<uint32_t>(msec);
    SV_ReapZombieClients();
    read_packets();

    if (sv.state == ss_lobby || sv.state == ss_game) {
        SV_CheckTimeouts();
        SV_RejoinFrame();
    }

    if (ge && ge->FramesToRun) {
        const int n = ge->FramesToRun();
        // Requests are processed only on the main thread; a true result ends this frame. In a
        // worker frame they are left pending.
        if (main_thread && SV_ProcessPendingRequests())
            return;
        const bool held = module_holds_clock();
        // A held clock stops only normal timing: if the module asks for frames, the burst runs all
        // the same.
        if (held && n <= 0) {
            clock_standing(msec);
            return;
        }
        if (n > 0) {
            run_burst(n);
            return;
        }
        normal_timing(msec);
        return;
    }

    if (main_thread && SV_ProcessPendingRequests())
        return;
    if (module_holds_clock()) {
        clock_standing(msec);
        return;
    }
    normal_timing(msec);
}

void SV_Frame(int msec) { SV_FrameInternal(msec, true); }

void SV_FrameWorker(int msec) {
    sv_frame_worker = true;
    SV_FrameInternal(msec, false);
    sv_frame_worker = false;
}

void SV_ApplyDeferredPauseCvar() {
    if (!sv_deferred_pause_cvar)
        return;
    Cvar_Set("paused", sv_deferred_pause_value ? "1" : "0");
    sv_deferred_pause_cvar = 0;
}

// The result stays between 0 and 100 ms, with 0 meaning that a frame should run now.
int SV_MillisecondsToNextFrame() {
    if (Cvar_Integer("com_fast_forward", 0) != 0)
        return 0;
    if (!svs.initialized || sv.state != ss_game)
        return static_cast<int>(SV_FRAME_MSEC);
    if (sv.paused || module_holds_clock())
        return static_cast<int>(SV_FRAME_MSEC - sv.pause_accum % SV_FRAME_MSEC);
    if (sv.holding)
        return static_cast<int>(SV_FRAME_MSEC);  // the clock restarts at every frame of a hold: no spinning
    const int32_t left = SV_TimeDiff(sv.next_frame_time, svs.realtime);
    if (left <= 0)
        return 0;
    return left > static_cast<int32_t>(SV_FRAME_MSEC) ? static_cast<int>(SV_FRAME_MSEC) : left;
}

void SV_Shutdown() {
    SV_WaitForWorker();
    SV_MapTransferReset();
    Cbuf_ClearDefer();
    if (svs.initialized) {
        for (uint32_t i = 0; i < svs.num_clients; ++i) {
            client_t &cl = svs.clients[i];
            // Free and zombie slots get no farewell. The messages must go out before the client
            // count and server state are reset below.
            if (cl.state != cs_connected && cl.state != cs_spawned)
                continue;
            if (!cl.netchan.message.data)
                SV_InitClientMessage(&cl);
            MSG_WriteByte(&cl.netchan.message, svc_disconnect);
            Netchan_Transmit(NS_SERVER, &cl.netchan);
        }
        if (Online_IsHost())
            Online_Leave();
        SV_FreeLoadingScreen();
        free(sv.baselines);
        sv.baselines = nullptr;
        free(svs.client_entities);
        svs.client_entities = nullptr;
        svs.num_client_entities = 0;
        svs.next_client_entity = 0;
        sv.state = ss_dead;
        svs.num_clients = 0;
        memset(&svs.lobby, 0, sizeof(svs.lobby));
        SV_RejoinReset(false);
        // Cleared before the module's Shutdown is called, so a nested SV_Shutdown from there would
        // skip this whole block.
        svs.initialized = 0;
        if (ge && ge->Shutdown)
            ge->Shutdown();
    }
    SV_ClearSessionRequests();
}
