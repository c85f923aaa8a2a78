// A client slot filled as a finished connect leaves it, for the tests and the packet fuzz target.
#pragma once

#include "server/sv_local.h"

namespace svtest {

inline client_t *SeatClient(int slot, const netadr_t &address, uint32_t state) {
    client_t *cl = &svs.clients[slot];
    SV_ClearClient(cl, false);
    cl->state = state;
    cl->player = MAX_CLIENTS;
    cl->lobby_slot = MAX_CLIENTS;
    cl->delta_frame = -1;
    cl->netchan.remote_address = address;
    cl->last_message = svs.realtime;
    SV_InitClientMessage(cl);
    if (svs.num_clients < static_cast<uint32_t>(slot + 1))
        svs.num_clients = slot + 1;
    return cl;
}

}  // namespace svtest
