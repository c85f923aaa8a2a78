// The packet layer: socket set-up and shutdown, where a received packet is looked for (loopback,
// then online peers, then UDP) and where a sent packet goes (by the address type).
#include "common/net.h"

#include <cstdio>
#include <cstring>

#include "common/cvar.h"
#include "platform/net_udp.h"

namespace {

// Routes packets for two sides, each with its own UDP socket handle, where SYS_INVALID_SOCKET
// means closed. Sockets are opened on request through NET_OpenIP and closed through CloseSocket,
// and both do nothing when the socket is already in the wanted state. NET_GetPacket polls the
// sources in a fixed order and returns at most one packet, while NET_SendPacket picks a single
// route from the address type unless a hook takes the packet first. The online table and the hook
// are shared by both sides and have no lock here.
int udp_sockets[2] = {SYS_INVALID_SOCKET, SYS_INVALID_SOCKET};
bool winsock_initialized = false;  // kept for the shutdown order; BSD sockets need no start-up
net_packet_hook_t net_packet_hook = nullptr;

const char *SideName(int which) { return which == NS_SERVER ? "server" : "client"; }

bool StandInReady() { return false; }
uint32_t StandInReceive(int, netadr_t *, sizebuf_t *) { return 0; }
void StandInSend(int, uint32_t, const void *, const netadr_t *) {
    fprintf(stderr, "EOS rejected packet for inactive peer or invalid size\n");
}
bool StandInPlatform() { return false; }
void StandInShutdown() {}

// Every entry is filled, so callers go through the table without testing for null.
constexpr net_online_transport_t kNotSignedIn = {StandInReady, StandInReceive, StandInSend, StandInPlatform,
                                                 StandInShutdown};
net_online_transport_t online = kNotSignedIn;

void CloseSocket(int which) {
    if (udp_sockets[which] == SYS_INVALID_SOCKET)
        return;
    fprintf(stderr, "NET_Config: closing %s UDP socket\n", SideName(which));
    Sys_UDPClose(udp_sockets[which]);
    udp_sockets[which] = SYS_INVALID_SOCKET;
}

// Returns 0 both when nothing is waiting and when a datagram was read but discarded. On success
// the length is returned and msg is set up for reading from its start.
uint32_t GetUDPPacket(int which, netadr_t *from, sizebuf_t *msg) {
    const int sock = udp_sockets[which];
    if (sock == SYS_INVALID_SOCKET)
        return 0;
    uint32_t length = 0;
    uint8_t ip[4];
    uint16_t port = 0;
    // Straight into the caller's buffer: no copy.
    switch (Sys_UDPRecv(sock, msg->data, msg->maxsize, &length, ip, &port)) {
    case sys_recv_t::would_block:
        return 0;
    case sys_recv_t::error:
        fprintf(stderr, "NET_GetUDPPacket: recvfrom failed: %d\n", Sys_SocketError());
        return 0;
    case sys_recv_t::packet:
        break;
    }
    // A datagram that fills the whole buffer cannot be told from one cut short to fit, so it is
    // dropped. The largest accepted packet is therefore maxsize - 1 bytes.
    if (length == msg->maxsize) {
        fprintf(stderr, "NET_GetUDPPacket: oversize packet from UDP socket\n");
        return 0;
    }
    if (length == 0)
        return 0;
    msg->cursize = length;
    msg->readcount = 0;
    if (from) {
        memset(from, 0, sizeof(*from));
        from->type = NA_IP;
        memcpy(from->ip, ip, 4);
        from->port = port;
    }
    return length;
}

bool SendUDPPacket(int which, uint32_t length, const void *data, const netadr_t *to) {
    const int sock = udp_sockets[which];
    if (sock == SYS_INVALID_SOCKET) {
        fprintf(stderr, "NET_SendUDPPacket: %s socket is closed, dropping packet to %s\n", SideName(which),
                NET_AdrToString(to));
        return false;
    }
    if (length == 0 || length > MAX_MSGLEN) {
        fprintf(stderr, "NET_SendUDPPacket: bad packet length %d\n", static_cast<int>(length));
        return false;
    }
    static constexpr uint8_t kBroadcast[4] = {255, 255, 255, 255};
    // For a broadcast the address's own ip field is ignored, but its port is still used.
    const uint8_t *ip = to->type == NA_BROADCAST ? kBroadcast : to->ip;
    if (!Sys_UDPSend(sock, data, length, ip, to->port)) {
        fprintf(stderr, "NET_SendUDPPacket: sendto %s failed: %d\n", NET_AdrToString(to), Sys_SocketError());
        return false;
    }
    return true;
}

}  // namespace

void NET_SetOnlineTransport(const net_online_transport_t *transport) {
    // The table is copied, so the caller's struct need not outlive this call, and later changes to
    // it have no effect until it is set again.
    online = transport ? *transport : kNotSignedIn;
}

void NET_SetPacketHook(net_packet_hook_t fn) { net_packet_hook = fn; }

void NET_Init() {
    winsock_initialized = true;
    NET_FreeLoopPackets();
}

void NET_Shutdown() {
    // The online service is stopped while the sockets are still open, and only if its platform was
    // created.
    if (online.platform_exists())
        online.shutdown();
    CloseSocket(NS_CLIENT);
    CloseSocket(NS_SERVER);
    NET_FreeLoopPackets();
    winsock_initialized = false;
}

void NET_Config(bool on) {
    if (on) {
        // The two sides are independent: a server port that fails to bind does not keep the client
        // socket from opening.
        NET_OpenIP(NS_SERVER);
        NET_OpenIP(NS_CLIENT);
    } else {
        CloseSocket(NS_CLIENT);
        CloseSocket(NS_SERVER);
    }
}

void NET_ConfigSource(int which, bool on) {
    if (which < 0 || which > 1)
        return;
    if (on)
        NET_OpenIP(which);
    else
        CloseSocket(which);
}

// Returns true at once if the side is already open, so a changed game_port takes effect only after
// the socket has been closed and opened again.
bool NET_OpenIP(int which) {
    if (which < 0 || which > 1)
        return false;
    if (udp_sockets[which] != SYS_INVALID_SOCKET)
        return true;
    // Port 0 asks the system for any free port, which is what the client side binds to;
    // NET_LocalPort tells which one it got.
    uint16_t port = 0;
    if (which == NS_SERVER) {
        const int wanted = Cvar_Integer("game_port", PORT_SERVER);
        port = PORT_SERVER;
        if (wanted < 1 || wanted > 65535)
            fprintf(stderr, "Invalid game_port %d, using default %u\n", wanted, static_cast<unsigned>(PORT_SERVER));
        else
            port = static_cast<uint16_t>(wanted);
        fprintf(stderr, "NET_OpenIP: opening server socket on UDP port %u\n", static_cast<unsigned>(port));
    } else {
        fprintf(stderr, "NET_OpenIP: opening client socket on ephemeral UDP port\n");
    }
    // A failure stores SYS_INVALID_SOCKET, so the side still counts as closed and a later call
    // tries again.
    udp_sockets[which] = NET_UDPSocket(port);
    return udp_sockets[which] != SYS_INVALID_SOCKET;
}

bool NET_IsConfigured(int which) {
    return which >= 0 && which <= 1 && udp_sockets[which] != SYS_INVALID_SOCKET;
}

int NET_Socket(int which) { return which >= 0 && which <= 1 ? udp_sockets[which] : SYS_INVALID_SOCKET; }

uint16_t NET_LocalPort(int which) {
    return NET_IsConfigured(which) ? Sys_UDPLocalPort(udp_sockets[which]) : 0;
}

// Returns a bound, non-blocking socket that the caller must close, or SYS_INVALID_SOCKET with
// nothing left open. Failing to set the buffer sizes is only reported, since the socket works with
// smaller ones.
int NET_UDPSocket(uint16_t port) {
    const int sock = Sys_UDPCreate();
    if (sock == SYS_INVALID_SOCKET) {
        fprintf(stderr, "NET_UDPSocket: socket creation failed: %d\n", Sys_SocketError());
        return SYS_INVALID_SOCKET;
    }
    Sys_UDPSetBroadcast(sock);
    if (!Sys_UDPSetBuffers(sock, NET_SOCKET_BUFFER))
        fprintf(stderr, "NET_UDPSocket: could not set %d-byte socket buffers: %d\n", NET_SOCKET_BUFFER,
                Sys_SocketError());
    if (!Sys_UDPBind(sock, port)) {
        fprintf(stderr, "NET_UDPSocket: bind failed on port %u: %d\n", static_cast<unsigned>(port),
                Sys_SocketError());
        Sys_UDPClose(sock);
        return SYS_INVALID_SOCKET;
    }
    // Required, not optional: NET_GetPacket polls, and a blocking socket would stall its caller
    // whenever no datagram was waiting.
    if (!Sys_UDPSetNonBlocking(sock)) {
        fprintf(stderr, "NET_UDPSocket: nonblocking mode failed: %d\n", Sys_SocketError());
        Sys_UDPClose(sock);
        return SYS_INVALID_SOCKET;
    }
    if (port)
        fprintf(stderr, "NET_UDPSocket: bound UDP 0.0.0.0:%u\n", static_cast<unsigned>(port));
    else
        fprintf(stderr, "NET_UDPSocket: bound ephemeral client UDP port\n");
    return sock;
}

// Callers repeat this until it returns 0 to drain a side. Queued loopback packets come out before
// any other source is looked at.
uint32_t NET_GetPacket(int which, netadr_t *from, sizebuf_t *msg) {
    if (which < 0 || which > 1)
        return 0;
    if (uint32_t length = NET_GetLoopPacket(which, from, msg))
        return length;
    if (online.ready()) {
        if (uint32_t length = online.receive(which, from, msg))
            return length;
    }
    return GetUDPPacket(which, from, msg);
}

bool NET_SendPacket(int which, uint32_t length, const void *data, const netadr_t *to) {
    if (which < 0 || which > 1 || !to)
        return false;
    // A hook replaces sending altogether: it sees packets of every address type, nothing reaches a
    // transport, and the caller is told the send succeeded.
    if (net_packet_hook) {
        net_packet_hook(which, length, data, *to);
        return true;
    }
    switch (to->type) {
    case NA_ONLINE:
        // The transport's send reports no result, so true here means handed over, not delivered.
        online.send(which, length, data, to);
        return true;
    case NA_LOOPBACK:
        // The sender's side number selects the ring. A client send (0) goes into ring 0, which the
        // server (1) reads as 1 ^ 1 = 0.
        return NET_SendLoopPacket(which, length, data);
    case NA_BROADCAST:
    case NA_IP:
        return SendUDPPacket(which, length, data, to);
    default:
        fprintf(stderr, "NET_SendPacket: no transport for address type %d\n", static_cast<int>(to->type));
        return false;
    }
}
