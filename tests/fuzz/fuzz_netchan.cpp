// Arbitrary datagrams into a sequenced channel's Netchan_Process and the out-of-band reader.
// The input is a list of datagrams, each a u16 length and its bytes; all go to one channel, so
// fragments of one sequence meet each other.
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/cmd.h"
#include "common/netchan.h"

namespace {

netchan_t chan;
uint8_t packet[MAX_MSGLEN];

// What a connectionless handler does with a datagram: the marker, one text line, its tokens.
void ReadOutOfBand(sizebuf_t *msg) {
    msg->readcount = 0;
    if (MSG_ReadLong(msg) != -1)
        return;
    char line[256];
    MSG_ReadStringN(msg, line, sizeof(line));
    Cmd_TokenizeString(line);
    for (int i = 0; i < Cmd_Argc(); i++)
        (void)Cmd_Argv(i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    memset(&chan, 0, sizeof(chan));
    chan.remote_address.type = NA_IP;
    SZ_Init(&chan.message, chan.message_buf, sizeof(chan.message_buf));
    Netchan_Reset(&chan);
    chan.outgoing_sequence = 1000;  // so that acknowledgements in the input are believable
    size_t at = 0;
    while (at + 2 <= size) {
        size_t len = data[at] | data[at + 1] << 8;
        at += 2;
        if (len > size - at)
            len = size - at;
        // Varying receive buffers, from barely a header to a whole message.
        const uint32_t maxsize = len < 64 ? 64 : static_cast<uint32_t>(len) + data[at - 1] * 64u;
        sizebuf_t msg;
        SZ_Init(&msg, packet, maxsize < MAX_MSGLEN ? maxsize : MAX_MSGLEN);
        memcpy(packet, data + at, len < msg.maxsize ? len : msg.maxsize);
        msg.cursize = static_cast<uint32_t>(len < msg.maxsize ? len : msg.maxsize);
        at += len;
        ReadOutOfBand(&msg);
        msg.readcount = 0;
        if (Netchan_Process(&chan, &msg)) {
            if (msg.readcount > msg.cursize || msg.cursize > msg.maxsize)
                __builtin_trap();
            while (msg.readcount < msg.cursize)
                MSG_ReadByte(&msg);
        }
    }
    return 0;
}
