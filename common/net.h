// Network addresses and the packet transport below the netchan: loopback rings inside the process,
// the online peer transport, and UDP sockets, for the client side (0) and the server side (1).
#pragma once

#include <cstdint>

#include "common/msg.h"

inline constexpr uint32_t MAX_MSGLEN = 262144;          // message buffers that packets are received into
inline constexpr uint16_t PORT_SERVER = 27910;          // default UDP port of a game server
inline constexpr uint32_t NET_LOOP_FIRST_SIZE = 262144;  // a loopback ring's storage at its first growth
inline constexpr uint32_t NET_LOOP_MAX_QUEUED = 8388608; // bytes one ring may hold
inline constexpr int NET_SOCKET_BUFFER = 1048576;       // requested receive and send buffers
inline constexpr int NET_ADR_STRINGS = 4;               // NET_AdrToString results held at once per thread
inline constexpr int NET_ADR_STRING_SIZE = 64;
inline constexpr int NET_ONLINE_ID_DIGITS = 32;

enum { NS_CLIENT = 0, NS_SERVER = 1 };

enum netadrtype_t : uint32_t { NA_LOOPBACK = 0, NA_BROADCAST = 1, NA_IP = 2, NA_ONLINE = 3 };

extern "C" struct netadr_t {
    uint32_t type;
    uint8_t ip[4];    // network order (NA_IP)
    uint16_t port;    // network order (NA_BROADCAST, NA_IP)
    char id[NET_ONLINE_ID_DIGITS + 1];  // 32 lower-case hexadecimal digits (NA_ONLINE)
};

// A port in host order to the network-order field and back.
inline uint16_t NET_PortToNet(uint16_t port) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
    uint16_t net;
    __builtin_memcpy(&net, bytes, 2);
    return net;
}
inline uint16_t NET_PortFromNet(uint16_t net) {
    uint8_t bytes[2];
    __builtin_memcpy(bytes, &net, 2);
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

// The online peer transport, bound by the online service once it exists. Until then the stand-in
// answers "not signed in": nothing is received and every send is refused with the transport's line.
struct net_online_transport_t {
    bool (*ready)();  // signed in and holding a lobby
    uint32_t (*receive)(int which, netadr_t *from, sizebuf_t *msg);
    void (*send)(int which, uint32_t length, const void *data, const netadr_t *to);
    bool (*platform_exists)();
    void (*shutdown)();
};
void NET_SetOnlineTransport(const net_online_transport_t *transport);  // null restores the stand-in

using net_packet_hook_t = void (*)(int which, uint32_t length, const void *data, netadr_t to);
void NET_SetPacketHook(net_packet_hook_t fn);

void NET_Init();
void NET_Shutdown();
void NET_Config(bool on);
void NET_ConfigSource(int which, bool on);
bool NET_OpenIP(int which);
bool NET_IsConfigured(int which);
int NET_UDPSocket(uint16_t port);
// The side's socket handle (-1 when closed) and its bound port, for tests and benchmarks.
int NET_Socket(int which);
uint16_t NET_LocalPort(int which);

uint32_t NET_GetPacket(int which, netadr_t *from, sizebuf_t *msg);
uint32_t NET_GetLoopPacket(int which, netadr_t *from, sizebuf_t *msg);
void NET_ClearLoopPackets(int which);
// Queues one packet on the ring this side sends into (the send half of NET_SendPacket's loopback).
bool NET_SendLoopPacket(int which, uint32_t length, const void *data);
void NET_FreeLoopPackets();  // frees and clears both rings
bool NET_SendPacket(int which, uint32_t length, const void *data, const netadr_t *to);

bool NET_StringToAdr(const char *text, int default_port, netadr_t *out);
const char *NET_AdrToString(const netadr_t *adr);
bool NET_CompareAdr(const netadr_t *a, const netadr_t *b);
