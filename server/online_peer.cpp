// Online peer transport: engine packets between lobby members cut into fragments the platform
// delivers reliably and in order, reassembled per peer and channel; the server socket sends on
// channel 1 and reads channel 0, a client the opposite. Only lobby members count as peers.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/online_state.h"

namespace {
constexpr uint32_t kExpireMs = 10000;
constexpr uint32_t kAgeStepMs = 1000;  // at most per pump, so one long iteration expires nothing queued

// Low byte first whatever the machine, so both ends agree: 0x01020304 is sent as 04 03 02 01.
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t *p) {
    // Each byte is widened to unsigned before the shift, as a high top byte would otherwise run
    // into the sign bit of int.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

int our_role() { return online.hosting ? ONLINE_ROLE_SERVER : ONLINE_ROLE_CLIENT; }
bool ours(const sdk_user_t &local, const sdk_socket_t &socket) {
    return strcmp(local.id, online.local_user.id) == 0 && strcmp(socket.name, online.socket.name) == 0;
}
// The server socket reads channel 0 and sends on 1; a client's the other way round.
int receive_channel(int role) { return role == ONLINE_ROLE_SERVER ? 0 : 1; }
}  // namespace

// Works on an empty slot too, since free accepts null, and zeroes the received count and age.
void Online_ClearAssembly(online_assembly_t *slot) {
    free(slot->buffer);
    *slot = {};
}

// data is the start of the whole packet and offset picks the part to copy. A packet one byte
// longer than ONLINE_FRAGMENT_DATA makes two fragments, the second with one data byte. Returns the
// bytes written, or 0 for a bad size or offset.
uint32_t Online_WriteFragment(uint8_t *out, uint32_t id, uint32_t total, uint32_t offset, const void *data) {
    if (total < 1 || total > ONLINE_MAX_PACKET || offset >= total)
        return 0;
    const uint32_t n = total - offset < ONLINE_FRAGMENT_DATA ? total - offset : ONLINE_FRAGMENT_DATA;
    put32(out, id);
    put32(out + 4, total);
    put32(out + 8, offset);
    memcpy(out + ONLINE_FRAGMENT_HEADER, static_cast<const uint8_t *>(data) + offset, n);
    return ONLINE_FRAGMENT_HEADER + n;
}

// Returns -1 for a bad fragment, 0 while more are needed, and the packet's length once it is whole
// in msg. Any bad fragment also drops what the slot had gathered.
int Online_ReadFragment(online_assembly_t *slot, const uint8_t *fragment, uint32_t length, sizebuf_t *msg) {
    auto malformed = [slot] {
        Online_ClearAssembly(slot);
        return -1;
    };
    if (length <= ONLINE_FRAGMENT_HEADER || length > SDK_MAX_PACKET)
        return malformed();
    const uint32_t id = get32(fragment), total = get32(fragment + 4), offset = get32(fragment + 8);
    const uint32_t n = length - ONLINE_FRAGMENT_HEADER;
    // The data must be exactly as long as Online_WriteFragment would cut it at this offset, and
    // the total must fit msg, which is filled only at the end.
    if (total < 1 || total > ONLINE_MAX_PACKET || total > static_cast<uint32_t>(msg->maxsize) || offset >= total ||
        n != (total - offset < ONLINE_FRAGMENT_DATA ? total - offset : ONLINE_FRAGMENT_DATA))
        return malformed();
    // A first fragment always starts a new packet and discards an unfinished one in the slot.
    if (offset == 0) {
        Online_ClearAssembly(slot);
        slot->buffer = static_cast<uint8_t *>(malloc(total));
        if (!slot->buffer)
            return malformed();
        slot->id = id;
        slot->total = total;
    } else if (!slot->buffer || slot->id != id) {
        return malformed();
    }
    // Delivery is in order, so the next fragment must begin where the last ended. With the length
    // check above, this keeps the copy inside the buffer.
    if (slot->total != total || offset != slot->received)
        return malformed();
    memcpy(slot->buffer + offset, fragment + ONLINE_FRAGMENT_HEADER, n);
    // Age counts from the latest fragment, so a long packet that keeps arriving does not expire.
    slot->age = 0;
    slot->received += n;
    if (slot->received < total)
        return 0;
    memcpy(msg->data, slot->buffer, total);
    msg->cursize = total;
    msg->readcount = 0;
    Online_ClearAssembly(slot);
    return static_cast<int>(total);
}

void Online_AgePackets(int msec) {
    // A step of 4000 ms counts as 1000, so expiry takes at least ten calls without a new fragment;
    // zero or negative time adds nothing.
    const uint32_t step = msec <= 0 ? 0 : (static_cast<uint32_t>(msec) < kAgeStepMs ? msec : kAgeStepMs);
    for (uint32_t i = 0; i < online.num_peers; ++i) {
        for (online_assembly_t &slot : online.peers[i].slot) {
            if (!slot.buffer)
                continue;
            slot.age += step;
            if (slot.age >= kExpireMs) {
                fprintf(stderr, "EOS expired an incomplete engine packet\n");
                Online_ClearAssembly(&slot);
            }
        }
    }
}

// The host may deal with any other member, a client only with the lobby owner, and neither can act
// in the other's role.
online_peer_t *Online_Peer(const char *user, int role) {
    if (!online.lobby_id[0] || !user || !*user || strcmp(user, online.local_user.id) == 0)
        return nullptr;
    if (role == ONLINE_ROLE_SERVER && !online.hosting)
        return nullptr;
    if (role == ONLINE_ROLE_CLIENT && (online.hosting || strcmp(user, online.lobby_owner.id) != 0))
        return nullptr;
    return Online_FindPeer(user);
}

void Online_Send(int role, uint32_t length, const void *data, const netadr_t *to) {
    online_peer_t *peer = to && to->type == NA_ONLINE ? Online_Peer(to->id, role) : nullptr;
    if (!online.signed_in || !peer || peer->closed || length < 1 || length > ONLINE_MAX_PACKET || !data) {
        fprintf(stderr, "EOS rejected packet for inactive peer or invalid size\n");
        return;
    }
    // Packets are sent with automatic acceptance off, so the connection is accepted explicitly
    // first.
    int32_t r = OnlineSdk_P2PAcceptConnection(online.platform, &online.local_user, &peer->user, &online.socket);
    if (r != SDK_SUCCESS) {
        Online_StepFailed("request peer", r);
        return;
    }
    // All fragments of a packet share this id, which lets the receiver tell them from another
    // packet's.
    const uint32_t id = ++online.message_id;
    uint8_t fragment[SDK_MAX_PACKET];
    for (uint32_t offset = 0; offset < length; offset += ONLINE_FRAGMENT_DATA) {
        const uint32_t n = Online_WriteFragment(fragment, id, length, offset, data);
        sdk_packet_t packet{};
        packet.local = online.local_user;
        packet.remote = peer->user;
        packet.socket = online.socket;
        // The role's value is used directly as the channel number, so it must stay the opposite of
        // what receive_channel gives for that role.
        packet.channel = static_cast<uint8_t>(role);
        packet.data = fragment;
        packet.length = n;
        packet.allow_delayed = true;
        packet.reliability = SDK_RELIABLE_ORDERED;
        packet.disable_auto_accept = true;
        r = OnlineSdk_P2PSendPacket(online.platform, &packet);
        if (r != SDK_SUCCESS) {
            Online_StepFailed("send packet", r);
            // The rest of the packet is abandoned; the receiver's part is dropped by the next
            // first fragment or by ageing.
            return;
        }
    }
}

// Hands out one whole packet per call and 0 when there is none.
uint32_t Online_Receive(int role, netadr_t *from, sizebuf_t *msg) {
    if (!online.signed_in || !online.lobby_id[0] || !online.platform || !msg)
        return 0;
    const int channel = receive_channel(role);
    uint8_t fragment[SDK_MAX_PACKET];
    while (online.packet_budget[channel] > 0) {
        // Rejected and partial fragments use up the budget too, so a steady stream of them cannot
        // hold this loop.
        --online.packet_budget[channel];
        sdk_received_t info{};
        const int32_t r = OnlineSdk_P2PReceivePacket(online.platform, &online.local_user, SDK_MAX_PACKET, channel,
                                                     &info, fragment);
        if (r == SDK_NOT_FOUND)
            return 0;
        if (r != SDK_SUCCESS) {
            Online_StepFailed("receive packet", r);
            return 0;
        }
        online_peer_t *peer = Online_Peer(info.remote.id, role);
        if (!peer || peer->closed || strcmp(info.socket.name, online.socket.name) != 0 || info.channel != channel) {
            fprintf(stderr, "EOS rejected packet from inactive peer/socket/channel\n");
            continue;
        }
        const int n = Online_ReadFragment(&peer->slot[channel], fragment, info.length, msg);
        if (n < 0) {
            fprintf(stderr, "EOS rejected malformed packet fragment\n");
            continue;
        }
        if (n == 0)
            continue;
        const size_t id_length = strnlen(info.remote.id, sizeof(info.remote.id));
        // The id has to fit the address before it is copied; if not, the finished packet is
        // dropped.
        if (!from || id_length == 0 || id_length > NET_ONLINE_ID_DIGITS) {
            Online_StepFailed("serialize peer", SDK_NOT_FOUND);
            return 0;
        }
        *from = {};
        from->type = NA_ONLINE;
        memcpy(from->id, info.remote.id, id_length);
        return static_cast<uint32_t>(n);
    }
    return 0;
}

// Addresses of other kinds are not judged here. An online one counts as lost once its user is no
// longer a peer, so after Online_Leave all of them do.
bool Online_ConnectionLost(int role, const netadr_t *address) {
    if (!address || address->type != NA_ONLINE)
        return false;
    const online_peer_t *peer = Online_Peer(address->id, role);
    return !peer || peer->closed;
}

void Online_Request(void *, const sdk_peer_request_t *info) {
    if (!ours(info->local, info->socket))
        return;
    // A request can arrive before the notice that its sender has joined, so the members are read
    // again before it is judged.
    Online_UpdateMembers();
    if (!Online_Peer(info->remote.id, our_role())) {
        fprintf(stderr, "EOS rejected a P2P request from outside the active lobby\n");
        return;
    }
    const int32_t r = OnlineSdk_P2PAcceptConnection(online.platform, &online.local_user, &info->remote, &online.socket);
    if (r != SDK_SUCCESS)
        Online_StepFailed("accept peer", r);
}

void Online_ConnectionEstablished(void *, const sdk_peer_established_t *info) {
    if (!ours(info->local, info->socket))
        return;
    online_peer_t *peer = Online_Peer(info->remote.id, our_role());
    if (!peer)
        return;
    // A peer whose connection had closed can be sent to again from here on.
    peer->closed = 0;
    peer->network = info->network;
    if (!online.hosting)
        Online_SetStatus("Connected to the host (%s connection).",
                         info->network == SDK_NETWORK_RELAYED ? "relayed" : "direct");
    fprintf(stderr, "EOS peer connection %s: %s\n",
            info->connection == SDK_CONNECTION_RECONNECTION ? "reestablished" : "established",
            info->network == SDK_NETWORK_RELAYED ? "relay"
            : info->network == SDK_NETWORK_DIRECT ? "direct"
                                                  : "unknown network type");
}

void Online_ConnectionClosed(void *, const sdk_peer_closed_t *info) {
    // Connections we closed ourselves were already dealt with where they were closed.
    if (!ours(info->local, info->socket) || info->reason == SDK_CLOSED_BY_LOCAL_USER)
        return;
    online_peer_t *peer = Online_Peer(info->remote.id, our_role());
    if (!peer)
        return;
    fprintf(stderr, "EOS peer connection closed (reason %d)\n", info->reason);
    for (online_assembly_t &slot : peer->slot)
        Online_ClearAssembly(&slot);
    // On the host the entry stays while the user is a member, refusing traffic until the
    // connection is established again.
    peer->closed = 1;
    peer->network = 0;
    if (!online.hosting) {
        // Losing the host ends the game for a client. Online_Leave empties the peer list, so peer
        // must not be used after it.
        Online_Leave();
        Online_SetStatus("Connection to the Internet host has closed.");
    }
}
