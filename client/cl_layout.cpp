// Interface layouts and client windows as the server sends them: each payload is validated whole
// before anything is stored, then kept exactly as received behind its length.
#include "client/cl_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/cl_services.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/msg_delta.h"

namespace {

// Both parsers walk delta records up to a terminator, using the decoded values only for checks,
// and then copy the raw bytes behind a 4-byte length. A layout needs one pass and replaces its
// layer's buffer. A window needs two, because the string table its records point into comes after
// them. On malformed input the message is moved to its end, so that nothing later is read from a
// wrong position, and false is returned.
constexpr uint32_t kTerminator = 6;  // u32 0 and i16 0
// Must agree with the shift by 10 in CL_ParseLayout: layer 3 owns ids 3072 to 4095, with bit 63
// set on top.
constexpr uint32_t kCameraIdsPerLayer = 1024;

// A record's payload: a length byte and that many bytes, all inside the message.
bool SkipRecordPayload(sizebuf_t *msg) {
    if (CL_Remaining(msg) < 1)
        return false;
    const uint32_t n = static_cast<uint32_t>(MSG_ReadByte(msg));
    if (CL_Remaining(msg) < n)
        return false;
    msg->readcount += n;
    return true;
}

// {u32 length, bytes}; MemAlloc so that the window's owner may free it like any module buffer.
uint8_t *StoredCopy(const uint8_t *bytes, uint32_t length, bool module_heap) {
    // The allocator must match whoever frees the buffer: layers are released with free here,
    // windows by their owner. Ten payload bytes take 14.
    uint8_t *buffer = static_cast<uint8_t *>(module_heap ? MemAlloc(static_cast<int>(length + 4))
                                                         : malloc(static_cast<size_t>(length) + 4));
    if (!buffer)
        return nullptr;
    memcpy(buffer, &length, 4);
    memcpy(buffer + 4, bytes, length);
    return buffer;
}

bool OffsetInTable(const char *slot, const uint8_t *table, uint32_t size) {
    // Offset 0 needs no search, since CL_ParseWindow requires the table's first byte to be zero,
    // making it the empty string.
    const uint32_t offset = UI_WindowOffset(slot);
    // The string must also end inside the table. With size 5, offset 3 needs a zero in bytes 3 or
    // 4, and offset 5 is refused.
    return offset == 0 || (offset < size && memchr(table + offset, 0, size - offset) != nullptr);
}

// One pass over a window's records up to its terminator; with a table, also its string offsets.
bool WindowRecords(sizebuf_t *msg, const uint8_t *table, uint32_t table_size) {
    for (;;) {
        // Tested before each record, so a list that stops without a terminator fails instead of
        // reading on.
        if (CL_Remaining(msg) < kTerminator)
            return false;
        uint32_t bits = 0;
        const int number = MSG_ReadEntityBits(msg, &bits);
        // Both must be zero to end the list; number 0 with some bits set is an ordinary record.
        if (bits == 0 && number == 0)
            return true;
        uiFrame_t frame{};
        if (!MSG_ReadDeltaUIWindowFrame(msg, &frame, number, bits) || !SkipRecordPayload(msg))
            return false;
        if (table && !(OffsetInTable(frame.text, table, table_size) && OffsetInTable(frame.tooltip, table, table_size) &&
                       OffsetInTable(frame.onclick, table, table_size)))
            return false;
    }
}

}  // namespace

bool CL_ParseLayout(sizebuf_t *msg) {
    const uint32_t layer = CL_Remaining(msg) >= 1 ? static_cast<uint32_t>(MSG_ReadByte(msg)) : 0;
    if (layer >= MAX_LAYERS) {
        fprintf(stderr, "CL_ParseLayout: bad layer %u\n", layer);
        msg->readcount = msg->cursize;
        return false;
    }
    const int debug = Cvar_Integer("ui_layout_debug", 0);
    const uint32_t uiflags = static_cast<uint32_t>(cl.frame.ps.uiflags);
    const uint32_t hidden = (uiflags >> layer) & 1;
    if (debug)
        fprintf(stderr, "UI_LAYOUT_DEBUG begin layer=%u packet_read=%u packet_size=%u uiflags=0x%08x hidden=%u\n", layer,
                msg->readcount, msg->cursize, uiflags, hidden);
    // The old layer goes before the new payload is checked, so a malformed layout leaves the layer
    // empty.
    free(cl.layer_buffers[layer]);
    cl.layer_buffers[layer] = nullptr;
    CL_ClearLayer(static_cast<int>(layer));

    const uint32_t start = msg->readcount;
    int records = 0;
    bool ok = CL_Remaining(msg) >= kTerminator;
    while (ok) {
        uint32_t bits = 0;
        const int number = MSG_ReadEntityBits(msg, &bits);
        if (bits == 0 && number == 0)
            break;
        uiFrame_t frame{};
        MSG_ReadDeltaUIFrame(msg, &frame, number, bits);
        // Room for a terminator is required after every record, which guards the next turn's read
        // of bits and number.
        ok = SkipRecordPayload(msg) && CL_Remaining(msg) >= kTerminator;
        ++records;
    }
    if (!ok) {
        fprintf(stderr, "CL_ParseLayout: malformed layer %u\n", layer);
        msg->readcount = msg->cursize;
        return false;
    }
    // A lone terminator is the valid way to clear a layer. The camera ids reserved for that layer
    // are released with it.
    if (records == 0) {
        if (cl_renderer_ready && re.R_ReleaseCamera)
            for (uint32_t i = 0; i < kCameraIdsPerLayer; ++i)
                re.R_ReleaseCamera(static_cast<uint64_t>(layer) << 10 | i | 1ull << 63);
        if (debug)
            fprintf(stderr, "UI_LAYOUT_DEBUG clear layer=%u\n", layer);
        return true;
    }
    // Counts the records and the terminator but not the layer byte: start 1 and a final position
    // of 41 give 40.
    const uint32_t length = msg->readcount - start;
    cl.layer_buffers[layer] = StoredCopy(msg->data + start, length, false);
    // If the allocation failed the layer stays empty, yet true is returned because the message was
    // well formed and fully read.
    if (cl.layer_buffers[layer])
        CL_StoreLayer(static_cast<int>(layer), cl.layer_buffers[layer]);
    if (debug)
        fprintf(stderr, "UI_LAYOUT_DEBUG stored layer=%u payload=%u uiflags=0x%08x hidden=%u\n", layer, length, uiflags,
                hidden);
    return true;
}

bool CL_ParseWindow(sizebuf_t *msg) {
    const bool has_operation = CL_Remaining(msg) >= 1;
    const int operation = MSG_ReadByte(msg);
    const uint32_t id = static_cast<uint32_t>(MSG_ReadLong(msg));
    bool ok = has_operation;
    // A close carries just the operation and the id, so nothing more may be read for it.
    if (ok && operation == 1) {
        CL_WindowClose(id);
        return true;
    }
    if (ok && operation != 0) {
        fprintf(stderr, "CL_ParseWindow: bad operation %u\n", static_cast<unsigned>(operation));
        msg->readcount = msg->cursize;
        return false;
    }
    const uint32_t window_class = static_cast<uint32_t>(MSG_ReadLong(msg));
    const uint32_t flags = static_cast<uint32_t>(MSG_ReadLong(msg));
    const uint32_t first = msg->readcount;
    uint32_t table_at = 0, table_size = 0;
    // This pass finds where the records end and thus where the table begins; string offsets cannot
    // be checked yet.
    ok = ok && WindowRecords(msg, nullptr, 0);
    const uint32_t terminator_end = msg->readcount;
    if (ok) {
        ok = CL_Remaining(msg) >= 4;
        table_size = static_cast<uint32_t>(MSG_ReadLong(msg));
        table_at = msg->readcount;
        // The size must be tested before the first byte is touched: at least 1, and no more than
        // what remains.
        ok = ok && table_size >= 1 && table_size <= CL_Remaining(msg) && msg->data[table_at] == 0;
    }
    if (ok) {
        // The second pass rereads the same records with the table at hand and must stop at the
        // same terminator.
        msg->readcount = first;
        ok = WindowRecords(msg, msg->data + table_at, table_size) && msg->readcount == terminator_end;
    }
    if (!ok) {
        fprintf(stderr, "CL_ParseWindow: malformed window %u\n", id);
        msg->readcount = msg->cursize;
        return false;
    }
    const uint32_t end = table_at + table_size;
    // The copy spans records, terminator, table size and table: 30 bytes of records with
    // terminator and a 12-byte table make 46. Ownership passes to CL_WindowOpen.
    uint8_t *buffer = StoredCopy(msg->data + first, end - first, true);
    // The second pass stopped at the terminator, so the table still has to be stepped over.
    msg->readcount = end;
    if (buffer)
        CL_WindowOpen(id, window_class, flags, buffer);
    return true;
}
