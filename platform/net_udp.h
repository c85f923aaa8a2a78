// BSD sockets for the engine's UDP transport: IPv4 datagram sockets, their options, and the
// host-name lookup. Each call reports failure with the system's error code; messages are the caller's.
#pragma once

#include <cstdint>

inline constexpr int SYS_INVALID_SOCKET = -1;

// The error code of the last failed socket call on this thread.
int Sys_SocketError();

int Sys_UDPCreate();  // SYS_INVALID_SOCKET on failure
bool Sys_UDPSetBroadcast(int sock);
bool Sys_UDPSetBuffers(int sock, int bytes);
bool Sys_UDPBind(int sock, uint16_t port);  // 0.0.0.0 and port in host order; 0 for any free port
bool Sys_UDPSetNonBlocking(int sock);
void Sys_UDPClose(int sock);
uint16_t Sys_UDPLocalPort(int sock);  // host order; 0 when unknown

enum class sys_recv_t { packet, would_block, error };

// One datagram of at most max bytes into buf; the sender's address (network order) and port
// (network order) on success.
sys_recv_t Sys_UDPRecv(int sock, void *buf, uint32_t max, uint32_t *length, uint8_t ip[4], uint16_t *port);
bool Sys_UDPSend(int sock, const void *data, uint32_t length, const uint8_t ip[4], uint16_t port);

// A dotted IPv4 address, or the first IPv4 address the system's resolver gives for a host name.
bool Sys_ParseIPv4(const char *text, uint8_t ip[4]);
bool Sys_ResolveIPv4(const char *host, uint8_t ip[4]);
