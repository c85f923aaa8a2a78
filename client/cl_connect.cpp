// Connecting to a server, the connect request and its resends, reading every packet that reaches
// the client, and the server's out-of-band replies ("client_connect", "client_reject", "info").
#include "client/client.h"
#include "client/cl_state.h"

#include <cstdio>
#include <cstring>

#include "client/cl_services.h"
#include "common/cmd.h"
#include "common/com_init.h"
#include "common/common.h"
#include "common/cvar.h"
#include "server/online.h"

#include <SDL.h>

// Takes a connection from the first request to the server's acceptance, and sorts all incoming
// packets. CL_ConnectRejoin resolves the address, resets the channel, picks an attempt number and
// sends the request. CL_ReadPackets drains the loopback ring and then the network into
// CL_PacketEvent, which sends packets marked -1 to CL_ConnectionlessPacket and the rest, once
// checked against the remote address type, to CL_ParseServerMessage. A matching client_connect
// clears the client state and raises cls.state to ca_connected; a matching client_reject
// disconnects. The address in cls.netchan and cl_connect_attempt decide which replies count.
rejoin_t cl_rejoin;
uint8_t cl_rejoin_waiting;
// Nonzero once an attempt has begun, because 0 in a reply means that it carried no challenge.
uint32_t cl_connect_attempt;

namespace {

constexpr int kNameMax = 79;          // characters of a player name in the userinfo
constexpr uint32_t kOobTextMax = 1023;  // text read from an out-of-band packet
constexpr uint32_t kPumpInterval = 15;  // ms between event pumps during a long load

// Shared by every read, so a nested CL_ReadPackets would overwrite the message being parsed;
// reading_packets prevents that.
uint8_t packet_buf[MAX_MSGLEN];
bool reading_packets;
bool pumped_once;
uint32_t last_pump;

// The player name as the server may take it: no key separators, no line breaks, no control bytes.
void CleanName(const char *name, char out[kNameMax + 1]) {
    int n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name ? name : ""); *p && n < kNameMax; ++p) {
        // Separators and line breaks turn into spaces while other control bytes vanish, so a\b, a
        // tab and c give "a bc". A name with nothing left becomes "Player".
        if (*p == '\\' || *p == '\r' || *p == '\n')
            out[n++] = ' ';
        else if (*p >= 32)
            out[n++] = static_cast<char>(*p);
    }
    out[n] = '\0';
    if (n == 0)
        snprintf(out, kNameMax + 1, "Player");
}

bool FromRemote(const netadr_t *from) { return NET_CompareAdr(from, &cls.netchan.remote_address); }

void CL_ClientConnect(const netadr_t *from, int protocol, uint32_t challenge) {
    if (protocol != QLM_PROTOCOL_VERSION) {
        fprintf(stderr, "CL_ConnectionlessPacket: server protocol %d does not match %d\n", protocol, QLM_PROTOCOL_VERSION);
        return;
    }
    if (cls.state == ca_disconnected) {
        // Only the local server may start a connection the client never asked for.
        if (from->type != NA_LOOPBACK)
            return;
        memset(&cls.netchan.remote_address, 0, sizeof(cls.netchan.remote_address));
    } else if (!FromRemote(from)) {
        return;
    }
    // A challenge must match the current attempt, so a late answer to an earlier request is
    // ignored. It also counts only while connecting, so a repeated answer cannot wipe a running
    // game.
    if (challenge != 0) {
        if (cls.state != ca_connecting || challenge != cl_connect_attempt)
            return;
    } else if (from->type == NA_IP && cls.state < ca_connected) {
        return;  // an IPv4 host always answers a fresh attempt with its challenge
    }
    // The old game's state goes first, then the world and begin flags, so nothing of the previous
    // map counts as loaded for the new one.
    CL_ClearState();
    cl_world_loaded = false;
    cl_begin_sent = false;
    cl_last_world[0] = '\0';
    // The state is only raised here: a client already further along keeps its state when the
    // server sends client_connect again.
    if (cls.state < ca_connected)
        cls.state = ca_connected;
    cl_last_packet_time = cl_realtime;
    CL_RejoinSignon();
}

// Only an answer to the attempt in progress ends it: the version, state, challenge and sender must
// all match.
void CL_ClientReject(const netadr_t *from, int protocol, uint32_t challenge, const char *text) {
    if (protocol != QLM_PROTOCOL_VERSION || cls.state != ca_connecting || challenge != cl_connect_attempt ||
        !FromRemote(from))
        return;
    // The reason is the text after the first line break, as the first line holds the protocol and
    // challenge. With no such text, the fixed sentence is shown.
    const char *lf = strchr(text, '\n');
    const char *reason = lf && lf[1] ? lf + 1 : "The host refused the connection.";
    Cvar_Set("cl_reject_reason", reason);
    CL_Disconnect(reason, true);
}

}  // namespace

// Control bytes become question marks one for one, so a line break inside an address cannot split
// a log line. The size includes the final NUL, and null text gives an empty string.
void CL_PrintableText(const char *text, char *out, int size) {
    if (!out || size <= 0)
        return;
    int n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text ? text : ""); *p && n < size - 1; ++p)
        out[n++] = (*p < 0x20 || *p == 0x7F) ? '?' : static_cast<char>(*p);
    out[n] = '\0';
}

// The userinfo of the attempt, presenting the ticket only when it goes with the request.
static void Userinfo(const char *name, bool with_ticket, char *buffer, int size) {
    if (!buffer || size <= 0)
        return;
    char clean[kNameMax + 1];
    // With a ticket, the name comes from the ticket and the name argument is ignored, so the
    // player returns under the name the ticket holds.
    if (with_ticket) {
        CleanName(cl_rejoin.name, clean);
        snprintf(buffer, static_cast<size_t>(size), "\\name\\%s\\game\\%s\\rejoin\\%s", clean, cl_rejoin.game,
                 cl_rejoin.token);
    } else {
        CleanName(name, clean);
        snprintf(buffer, static_cast<size_t>(size), "\\name\\%s", clean);
    }
}

// Includes the ticket whenever one is held, whatever the address; CL_SendConnectRequest asks
// CL_RejoinPresentedTo first.
void CL_RejoinUserinfo(const char *name, char *buffer, int size) {
    Userinfo(name, cl_rejoin.game[0] != 0, buffer, size);
}

// Only IPv4 requests carry the attempt number. Sending again without a new CL_ConnectRejoin
// repeats the same number, so an answer to either copy is accepted.
void CL_SendConnectRequest(const netadr_t *address) {
    char userinfo[512];
    Userinfo(Cvar_String("name", "Player"), CL_RejoinPresentedTo(address), userinfo, sizeof(userinfo));
    if (address->type == NA_IP)
        Netchan_OutOfBandPrint(NS_CLIENT, address, "connect %d %u\n%s", QLM_PROTOCOL_VERSION, cl_connect_attempt, userinfo);
    else
        Netchan_OutOfBandPrint(NS_CLIENT, address, "connect %d\n%s", QLM_PROTOCOL_VERSION, userinfo);
}

// The ticket is replaced or cleared even if the address then proves bad. The failure returns come
// before the channel and cls.state are touched, so an existing connection survives them.
void CL_ConnectRejoin(const char *address, uint16_t port, const rejoin_t *ticket) {
    if (ticket)
        cl_rejoin = *ticket;
    else
        memset(&cl_rejoin, 0, sizeof(cl_rejoin));
    cl_rejoin_waiting = 0;

    netadr_t adr;
    if (!address || !NET_StringToAdr(address, port ? port : PORT_SERVER, &adr)) {
        char printable[256];
        CL_PrintableText(address, printable, sizeof(printable));
        fprintf(stderr, "CL_Connect: bad server address \"%s\"\n", printable);
        return;
    }
    if (adr.type == NA_ONLINE) {
        if (!Online_Ready() || !Online_InLobby()) {
            fprintf(stderr, "CL_Connect: join an Internet room before connecting to its host\n");
            return;
        }
    } else if (adr.type == NA_BROADCAST || adr.type == NA_IP) {
        if (!NET_IsConfigured(NS_CLIENT) && !NET_OpenIP(NS_CLIENT)) {
            fprintf(stderr, "CL_Connect: client UDP socket is closed, cannot connect\n");
            return;
        }
    }

    cls.netchan.remote_address = adr;
    // The message buffer is set up once and then only emptied for later connections.
    if (!cls.netchan.message.data)
        SZ_Init(&cls.netchan.message, cls.netchan.message_buf, sizeof(cls.netchan.message_buf));
    SZ_Clear(&cls.netchan.message);
    Netchan_Reset(&cls.netchan);  // a new connection: fresh sequences, no reliable text of the last one
    memset(cls.netchan.fragment_mask, 0, sizeof(cls.netchan.fragment_mask));
    cls.netchan.fragment_length = cls.netchan.fragment_received = 0;
    CL_ResetFrameHistory();
    Cbuf_CopyToDefer();

    cls.state = ca_connecting;
    cl_connect_started = cl_connect_retry = cl_realtime;
    // The low 32 bits of a fast counter tell one attempt from the next; 0 is moved to 1 because it
    // stands for no challenge.
    cl_connect_attempt = static_cast<uint32_t>(SDL_GetPerformanceCounter());
    if (cl_connect_attempt == 0)
        cl_connect_attempt = 1;

    CL_SendConnectRequest(&adr);
    if (adr.type == NA_LOOPBACK)
        fprintf(stderr, "CL_Connect: connecting to local server via loopback\n");
    else
        fprintf(stderr, "CL_Connect: %s %s\n", CL_RejoinPresentedTo(&adr) ? "rejoining the game at" : "connecting to", NET_AdrToString(&adr));
}

void CL_Connect(const char *address, uint16_t port) { CL_ConnectRejoin(address, port, nullptr); }

// Skips the 4 marker bytes, after map transfers have had first claim on the packet. At most 1023
// bytes are copied and ended with a NUL, since the parsing below needs a C string.
void CL_ConnectionlessPacket(const netadr_t *from, sizebuf_t *msg) {
    if (msg->cursize <= 4)
        return;
    if (CL_MapTransferPacket(from, msg))
        return;
    char text[kOobTextMax + 1];
    uint32_t length = msg->cursize - 4;
    if (length > kOobTextMax)
        length = kOobTextMax;
    memcpy(text, msg->data + 4, length);
    text[length] = '\0';

    char word[256] = "";
    int protocol = 0;
    unsigned challenge = 0;
    // Fields absent from the text keep their zeros, so a reply without a challenge reads as
    // challenge 0.
    sscanf(text, "%255s %d %u", word, &protocol, &challenge);

    if (strcmp(word, "info") == 0) {
        if (from->type != NA_IP)
            return;
        // The server's description starts after the first line break; without one an empty string
        // is passed on.
        const char *lf = strchr(text, '\n');
        CL_AddLANServer(from, lf ? lf + 1 : "");
    } else if (strcmp(word, "client_reject") == 0) {
        CL_ClientReject(from, protocol, challenge, text);
    } else if (strcmp(word, "client_connect") == 0) {
        CL_ClientConnect(from, protocol, challenge);
    }
}

void CL_PacketEvent(const netadr_t *from, sizebuf_t *msg) {
    const netadr_t *remote = &cls.netchan.remote_address;
    // Once the sender or the current connection is of the NA_ONLINE kind, only the connected host
    // gets through. That is why the NA_ONLINE case further down needs no check of its own.
    if ((from->type == NA_ONLINE || (cls.state != ca_disconnected && remote->type == NA_ONLINE)) &&
        !FromRemote(from)) {
        fprintf(stderr, "CL_ReadPackets: rejected packet outside the connected Internet host\n");
        return;
    }
    int32_t marker = 0;
    // The marker is four 0xFF bytes. It is copied out rather than read in place, as the data need
    // not be aligned; shorter packets leave it 0.
    if (msg->cursize >= 4)
        memcpy(&marker, msg->data, 4);
    if (msg->cursize >= 4 && marker == -1) {
        // A reply of the host keeps the connection alive; a stranger's packets do not.
        if (cls.state != ca_disconnected && FromRemote(from))
            cl_last_packet_time = cl_realtime;
        CL_ConnectionlessPacket(from, msg);
        return;
    }
    if (cls.state == ca_disconnected)
        return;
    msg->readcount = 0;
    switch (remote->type) {
    case NA_LOOPBACK:
        if (from->type != NA_LOOPBACK)
            return;  // only the ring carries the local server's messages
        break;
    case NA_IP:
        // Packets of 7 bytes or fewer, or ones Netchan_Process turns down, are dropped before the
        // time of the last packet is renewed, so they do not keep the connection alive.
        if (!FromRemote(from) || msg->cursize <= 7 || !Netchan_Process(&cls.netchan, msg))
            return;
        break;
    case NA_ONLINE:
        break;
    default:
        return;
    }
    cl_last_packet_time = cl_realtime;
    CL_ParseServerMessage(msg);
}

void CL_ReadPackets() {
    if (reading_packets)
        return;  // a load started by a message pumps here again: the buffer is still being parsed
    reading_packets = true;
    sizebuf_t msg;
    SZ_Init(&msg, packet_buf, sizeof(packet_buf));
    netadr_t from;
    // The loopback ring is emptied before the network is read, and its packets get the NA_LOOPBACK
    // type that the checks in CL_PacketEvent and CL_ClientConnect rely on.
    while (NET_GetLoopPacket(NS_CLIENT, &from, &msg)) {
        from.type = NA_LOOPBACK;
        CL_PacketEvent(&from, &msg);
    }
    while (NET_GetPacket(NS_CLIENT, &from, &msg))
        CL_PacketEvent(&from, &msg);
    reading_packets = false;
}

void CL_LoadingFrame() {
    if (!scr_initialized || Cvar_Integer("dedicated", 0) != 0)
        return;
    const uint32_t now = CL_Ticks();
    // The first call pumps at once, later ones only when more than 15 ms have passed. Packets are
    // still read on each call, except when the load itself began inside CL_ReadPackets, which then
    // returns at once.
    if (!pumped_once || now - last_pump > kPumpInterval) {
        pumped_once = true;
        last_pump = now;
        IN_PumpOnly();
    }
    CL_ReadPackets();
}
