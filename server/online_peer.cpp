// Online peer transport, least form until it lands: no peer is ever admitted, so nothing is
// received, every send is refused with the transport's line and an online address counts as lost.
#include "server/online_state.h"

#include <cstdio>
#include <cstdlib>

void Online_Request(void *, const sdk_peer_request_t *) {
    fprintf(stderr, "EOS rejected a P2P request from outside the active lobby\n");
}
void Online_ConnectionEstablished(void *, const sdk_peer_established_t *) {}
void Online_ConnectionClosed(void *, const sdk_peer_closed_t *) {}
void Online_AgePackets(int) {}

void Online_ClearAssembly(online_assembly_t *slot) {
    free(slot->buffer);
    *slot = {};
}

bool Online_ConnectionLost(int, const netadr_t *address) { return address && address->type == NA_ONLINE; }
uint32_t Online_Receive(int, netadr_t *, sizebuf_t *) { return 0; }
void Online_Send(int, uint32_t, const void *, const netadr_t *) {
    fprintf(stderr, "EOS rejected packet for inactive peer or invalid size\n");
}
