// Netchan: sequencing, acknowledgement, one reliable block in flight, fragments and reassembly.
//
// Over UDP (the only sequenced transport) every packet starts with two words: our sequence with
// the fragment bit (30) and the has-reliable bit (31), and the last sequence we accepted from the
// peer with our incoming reliable bit. Reliable data moves one block at a time: a block stays in
// reliable_copy until the peer's reliable bit shows it arrived, and is sent again only once the
// peer has acknowledged a newer packet without it (so it surely never arrived). Packets above 1400
// bytes go out as 1384-byte pieces with their offset and total; the receiver collects the pieces of
// one sequence in the channel and hands on the packet when the last one is in. Loopback and online
// peers deliver in order, so there the same contents go out without any header.
#include "common/netchan.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kSequenceMask = 0x3fffffff;
constexpr uint32_t kFragmentBit = 1u << 30;
constexpr uint32_t kReliableBit = 1u << 31;
constexpr uint32_t kAckMask = 0x7fffffff;

// One packet buffer per side, so the server frame on the worker thread and the client on the main
// thread never share one.
uint8_t buffers[2][MAX_MSGLEN];

void PutLong(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t GetLong(const uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

sizebuf_t *Netchan_Reliable(netchan_t *chan) {
    if (!chan->reliable.data)
        SZ_Init(&chan->reliable, chan->reliable_buf, sizeof(chan->reliable_buf));
    return &chan->reliable;
}

void Netchan_Reset(netchan_t *chan) {
    chan->reliable_length = 0;
    chan->outgoing_sequence = 0;
    chan->incoming_sequence = 0;
    chan->incoming_acknowledged = 0;
    chan->last_reliable_sequence = 0;
    chan->last_data_sequence = 0;
    chan->dropped = 0;
    chan->reliable_sequence = 0;
    chan->incoming_reliable_sequence = 0;
    chan->incoming_reliable_acknowledged = 0;
    chan->need_ack = 0;
    chan->fragment_sequence = 0;
    chan->fatal_error = 0;
    if (chan->reliable.data)
        SZ_Clear(&chan->reliable);
}

bool Netchan_IsSequenced(const netchan_t *chan) { return chan->remote_address.type == NA_IP; }

uint32_t Netchan_BuildPacket(netchan_t *chan, uint8_t *out, uint32_t maxlen) {
    const bool sequenced = Netchan_IsSequenced(chan);
    if (sequenced && maxlen < NETCHAN_HEADER)
        return 0;
    const uint32_t room = sequenced ? maxlen - NETCHAN_HEADER : maxlen;
    sizebuf_t *reliable = Netchan_Reliable(chan);
    if (chan->fatal_error)
        return 0;
    if (reliable->overflowed) {
        // A reliable message was lost: sending the rest would hand the peer a stream with a hole.
        fprintf(stderr, "Netchan_BuildPacket: reliable buffer overflowed for %s; closing the connection\n",
                NET_AdrToString(&chan->remote_address));
        chan->fatal_error = 1;
        SZ_Clear(reliable);
        SZ_Clear(&chan->message);
        return 0;
    }
    sizebuf_t *message = &chan->message;
    if (message->overflowed || message->cursize > room) {
        fprintf(stderr, "Netchan_BuildPacket: dropped %u-byte %s message to %s\n", message->cursize,
                message->overflowed ? "overflowed" : "oversized", NET_AdrToString(&chan->remote_address));
        SZ_Clear(message);
    }

    if (!sequenced) {
        uint32_t length = reliable->cursize;
        if (length > maxlen)
            return 0;  // cannot happen: the reliable buffer is far smaller than a packet
        memcpy(out, reliable->data, length);
        SZ_Clear(reliable);
        if (message->cursize <= maxlen - length) {
            memcpy(out + length, message->data, message->cursize);
            length += message->cursize;
            SZ_Clear(message);
        }
        return length;
    }

    bool send_reliable = false;
    if (chan->reliable_length > 0) {
        if (chan->incoming_acknowledged > chan->last_reliable_sequence &&
            chan->incoming_reliable_acknowledged != chan->reliable_sequence &&
            chan->reliable_length + message->cursize <= room)
            send_reliable = true;  // the peer saw a newer packet but not the block: send it again
    } else if (reliable->cursize > 0 && reliable->cursize + message->cursize <= room) {
        memcpy(chan->reliable_copy, reliable->data, reliable->cursize);
        chan->reliable_length = reliable->cursize;
        SZ_Clear(reliable);
        chan->reliable_sequence ^= 1;
        send_reliable = true;
    }
    if (!send_reliable && message->cursize == 0 && !chan->need_ack)
        return 0;

    chan->outgoing_sequence++;
    PutLong(out, (chan->outgoing_sequence & kSequenceMask) | (send_reliable ? kReliableBit : 0));
    PutLong(out + 4, (chan->incoming_sequence & kAckMask) |
                         (static_cast<uint32_t>(chan->incoming_reliable_sequence & 1) << 31));
    uint32_t length = NETCHAN_HEADER;
    if (send_reliable) {
        memcpy(out + length, chan->reliable_copy, chan->reliable_length);
        length += chan->reliable_length;
        chan->last_reliable_sequence = chan->outgoing_sequence;
    }
    if (message->cursize > 0) {
        memcpy(out + length, message->data, message->cursize);
        length += message->cursize;
        chan->last_data_sequence = chan->outgoing_sequence;
    }
    SZ_Clear(message);
    chan->need_ack = 0;
    return length;
}

uint32_t Netchan_SendDatagrams(int which, netchan_t *chan, const sizebuf_t *packet) {
    const netadr_t *to = &chan->remote_address;
    if (to->type != NA_IP || packet->cursize <= NETCHAN_MAX_DATAGRAM)
        return NET_SendPacket(which, packet->cursize, packet->data, to) ? packet->cursize : 0;

    const uint32_t body = packet->cursize - NETCHAN_HEADER;
    const uint8_t *data = packet->data + NETCHAN_HEADER;
    uint8_t piece[NETCHAN_FRAGMENT_HEADER + NETCHAN_FRAGMENT_DATA];
    PutLong(piece, GetLong(packet->data) | kFragmentBit);
    PutLong(piece + 4, GetLong(packet->data + 4));
    PutLong(piece + 12, body);
    uint32_t total = 0;
    for (uint32_t offset = 0; offset < body; offset += NETCHAN_FRAGMENT_DATA) {
        const uint32_t len = body - offset < NETCHAN_FRAGMENT_DATA ? body - offset : NETCHAN_FRAGMENT_DATA;
        PutLong(piece + 8, offset);
        memcpy(piece + NETCHAN_FRAGMENT_HEADER, data + offset, len);
        if (!NET_SendPacket(which, NETCHAN_FRAGMENT_HEADER + len, piece, to))
            return 0;
        total += NETCHAN_FRAGMENT_HEADER + len;
    }
    return total;
}

uint32_t Netchan_Transmit(int which, netchan_t *chan) {
    if (which < 0 || which > 1)
        return 0;
    uint8_t *buffer = buffers[which];
    uint32_t total = 0;
    for (;;) {
        const uint32_t length = Netchan_BuildPacket(chan, buffer, MAX_MSGLEN);
        if (length == 0)
            break;
        sizebuf_t packet;
        SZ_Init(&packet, buffer, MAX_MSGLEN);
        packet.cursize = length;
        const uint32_t sent = Netchan_SendDatagrams(which, chan, &packet);
        if (sent == 0) {
            fprintf(stderr, "Netchan_Transmit: packet %u to %s not sent\n", chan->outgoing_sequence,
                    NET_AdrToString(&chan->remote_address));
            if (chan->last_data_sequence == chan->outgoing_sequence)
                chan->last_data_sequence = 0;
            continue;
        }
        total += sent;
    }
    return total;
}

bool Netchan_Process(netchan_t *chan, sizebuf_t *msg) {
    // A bare header is the acknowledgement that need_ack sends back, so it is accepted; only
    // packets too short for a header are dropped.
    if (msg->cursize < NETCHAN_HEADER || msg->cursize > msg->maxsize)
        return false;
    msg->readcount = 0;
    const uint32_t word1 = static_cast<uint32_t>(MSG_ReadLong(msg));
    const uint32_t word2 = static_cast<uint32_t>(MSG_ReadLong(msg));
    const uint32_t sequence = word1 & kSequenceMask;
    const uint32_t acknowledged = word2 & kAckMask;
    const uint8_t peer_reliable = static_cast<uint8_t>(word2 >> 31);
    if (sequence <= chan->incoming_sequence || acknowledged > chan->outgoing_sequence)
        return false;

    if (word1 & kFragmentBit) {
        if (msg->cursize <= NETCHAN_FRAGMENT_HEADER || sequence < chan->fragment_sequence)
            return false;
        const uint32_t offset = static_cast<uint32_t>(MSG_ReadLong(msg));
        const uint32_t total = static_cast<uint32_t>(MSG_ReadLong(msg));
        if (sequence > chan->fragment_sequence) {
            chan->fragment_sequence = sequence;
            chan->fragment_length = total;
            chan->fragment_received = 0;
            memset(chan->fragment_mask, 0, sizeof(chan->fragment_mask));
        }
        const uint32_t piece = msg->cursize - NETCHAN_FRAGMENT_HEADER;
        const bool malformed = total > MAX_MSGLEN || total != chan->fragment_length ||
                               msg->maxsize < NETCHAN_HEADER || total > msg->maxsize - NETCHAN_HEADER ||
                               offset % NETCHAN_FRAGMENT_DATA != 0 || offset >= total ||
                               piece != (total - offset < NETCHAN_FRAGMENT_DATA ? total - offset
                                                                                 : NETCHAN_FRAGMENT_DATA);
        if (malformed) {
            fprintf(stderr, "Netchan_Process: malformed fragment of packet %u\n", sequence);
            return false;
        }
        const uint32_t index = offset / NETCHAN_FRAGMENT_DATA;
        const uint32_t bit = 1u << (index % 32);
        if (chan->fragment_mask[index / 32] & bit)
            return false;  // a duplicate piece
        memcpy(chan->fragment_buf + offset, msg->data + NETCHAN_FRAGMENT_HEADER, piece);
        chan->fragment_mask[index / 32] |= bit;
        chan->fragment_received += piece;
        if (chan->fragment_received < total)
            return false;
        memcpy(msg->data + NETCHAN_HEADER, chan->fragment_buf, total);
        msg->cursize = total + NETCHAN_HEADER;
        msg->readcount = NETCHAN_HEADER;
    }

    chan->dropped = sequence - chan->incoming_sequence - 1;
    if (chan->reliable_length > 0 && peer_reliable == chan->reliable_sequence)
        chan->reliable_length = 0;  // the block in flight arrived
    chan->incoming_sequence = sequence;
    if (acknowledged > chan->incoming_acknowledged)
        chan->incoming_acknowledged = acknowledged;
    chan->incoming_reliable_acknowledged = peer_reliable;
    if (word1 & kReliableBit)
        chan->incoming_reliable_sequence ^= 1;
    chan->need_ack = msg->cursize > NETCHAN_HEADER;
    return true;
}

void Netchan_OutOfBand(int which, const netadr_t *to, uint32_t length, const void *data) {
    if (length > NETCHAN_OOB_MAX)
        return;
    uint8_t *packet = static_cast<uint8_t *>(malloc(4 + static_cast<size_t>(length)));
    if (!packet)
        return;
    PutLong(packet, 0xffffffffu);
    if (length)
        memcpy(packet + 4, data, length);
    NET_SendPacket(which, 4 + length, packet, to);
    free(packet);
}

void Netchan_OutOfBandPrint(int which, const netadr_t *to, const char *fmt, ...) {
    char *text = static_cast<char *>(malloc(NETCHAN_OOB_MAX));
    if (!text) {
        fprintf(stderr, "Netchan_OutOfBandPrint: out of memory\n");
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    const int len = vsnprintf(text, NETCHAN_OOB_MAX, fmt, ap);  // at most 262139 characters and a NUL
    va_end(ap);
    if (len >= 0) {
        const uint32_t kept = static_cast<uint32_t>(len) < NETCHAN_OOB_MAX - 1 ? static_cast<uint32_t>(len)
                                                                               : NETCHAN_OOB_MAX - 1;
        Netchan_OutOfBand(which, to, kept, text);
    }
    free(text);
}
