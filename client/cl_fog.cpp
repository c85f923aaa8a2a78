// Fog of war (svc_fog) and the frame's terrain-mask chunk: both carry cells as run lengths or raw bits,
// checked whole before a cell is written so a bad update leaves the planes and generation as they were.
#include "client/cl_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/msg.h"

namespace {

constexpr uint64_t kMaxCells = 0x400000;  // fog and terrain mask alike
constexpr uint8_t kFogClearRows = 0x01;
constexpr uint8_t kFogVisible = 0x02;
constexpr uint8_t kFogExplored = 0x04;
constexpr uint8_t kFogValid = 0x08;
constexpr int kFogHeaderBytes = 11;
constexpr uint32_t kMaskHeaderBytes = 24;
constexpr uint8_t kRawBits = 2;

// Eight cells (one byte per cell, 0/1) of each bit pattern, least significant bit first.
struct bit_table_t {
    uint8_t cells[256][8];
    constexpr bit_table_t() : cells() {
        for (int v = 0; v < 256; ++v)
            for (int b = 0; b < 8; ++b)
                cells[v][b] = static_cast<uint8_t>((v >> b) & 1);
    }
};
constexpr bit_table_t kBits;

// True when the payload (encoding byte first) holds exactly `cells` cells.
bool CellsValid(const uint8_t *payload, uint32_t length, uint64_t cells) {
    if (length < 2)
        return false;
    const uint8_t encoding = payload[0];
    if (encoding == kRawBits)
        return length == (cells + 7) / 8 + 1;
    if (encoding > 1)
        return false;
    uint64_t sum = 0;
    for (uint32_t i = 1; i < length; ++i) {
        sum += payload[i];
        if (sum > cells)
            return false;
        if (sum == cells)
            return i == length - 1;  // nothing may follow the last run
    }
    return false;
}

// The 8 bits starting at bit `at` of `src` (nbytes long), low bit first.
inline uint8_t BitsAt(const uint8_t *src, uint32_t nbytes, uint64_t at) {
    const uint64_t byte = at >> 3;
    const unsigned shift = at & 7;
    unsigned v = src[byte] >> shift;
    if (shift && byte + 1 < nbytes)
        v |= static_cast<unsigned>(src[byte + 1]) << (8 - shift);
    return static_cast<uint8_t>(v);
}

// Writes count raw-bit cells from bit `at` into dst; with Track, answers whether a cell changed.
template <bool Track>
bool ExpandBits(const uint8_t *src, uint32_t nbytes, uint64_t at, uint8_t *dst, uint32_t count) {
    uint64_t changed = 0;
    uint32_t k = 0;
    const auto put = [&](uint32_t to, uint8_t bits) {
        uint64_t after;
        memcpy(&after, kBits.cells[bits], 8);
        if constexpr (Track) {
            uint64_t before;
            memcpy(&before, dst + to, 8);
            changed |= before ^ after;
        }
        memcpy(dst + to, &after, 8);
    };
    if ((at & 7) == 0) {  // byte-aligned: whole source bytes
        const uint8_t *bytes = src + (at >> 3);
        for (; k + 8 <= count; k += 8)
            put(k, *bytes++);
    } else {
        for (; k + 8 <= count; k += 8)
            put(k, BitsAt(src, nbytes, at + k));
    }
    if (k < count) {
        const uint8_t *cells = kBits.cells[BitsAt(src, nbytes, at + k)];
        for (; k < count; ++k, ++cells) {
            changed |= dst[k] ^ *cells;
            dst[k] = *cells;
        }
    }
    return changed != 0;
}

// Run-length payloads: the run writer gets each run; raw bits go through `bits`.
using bits_writer_t = void (*)(uint64_t start, const uint8_t *src, uint32_t nbytes, uint32_t count, void *context);

void UnpackCells(const uint8_t *payload, uint32_t length, uint64_t cells,
                 void (*run)(uint32_t, uint8_t, uint32_t, void *), bits_writer_t bits, void *context) {
    if (payload[0] == kRawBits) {
        bits(0, payload + 1, length - 1, static_cast<uint32_t>(cells), context);
        return;
    }
    uint8_t value = payload[0];
    uint32_t at = 0;
    for (uint32_t i = 1; i < length; ++i) {
        const uint8_t b = payload[i];
        if (b)
            run(at, value, b, context);
        at += b;
        if (b != 255)
            value ^= 1;
    }
}

// Fog: the decoded stream is the present layers one after the other, each width x rows cells.
struct fog_unpack_t {
    uint8_t *layers[2];
    uint32_t per_layer;
    uint32_t offset;  // first cell of the covered rows
};

void FogUnpackBits(uint64_t start, const uint8_t *src, uint32_t nbytes, uint32_t count, void *context) {
    auto *ctx = static_cast<fog_unpack_t *>(context);
    for (uint32_t layer = 0; count; ++layer) {
        const uint32_t n = count < ctx->per_layer ? count : ctx->per_layer;
        ExpandBits<false>(src, nbytes, start + static_cast<uint64_t>(layer) * ctx->per_layer,
                          ctx->layers[layer] + ctx->offset, n);
        count -= n;
    }
}

struct mask_unpack_t {
    uint8_t *cells;  // at the first covered row
    bool changed;
};

void MaskUnpackBits(uint64_t start, const uint8_t *src, uint32_t nbytes, uint32_t count, void *context) {
    auto *ctx = static_cast<mask_unpack_t *>(context);
    if (ExpandBits<true>(src, nbytes, start, ctx->cells + start, count))
        ctx->changed = true;
}

// Planes hold only 0 and 1, so the mask is visible x 0xFF or explored moved to bit 7: a branch-free
// loop, vectorised here even where the build's level would not.
__attribute__((optimize("tree-vectorize"))) void RecomputeMask(const uint8_t *__restrict visible,
                                                               const uint8_t *__restrict explored,
                                                               uint8_t *__restrict mask, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        mask[i] = static_cast<uint8_t>((0u - visible[i]) | (static_cast<unsigned>(explored[i]) << 7));
}

// True when a cell of the run differs from value (compared against a block of that value, so the
// library's vectorised memcmp does the work).
bool AnyDiffers(const uint8_t *cells, uint32_t count, uint8_t value) {
    static const struct blocks_t {
        uint8_t of[2][4096];
        blocks_t() {
            memset(of[0], 0, sizeof(of[0]));
            memset(of[1], 1, sizeof(of[1]));
        }
    } kBlocks;
    const uint8_t *block = kBlocks.of[value & 1];
    for (uint32_t at = 0; at < count;) {
        const uint32_t n = count - at < sizeof(kBlocks.of[0]) ? count - at : sizeof(kBlocks.of[0]);
        if (memcmp(cells + at, block, n) != 0)
            return true;
        at += n;
    }
    return false;
}

void SkipClamped(sizebuf_t *msg, int32_t bytes) {
    if (bytes <= 0)
        return;
    const uint32_t left = CL_Remaining(msg);
    msg->readcount += static_cast<uint32_t>(bytes) < left ? static_cast<uint32_t>(bytes) : left;
}

void FreeFogPlanes() {
    free(cl.fog.visible);
    free(cl.fog.explored);
    free(cl.fog.mask);
    cl.fog.visible = cl.fog.explored = cl.fog.mask = nullptr;
}

}  // namespace

void CL_FogUnpackRun(uint32_t start, uint8_t value, uint32_t count, void *context) {
    auto *ctx = static_cast<fog_unpack_t *>(context);
    while (count) {
        const uint32_t layer = start / ctx->per_layer;
        const uint32_t within = start % ctx->per_layer;
        const uint32_t room = ctx->per_layer - within;
        const uint32_t n = count < room ? count : room;
        memset(ctx->layers[layer] + ctx->offset + within, value, n);
        start += n;
        count -= n;
    }
}

void CL_MaskUnpackRun(uint32_t start, uint8_t value, uint32_t count, void *context) {
    auto *ctx = static_cast<mask_unpack_t *>(context);
    uint8_t *cells = ctx->cells + start;
    if (!ctx->changed)
        ctx->changed = AnyDiffers(cells, count, value);
    memset(cells, value, count);
}

void CL_FreeFog() {
    FreeFogPlanes();
    free(cl.terrain_mask.cells);
    cl.terrain_mask.cells = nullptr;
}

bool CL_ParseFog(sizebuf_t *msg) {
    if (CL_Remaining(msg) < kFogHeaderBytes) {
        msg->readcount = msg->cursize;
        return true;
    }
    const uint8_t flags = static_cast<uint8_t>(MSG_ReadByte(msg));
    const int32_t width = static_cast<int16_t>(MSG_ReadShort(msg));
    const int32_t height = static_cast<int16_t>(MSG_ReadShort(msg));
    const int32_t first_row = static_cast<int16_t>(MSG_ReadShort(msg));
    const int32_t rows = static_cast<int16_t>(MSG_ReadShort(msg));
    const int32_t length = static_cast<int16_t>(MSG_ReadShort(msg));
    const int layer_count = ((flags & kFogVisible) ? 1 : 0) + ((flags & kFogExplored) ? 1 : 0);
    const bool sizes_ok = width > 0 && height > 0 && rows > 0 && first_row >= 0 && first_row < height &&
                          rows <= height - first_row &&
                          static_cast<int64_t>(width) * height <= static_cast<int64_t>(kMaxCells);
    if (!sizes_ok || !layer_count || !(flags & kFogValid) || length < 2 ||
        static_cast<uint32_t>(length) > CL_Remaining(msg)) {
        SkipClamped(msg, length);
        return true;
    }
    const uint8_t *payload = msg->data + msg->readcount;
    const uint32_t per_layer = static_cast<uint32_t>(width) * static_cast<uint32_t>(rows);
    const uint64_t cells = static_cast<uint64_t>(per_layer) * layer_count;
    msg->readcount += static_cast<uint32_t>(length);
    if (!CellsValid(payload, static_cast<uint32_t>(length), cells))
        return true;

    const uint32_t total = static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
    if (cl.fog.width != static_cast<uint32_t>(width) || cl.fog.height != static_cast<uint32_t>(height) ||
        !cl.fog.visible) {
        FreeFogPlanes();
        cl.fog.visible = static_cast<uint8_t *>(calloc(total, 1));
        cl.fog.explored = static_cast<uint8_t *>(calloc(total, 1));
        cl.fog.mask = static_cast<uint8_t *>(calloc(total, 1));
        if (!cl.fog.visible || !cl.fog.explored || !cl.fog.mask) {
            FreeFogPlanes();
            cl.fog.width = cl.fog.height = 0;
            return true;
        }
        cl.fog.width = static_cast<uint32_t>(width);
        cl.fog.height = static_cast<uint32_t>(height);
        ++cl.fog.generation;
    }
    const uint32_t offset = static_cast<uint32_t>(first_row) * static_cast<uint32_t>(width);
    if (flags & kFogClearRows) {
        memset(cl.fog.visible + offset, 0, per_layer);
        memset(cl.fog.explored + offset, 0, per_layer);
    }
    fog_unpack_t ctx{};
    int layer = 0;
    if (flags & kFogVisible)
        ctx.layers[layer++] = cl.fog.visible;
    if (flags & kFogExplored)
        ctx.layers[layer++] = cl.fog.explored;
    ctx.per_layer = per_layer;
    ctx.offset = offset;
    UnpackCells(payload, static_cast<uint32_t>(length), cells, CL_FogUnpackRun, FogUnpackBits, &ctx);

    RecomputeMask(cl.fog.visible + offset, cl.fog.explored + offset, cl.fog.mask + offset, per_layer);
    ++cl.fog.generation;
    return true;
}

bool CL_ParseTerrainMaskChunk(sizebuf_t *msg) {
    if (CL_Remaining(msg) < kMaskHeaderBytes) {
        msg->readcount = msg->cursize;
        return false;
    }
    const uint32_t width = static_cast<uint16_t>(MSG_ReadShort(msg));
    const uint32_t height = static_cast<uint16_t>(MSG_ReadShort(msg));
    const uint32_t first = static_cast<uint16_t>(MSG_ReadShort(msg));
    const uint32_t rows = static_cast<uint16_t>(MSG_ReadShort(msg));
    const uint32_t length = static_cast<uint16_t>(MSG_ReadShort(msg));
    MSG_ReadShort(msg);
    const float origin_x = MSG_ReadFloat(msg);
    const float origin_y = MSG_ReadFloat(msg);
    const float cell = MSG_ReadFloat(msg);
    if (!width || !height || !rows || first >= height || rows > height - first || !(cell > 0) ||
        length > CL_Remaining(msg)) {
        fprintf(stderr, "CL_ParseFrame: invalid terrain-mask chunk %ux%u first=%u rows=%u payload=%u\n", width, height,
                first, rows, length);
        msg->readcount = msg->cursize;
        return false;
    }
    const uint8_t *payload = msg->data + msg->readcount;
    const uint64_t cells = static_cast<uint64_t>(width) * rows;
    if (static_cast<uint64_t>(width) * height > kMaxCells || !CellsValid(payload, length, cells)) {
        fprintf(stderr, "CL_ParseFrame: invalid terrain-mask RLE %ux%u first=%u rows=%u payload=%u\n", width, height,
                first, rows, length);
        msg->readcount = msg->cursize;
        return false;
    }
    msg->readcount += length;

    cl_terrain_mask_t &tm = cl.terrain_mask;
    if (!tm.cells || tm.width != width || tm.height != height || tm.origin_x != origin_x ||
        tm.origin_y != origin_y || tm.cell_size != cell) {
        free(tm.cells);
        tm.cells = static_cast<uint8_t *>(calloc(static_cast<size_t>(width) * height, 1));
        if (!tm.cells) {
            tm.width = tm.height = 0;
            return true;
        }
        tm.width = width;
        tm.height = height;
        tm.origin_x = origin_x;
        tm.origin_y = origin_y;
        tm.cell_size = cell;
        ++tm.generation;
    }
    mask_unpack_t ctx{tm.cells + static_cast<size_t>(first) * width, false};
    UnpackCells(payload, length, cells, CL_MaskUnpackRun, MaskUnpackBits, &ctx);
    if (ctx.changed)
        ++tm.generation;
    return true;
}
