// IMA ADPCM decoding of MPQ sectors: the format's byte codes with its own escape bytes
// (0x80 repeat the sample and step down, 0x81 step up by 8 and keep the channel).
#include "common/mpq_adpcm.h"

#include <algorithm>

// Decodes one block of compressed audio into 16-bit little-endian samples, interleaved by channel.
// Each channel keeps its last sample and an index into the step table; a byte code changes the
// sample by a sum of fractions of the current step, and the second table then moves the index. The
// two arrays carry this state through the main loop, which takes channels in turn until input or
// output room runs out.
const std::array<int32_t, 89> mpq_adpcm_step = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Indexed by the low five bits of a code: small changes lower the step index by one or keep it,
// larger ones raise it by up to 8.
const std::array<int8_t, 32> mpq_adpcm_next = {-1, 0, -1, 4, -1, 2, -1, 6, -1, 1, -1, 5, -1, 3, -1, 7,
                                               -1, 1, -1, 5, -1, 3, -1, 7, -1, 2, -1, 4, -1, 6, -1, 8};

namespace {

constexpr uint8_t kRepeatSample = 0x80;
constexpr uint8_t kStepUp = 0x81;
constexpr int kStepUpBy = 8;

// A shift taken from the data may be any byte; 32 and more clear the value.
constexpr int32_t ShiftRight(int32_t value, unsigned shift) { return shift >= 32 ? 0 : value >> shift; }

// The caller must have two bytes free at at; the sample is already within 16 bits.
void PutSample(std::span<uint8_t> out, uint32_t &at, int32_t sample) {
    out[at] = static_cast<uint8_t>(sample & 0xFF);
    out[at + 1] = static_cast<uint8_t>((sample >> 8) & 0xFF);
    at += 2;
}

}  // namespace

bool Mpq_DecompressAdpcm(std::span<const uint8_t> in, int channels, std::span<uint8_t> out, uint32_t *outLength) {
    *outLength = 0;
    // The minimum length covers the header bytes that are read below without further checks.
    if (channels < 1 || channels > MPQ_ADPCM_MAX_CHANNELS || in.size() < Mpq_AdpcmMinInput(channels))
        return false;
    const unsigned shift = in[1];
    std::array<int32_t, MPQ_ADPCM_MAX_CHANNELS> sample{};
    std::array<int, MPQ_ADPCM_MAX_CHANNELS> stepIndex{};
    size_t pos = 2;
    uint32_t at = 0;
    for (int c = 0; c < channels; ++c) {
        // The cast restores the sign: bytes FE FF give -2, not 65534.
        sample[c] = static_cast<int16_t>(in[pos] | (in[pos + 1] << 8));
        stepIndex[c] = MPQ_ADPCM_FIRST_STEP_INDEX;
        pos += 2;
        // at never passes out.size(), so this subtraction cannot wrap. Leaving here also keeps the
        // main loop from running.
        if (out.size() - at < 2)
            break;
        PutSample(out, at, sample[c]);
    }
    int c = 0;
    while (pos < in.size() && out.size() - at >= 2) {
        const uint8_t e = in[pos++];
        if (e == kRepeatSample) {
            if (stepIndex[c] > 0)
                --stepIndex[c];
            PutSample(out, at, sample[c]);
        } else if (e == kStepUp) {
            stepIndex[c] = std::min(stepIndex[c] + kStepUpBy, MPQ_ADPCM_MAX_STEP_INDEX);
            c = (c + 1) % channels;  // with the move below, the next byte keeps this channel
        } else {
            const int32_t step = mpq_adpcm_step[stepIndex[c]];
            // With step 7, shift 4 and code 0x03, d starts at 0, then gains 7 and 3 for 10. Code
            // 0x43 subtracts the same 10. Both raise the index by 4.
            int32_t d = ShiftRight(step, shift);
            for (unsigned k = 0; k < 6; ++k)
                if (e & (1u << k))
                    d += step >> k;
            sample[c] = std::clamp(e & 0x40 ? sample[c] - d : sample[c] + d, -32768, 32767);
            PutSample(out, at, sample[c]);
            stepIndex[c] = std::clamp(stepIndex[c] + mpq_adpcm_next[e & 0x1F], 0, MPQ_ADPCM_MAX_STEP_INDEX);
        }
        c = (c + 1) % channels;
    }
    *outLength = at;
    // Input left over when the output is full is no error; only an output without room for one
    // sample fails here.
    return at > 0;
}
