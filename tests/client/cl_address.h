// 127.0.0.1 with a port, as the packet layer hands a sender to the client.
#pragma once

#include "common/net.h"

inline netadr_t LocalAddress(uint16_t port) {
    netadr_t a{};
    a.type = NA_IP;
    a.ip[0] = 127;
    a.ip[3] = 1;
    a.port = NET_PortToNet(port);
    return a;
}
