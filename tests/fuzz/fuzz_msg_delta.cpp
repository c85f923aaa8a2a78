// Arbitrary bytes read as entity, player-state and interface-frame deltas and as input records,
// then written again: no read may pass the message's end and no text may be freed twice.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "common/msg_delta.h"

namespace {

uint8_t out_data[1 << 16];

// Works out which fields differ between base and record, then writes just that mask, so the
// encoder runs on values the decoder produced. The output is not compared with anything.
void Rewrite(const void *base, const void *record, const netfield_t *table, bool window) {
    sizebuf_t out;
    SZ_Init(&out, out_data, sizeof(out_data));
    MSG_WriteFields(&out, record, table, MSG_GetBits(base, record, table, window), window);
}

}  // namespace

// Runs the same bytes through four decoders in turn, rewinding readcount before each new pass. In
// the delta passes every decoded record becomes the base of the next, so odd values carry forward.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    sizebuf_t msg;
    SZ_Init(&msg, const_cast<uint8_t *>(data), static_cast<uint32_t>(size));
    // The buffer wraps the input in place, so its fill count is set by hand to make all the bytes
    // readable.
    msg.cursize = static_cast<uint32_t>(size);

    entity_state_t base{};
    while (msg.readcount < msg.cursize) {
        const uint32_t start = msg.readcount;
        uint32_t mask;
        const int number = MSG_ReadEntityBits(&msg, &mask);
        entity_state_t e = base;
        MSG_ReadDeltaEntity(&msg, &e, number, mask);
        Rewrite(&base, &e, entityStateFields, false);
        base = e;
        if (msg.readcount == start)
            break;  // a tail too short for a record header
    }

    msg.readcount = 0;
    player_state_t ps;
    // A base with a name already set means even the first delta starts from a state that holds
    // text.
    player_state_t::SetText(ps.name, "base");
    while (msg.readcount < msg.cursize) {
        const uint32_t start = msg.readcount;
        uint32_t mask;
        const int number = MSG_ReadPlayerBits(&msg, &mask);
        player_state_t next = ps;
        MSG_ReadDeltaPlayerState(&msg, &next, number, mask);
        sizebuf_t out;
        SZ_Init(&out, out_data, sizeof(out_data));
        MSG_WriteDeltaPlayerState(&out, &ps, &next);
        ps = next;
        if (msg.readcount == start)
            break;
    }

    // The frame bytes are decoded twice, once per layout, each time from a zeroed frame.
    for (bool window : {false, true}) {
        msg.readcount = 0;
        uiFrame_t frame{};
        while (msg.readcount < msg.cursize) {
            const uint32_t start = msg.readcount;
            uint32_t mask;
            const int number = MSG_ReadEntityBits(&msg, &mask);
            uiFrame_t next = frame;
            if (window) {
                // The window reader can refuse a record, which ends this pass before anything is
                // rewritten.
                if (!MSG_ReadDeltaUIWindowFrame(&msg, &next, number, mask))
                    break;
            } else {
                MSG_ReadDeltaUIFrame(&msg, &next, number, mask);
            }
            Rewrite(&frame, &next, uiFrameFields, window);
            frame = next;
            if (msg.readcount == start)
                break;
        }
    }

    msg.readcount = 0;
    client_input_t input;
    while (msg.readcount < msg.cursize) {
        const uint32_t before = msg.readcount;
        if (MSG_ReadInput(&msg, &input)) {
            sizebuf_t out;
            SZ_Init(&out, out_data, sizeof(out_data));
            MSG_WriteInput(&out, &input);
        }
        // A read that consumed nothing is stepped over by one byte, so the loop ends and later
        // offsets are tried as record starts.
        if (msg.readcount == before)
            msg.readcount++;
    }
    return 0;
}
