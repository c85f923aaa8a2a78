// Client messages at the end of a server frame: frames for spawned clients, keepalives for the
// others, and the hold that keeps the game clock still while remote players are loading.
#include "server/sv_local.h"

#include "common/cvar.h"

#include <cstdio>

// Decides whether the game should wait for loading players and what each client is sent.
// SV_HoldForLoadingPlayers surveys the connected and spawned clients and leaves its timed hold in
// sv.holding, which SV_SendClientMessages reads later. A spawned client gets a frame only while
// the game runs without a hold; otherwise it is served like a loading client, with loading data,
// queued bytes or a keepalive. Once sv.all_loaded is set, the timed wait does not start again.
bool SV_HoldForLoadingPlayers() {
    sv.holding = 0;
    if (sv.state != ss_game || svs.num_clients == 0)
        return false;
    bool loading = false, spawned = false, remote = false;
    for (uint32_t i = 0; i < svs.num_clients; ++i) {
        const client_t &cl = svs.clients[i];
        if (cl.state != cs_connected && cl.state != cs_spawned)
            continue;
        loading |= cl.state == cs_connected;
        spawned |= cl.state == cs_spawned;
        remote |= cl.netchan.remote_address.type != NA_LOOPBACK;
    }
    // Nobody has begun yet. With the cvar set, the wait has no time limit, and sv.holding can stay
    // 0 because there is no spawned client whose frame it would stop.
    if (loading && !spawned) {
        if (Cvar_Integer("sv_wait_for_begin", 0) != 0)
            return true;
        if (sv.all_loaded)
            return false;
    } else {
        if (sv.all_loaded)
            return false;
        if (!loading) {
            if (spawned)
                sv.all_loaded = 1;
            if (sv.load_wait_start)
                fprintf(stderr, "SV_HoldForLoadingPlayers: every player has loaded after %u ms; the game starts\n",
                        svs.realtime - sv.load_wait_start);
            return false;
        }
    }
    if (!remote)
        return false;
    if (!sv.load_wait_start)
        sv.load_wait_start = svs.realtime ? svs.realtime : 1;
    const int wait_ms = Cvar_Integer("sv_load_wait_ms", 300000);
    const uint32_t waited = svs.realtime - sv.load_wait_start;
    // A limit of 0 means waiting without end; any other value ends the hold and sets all_loaded,
    // so players who join late do not stop the game again.
    if (wait_ms != 0 && waited >= static_cast<uint32_t>(wait_ms)) {
        fprintf(stderr, "SV_HoldForLoadingPlayers: starting after %u ms without every player loaded\n", waited);
        sv.all_loaded = 1;
        return false;
    }
    sv.holding = 1;
    return true;
}

void SV_SendClientMessages() {
    SV_QueuePendingConfigStrings();
    const bool keepalive_due = SV_TimeDiff(svs.realtime, sv.next_keepalive) >= 0;
    for (uint32_t i = 0; i < svs.num_clients; ++i) {
        client_t &cl = svs.clients[i];
        if (cl.state != cs_connected && cl.state != cs_spawned)
            continue;
        if (cl.state == cs_spawned && sv.state == ss_game && !sv.holding) {
            SV_SendClientDatagram(&cl);
            continue;
        }
        SV_FeedLoadingScreen(&cl);
        netchan_t *chan = &cl.netchan;
        // Bytes already queued go out now, which makes a nop for this client unnecessary in this
        // frame.
        if (chan->message.cursize) {
            Netchan_Transmit(NS_SERVER, chan);
            continue;
        }
        const sizebuf_t *reliable = Netchan_Reliable(chan);
        // A block in flight also waits: a fresh packet lets the peer's acknowledgement show its loss.
        if (reliable->cursize || chan->reliable_length || keepalive_due) {
            MSG_WriteByte(&chan->message, svc_nop);
            Netchan_Transmit(NS_SERVER, chan);
        }
    }
    // The next time counts from now, not from the missed one, so a long frame is followed by one
    // keepalive rather than a burst. It is moved after the loop so that every client in the loop
    // sees the same due flag.
    if (keepalive_due)
        sv.next_keepalive = svs.realtime + 1000;
}

