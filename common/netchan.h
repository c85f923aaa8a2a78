// Netchan: one connection's channel with an unreliable message and a reliable stream, plus the
// out-of-band packets that travel outside any channel.
#pragma once

#include <cstdint>

#include "common/msg.h"
#include "common/net.h"

inline constexpr uint32_t NETCHAN_RELIABLE_SIZE = 16384;
inline constexpr uint32_t NETCHAN_MAX_DATAGRAM = 1400;       // larger sequenced packets are cut
inline constexpr uint32_t NETCHAN_FRAGMENT_DATA = 1384;      // body bytes per fragment
inline constexpr uint32_t NETCHAN_FRAGMENT_HEADER = 16;
inline constexpr uint32_t NETCHAN_HEADER = 8;
inline constexpr uint32_t NETCHAN_OOB_MAX = MAX_MSGLEN - 4;  // out-of-band payload limit
inline constexpr uint32_t NETCHAN_FRAGMENT_MASK_WORDS = 6;   // 192 pieces of 1384 bytes

struct netchan_t {
    netadr_t remote_address;
    sizebuf_t message;  // goes out once, in the next packet, after any reliable data
    uint8_t message_buf[MAX_MSGLEN];
    sizebuf_t reliable;  // set up on first use by Netchan_Reliable
    uint8_t reliable_buf[NETCHAN_RELIABLE_SIZE];
    uint8_t reliable_copy[NETCHAN_RELIABLE_SIZE];  // the block in flight
    uint32_t reliable_length;
    uint32_t outgoing_sequence;
    uint32_t incoming_sequence;
    uint32_t incoming_acknowledged;
    uint32_t last_reliable_sequence;
    uint32_t last_data_sequence;
    uint32_t dropped;
    uint8_t reliable_sequence;
    uint8_t incoming_reliable_sequence;
    uint8_t incoming_reliable_acknowledged;
    uint8_t need_ack;
    uint32_t fragment_sequence;
    uint32_t fragment_length;
    uint32_t fragment_received;
    uint32_t fragment_mask[NETCHAN_FRAGMENT_MASK_WORDS];
    uint8_t fragment_buf[MAX_MSGLEN];
    // Set when a reliable message was lost to an overflow of the reliable buffer: the stream can no
    // longer be delivered whole, nothing more is sent, and the owner must end the connection.
    uint8_t fatal_error;
};

sizebuf_t *Netchan_Reliable(netchan_t *chan);
void Netchan_Reset(netchan_t *chan);
bool Netchan_IsSequenced(const netchan_t *chan);
uint32_t Netchan_BuildPacket(netchan_t *chan, uint8_t *out, uint32_t maxlen);
uint32_t Netchan_SendDatagrams(int which, netchan_t *chan, const sizebuf_t *packet);
uint32_t Netchan_Transmit(int which, netchan_t *chan);
bool Netchan_Process(netchan_t *chan, sizebuf_t *msg);
void Netchan_OutOfBand(int which, const netadr_t *to, uint32_t length, const void *data);
void Netchan_OutOfBandPrint(int which, const netadr_t *to, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
