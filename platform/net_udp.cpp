// BSD sockets behind the engine's UDP transport (the Winsock calls of the original platform):
// close for closesocket, fcntl for the non-blocking switch, errno for the error codes.
#include "platform/net_udp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Wraps IPv4 datagram sockets and address lookup in small calls that take a plain descriptor and
// keep no state between them. A socket is created, given its options and bound before packets
// flow. Failed socket calls leave their cause in errno, so it must be read before another system
// call replaces it. Peer addresses and ports stay in network order, so a received sender can be
// passed straight back to the send call.
int Sys_SocketError() { return errno; }

int Sys_UDPCreate() {
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    return sock < 0 ? SYS_INVALID_SOCKET : sock;
}

bool Sys_UDPSetBroadcast(int sock) {
    const int on = 1;
    return setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) == 0;
}

bool Sys_UDPSetBuffers(int sock, int bytes) {
    // The kernel caps both at rmem_max/wmem_max without an error.
    return setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes)) == 0 &&
           setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes)) == 0;
}

bool Sys_UDPBind(int sock, uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    return bind(sock, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) == 0;
}

bool Sys_UDPSetNonBlocking(int sock) {
    // The current flags are read first so that adding O_NONBLOCK does not drop the others.
    const int flags = fcntl(sock, F_GETFL, 0);
    return flags >= 0 && fcntl(sock, F_SETFL, flags | O_NONBLOCK) == 0;
}

void Sys_UDPClose(int sock) {
    if (sock != SYS_INVALID_SOCKET)
        close(sock);
}

// After a bind to port 0, this tells which port the system chose.
uint16_t Sys_UDPLocalPort(int sock) {
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    if (getsockname(sock, reinterpret_cast<sockaddr *>(&addr), &len) != 0 || addr.sin_family != AF_INET)
        return 0;
    return ntohs(addr.sin_port);
}

sys_recv_t Sys_UDPRecv(int sock, void *buf, uint32_t max, uint32_t *length, uint8_t ip[4], uint16_t *port) {
    sockaddr_in from{};
    socklen_t from_len = sizeof(from);
    ssize_t got;
    // A signal can interrupt the wait before a datagram arrives; that is retried, not reported as
    // an error.
    do {
        got = recvfrom(sock, buf, max, 0, reinterpret_cast<sockaddr *>(&from), &from_len);
    } while (got < 0 && errno == EINTR);
    // On failure length, ip and port stay untouched. An empty datagram gives 0 and still counts as
    // a packet.
    if (got < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? sys_recv_t::would_block : sys_recv_t::error;
    *length = static_cast<uint32_t>(got);
    memcpy(ip, &from.sin_addr.s_addr, 4);
    *port = from.sin_port;
    return sys_recv_t::packet;
}

bool Sys_UDPSend(int sock, const void *data, uint32_t length, const uint8_t ip[4], uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    memcpy(&to.sin_addr.s_addr, ip, 4);
    // No htons here, unlike in Sys_UDPBind: the port already is in network order.
    to.sin_port = port;
    ssize_t sent;
    do {
        sent = sendto(sock, data, length, 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to));
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(length);
}

bool Sys_ParseIPv4(const char *text, uint8_t ip[4]) {
    in_addr addr{};
    if (inet_pton(AF_INET, text, &addr) != 1)
        return false;
    memcpy(ip, &addr.s_addr, 4);
    return true;
}

bool Sys_ResolveIPv4(const char *host, uint8_t ip[4]) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type, the resolver may list the same address once for each type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *result = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &result) != 0 || !result)
        return false;
    bool found = false;
    for (const addrinfo *ai = result; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            memcpy(ip, &reinterpret_cast<const sockaddr_in *>(ai->ai_addr)->sin_addr.s_addr, 4);
            found = true;
            break;
        }
    }
    // The address has been copied into ip by now, so nothing points into the list.
    freeaddrinfo(result);
    return found;
}
