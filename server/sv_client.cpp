// Client slots: the local client over the loopback, connect replies, zombies and packets from
// clients.
#include "server/sv_local.h"

#include "common/cvar.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

int max_slots() { return ge ? std::min(ge->max_clients, MAX_CLIENTS) : MAX_CLIENTS; }

client_t *take_slot() {
    for (uint32_t i = 0; i < svs.num_clients; ++i)
        if (svs.clients[i].state == cs_free)
            return &svs.clients[i];
    if (svs.num_clients < static_cast<uint32_t>(max_slots()))
        return &svs.clients[svs.num_clients++];
    return nullptr;
}

// Lobby seating and setup come with the lobby; outside one there is nothing to seat.
void SV_LobbyAssignClient(client_t *, bool) {}
void SV_LobbyBroadcastSetup() {}

}  // namespace

void SV_ReplyConnect(client_t *cl) {
    if (cl->challenge)
        Netchan_OutOfBandPrint(NS_SERVER, &cl->netchan.remote_address, "client_connect %d %u", QLM_PROTOCOL_VERSION,
                               cl->challenge);
    else
        Netchan_OutOfBandPrint(NS_SERVER, &cl->netchan.remote_address, "client_connect %d", QLM_PROTOCOL_VERSION);
}

void SV_ClientConnect() {
    SV_ReapZombieClients();
    client_t *cl = &svs.clients[0];
    const bool reuse = svs.num_clients > 0 && (cl->state == cs_connected || cl->state == cs_spawned) &&
                       cl->netchan.remote_address.type == NA_LOOPBACK;
    if (reuse) {
        cl->delta_frame = -1;
    } else {
        cl = take_slot();
        if (!cl) {
            fprintf(stderr, "SV_ClientConnect: server full\n");
            return;
        }
        SV_ClearClient(cl, false);
        cl->state = cs_connected;
        cl->player = MAX_CLIENTS;
        cl->lobby_slot = MAX_CLIENTS;
        cl->delta_frame = -1;
        snprintf(cl->name, sizeof(cl->name), "%s", Cvar_String("name", "Player"));
        cl->netchan.remote_address.type = NA_LOOPBACK;
        cl->last_message = svs.realtime;
        SV_InitClientMessage(cl);
        fprintf(stderr, "SV_ClientConnect: connected local client over loopback\n");
    }
    SV_LobbyAssignClient(cl, true);
    Netchan_OutOfBandPrint(NS_SERVER, &cl->netchan.remote_address, "client_connect %d", QLM_PROTOCOL_VERSION);
    SV_LobbyBroadcastSetup();
}

void SV_ReapZombieClients() {
    for (uint32_t i = 0; i < svs.num_clients; ++i) {
        client_t &cl = svs.clients[i];
        if (cl.state == cs_zombie && svs.realtime - cl.dropped_at >= 2000)
            SV_ClearClient(&cl, false);
    }
    SV_TrimClientCount();
}

// Client packets are read and dropped until connections are parsed.
void SV_ProcessPacket(const netadr_t *, sizebuf_t *) {}

void SV_CheckTimeouts() {}
