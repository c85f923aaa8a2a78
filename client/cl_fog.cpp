// Fog of war (svc_fog) and the frame's terrain-mask chunk: both carry cells as run lengths or raw bits,
// checked whole before a cell is written so a bad update leaves the planes and generation as they were.
#include "client/cl_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// True when the payload (encoding byte first) holds exactly `cells` cells.
bool CellsValid(const uint8_t *payload, uint32_t length, uint64_t cells) {
    if (length < 2)
        return false;
    const uint8_t encoding = payload[0];
    if (encoding == kRawBits)
        return length == (cells + 7) / 8 + 1;
    if (encoding > 1)
        return false;
    // Runs add up to exactly `cells` and the last one is not empty, so nothing follows the run that
    // completes them (a plain sum the compiler vectorises).
    uint64_t sum = 0;
    for (uint32_t i = 1; i < length; ++i)
        sum += payload[i];
    return sum == cells && payload[length - 1] != 0;
}

// The 64-bit word starting at bit `at` of `src` (nbytes long), low bit first; bits past the end read 0.
inline uint64_t WordAt(const uint8_t *src, uint32_t nbytes, uint64_t at) {
    const uint64_t byte = at >> 3;
    uint64_t lo = 0, hi = 0;
    if (byte + 16 <= nbytes) {
        memcpy(&lo, src + byte, 8);
        memcpy(&hi, src + byte + 8, 8);
    } else {
        uint8_t tail[16] = {};
        memcpy(tail, src + byte, nbytes - byte < 16 ? nbytes - byte : 16);
        memcpy(&lo, tail, 8);
        memcpy(&hi, tail + 8, 8);
    }
    const unsigned shift = at & 7;
    return shift ? (lo >> shift) | (hi << (64 - shift)) : lo;
}

// Eight cells (one byte each, 0 or 1) of the low byte of `bits`: copy the byte into every lane, keep
// lane i's bit i, then carry each nonzero lane into its low bit.
inline uint64_t EightCells(uint64_t bits) {
    const uint64_t lanes = ((bits & 0xFF) * 0x0101010101010101ull) & 0x8040201008040201ull;
    return ((lanes + 0x7F7F7F7F7F7F7F7Full) >> 7) & 0x0101010101010101ull;
}

// Writes count raw-bit cells from bit `at` into dst; with Track, answers whether a cell changed.
template <bool Track>
bool ExpandBitsPortable(const uint8_t *src, uint32_t nbytes, uint64_t at, uint8_t *dst, uint32_t count) {
    uint64_t changed = 0;
    uint32_t k = 0;
    for (; k + 64 <= count; k += 64) {
        const uint64_t word = WordAt(src, nbytes, at + k);
        for (unsigned b = 0; b < 64; b += 8) {
            const uint64_t after = EightCells(word >> b);
            if constexpr (Track) {
                uint64_t before;
                memcpy(&before, dst + k + b, 8);
                changed |= before ^ after;
            }
            memcpy(dst + k + b, &after, 8);
        }
    }
    if (k < count) {
        const uint64_t word = WordAt(src, nbytes, at + k);
        for (unsigned b = 0; k < count; ++k, ++b) {
            const uint8_t cell = static_cast<uint8_t>((word >> b) & 1);
            changed |= dst[k] ^ cell;
            dst[k] = cell;
        }
    }
    return changed != 0;
}

#if defined(__x86_64__)
// The same with AVX2: 32 cells a step, each lane picking its source byte and testing its bit.
template <bool Track>
__attribute__((target("avx2"))) bool ExpandBitsAvx2(const uint8_t *src, uint32_t nbytes, uint64_t at, uint8_t *dst,
                                                    uint32_t count) {
    const __m256i pick = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3,
                                          3, 3, 3, 3, 3, 3);
    const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
    const __m256i one = _mm256_set1_epi8(1);
    __m256i changed = _mm256_setzero_si256();
    uint32_t k = 0;
    for (; k + 64 <= count; k += 64) {
        const uint64_t word = WordAt(src, nbytes, at + k);
        for (unsigned half = 0; half < 2; ++half) {
            const __m256i spread = _mm256_shuffle_epi8(
                _mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(word >> (32 * half)))), pick);
            const __m256i after = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit), one);
            auto *to = reinterpret_cast<__m256i *>(dst + k + 32 * half);
            if constexpr (Track)
                changed = _mm256_or_si256(changed, _mm256_xor_si256(_mm256_loadu_si256(to), after));
            _mm256_storeu_si256(to, after);
        }
    }
    const bool tail_changed = k < count && ExpandBitsPortable<Track>(src, nbytes, at + k, dst + k, count - k);
    return tail_changed || !_mm256_testz_si256(changed, changed);
}

const bool kHaveAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));  // runs as a constructor, maybe before libgcc reads the CPU
#endif

template <bool Track>
bool ExpandBits(const uint8_t *src, uint32_t nbytes, uint64_t at, uint8_t *dst, uint32_t count) {
#if defined(__x86_64__)
    if (kHaveAvx2)
        return ExpandBitsAvx2<Track>(src, nbytes, at, dst, count);
#endif
    return ExpandBitsPortable<Track>(src, nbytes, at, dst, count);
}

// Run-length payloads go to the run writer run by run; raw bits to the bit writer at once. Both are
// template arguments so the writers inline into the loop.
template <auto Run, auto Bits>
void UnpackCells(const uint8_t *payload, uint32_t length, uint64_t cells, void *context) {
    if (payload[0] == kRawBits) {
        Bits(0, payload + 1, length - 1, static_cast<uint32_t>(cells), context);
        return;
    }
    // A 255 continues the run, so a run goes to the writer once, whole.
    uint8_t value = payload[0];
    uint32_t at = 0, run = 0;
    for (uint32_t i = 1; i < length; ++i) {
        const uint8_t b = payload[i];
        run += b;
        if (b == 255)
            continue;
        if (run)
            Run(at, value, run, context);
        at += run;
        run = 0;
        value ^= 1;
    }
    if (run)
        Run(at, value, run, context);
}

// Fog: the decoded stream is the present layers one after the other, each width x rows cells.
struct fog_unpack_t {
    uint8_t *layers[2];
    uint32_t per_layer;
    uint32_t offset;      // first cell of the covered rows
    uint32_t layer;       // the layer the last run ended in, and its first cell in the stream
    uint32_t layer_base;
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

// ThreadSanitizer instruments the clones' resolver, which the loader runs before the sanitizer's
// runtime is up: every program holding it crashed at start. That build keeps the default clone only.
#if defined(__SANITIZE_THREAD__)
#define QLM_FOG_CLONES
#else
#define QLM_FOG_CLONES __attribute__((target_clones("avx2", "default")))
#endif

// Planes hold only 0 and 1, so the mask is visible x 0xFF or explored moved to bit 7: a branch-free
// loop, vectorised here even where the build's level would not.
QLM_FOG_CLONES __attribute__((optimize("tree-vectorize"))) void RecomputeMask(const uint8_t *__restrict visible,
                                                               const uint8_t *__restrict explored,
                                                               uint8_t *__restrict mask, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        mask[i] = static_cast<uint8_t>((0u - visible[i]) | (static_cast<unsigned>(explored[i]) << 7));
}

// True when a cell of the run differs from value: one read-only pass, the last 16 cells read
// overlapping the loop's.
inline bool AnyDiffers(const uint8_t *cells, uint32_t count, uint8_t value) {
    typedef uint8_t v16 __attribute__((vector_size(16)));
    if (count < 16) {
        uint8_t diff = 0;
        for (uint32_t i = 0; i < count; ++i)
            diff |= cells[i] ^ value;
        return diff != 0;
    }
    const v16 fill = v16{} + value;
    v16 x;
    memcpy(&x, cells + count - 16, 16);
    v16 seen = x ^ fill;
    for (uint32_t i = 0; i + 16 <= count; i += 16) {
        memcpy(&x, cells + i, 16);
        seen |= x ^ fill;
    }
    uint64_t halves[2];
    memcpy(halves, &seen, 16);
    return (halves[0] | halves[1]) != 0;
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
        if (start - ctx->layer_base >= ctx->per_layer) {  // runs come in order: this rarely divides
            ctx->layer = start / ctx->per_layer;
            ctx->layer_base = ctx->layer * ctx->per_layer;
        }
        const uint32_t within = start - ctx->layer_base;
        const uint32_t room = ctx->per_layer - within;
        const uint32_t n = count < room ? count : room;
        memset(ctx->layers[ctx->layer] + ctx->offset + within, value, n);
        start += n;
        count -= n;
    }
}

void CL_MaskUnpackRun(uint32_t start, uint8_t value, uint32_t count, void *context) {
    auto *ctx = static_cast<mask_unpack_t *>(context);
    uint8_t *cells = ctx->cells + start;
    // Until a run differs, every cell already holds its value and nothing needs writing.
    if (!ctx->changed && !AnyDiffers(cells, count, value))
        return;
    ctx->changed = true;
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
    // Bit 0 clears the covered rows of both planes; a present layer is rewritten whole anyway.
    if (flags & kFogClearRows) {
        if (!(flags & kFogVisible))
            memset(cl.fog.visible + offset, 0, per_layer);
        if (!(flags & kFogExplored))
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
    UnpackCells<CL_FogUnpackRun, FogUnpackBits>(payload, static_cast<uint32_t>(length), cells, &ctx);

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
    UnpackCells<CL_MaskUnpackRun, MaskUnpackBits>(payload, length, cells, &ctx);
    if (ctx.changed)
        ++tm.generation;
    return true;
}
