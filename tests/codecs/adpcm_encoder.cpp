// Test-side MPQ ADPCM encoder. It tracks the samples exactly as a decoder rebuilds them,
// uses 0x81 when a jump outruns the step size and 0x80 when the sample barely moves.
#include "codec_encoders.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace {

// Turns interleaved 16-bit samples into a header, one raw sample per channel and then one code
// byte per sample, with extra 0x81 bytes where the step has to grow first. Each channel carries
// its own predicted value and index into kStep, and every code byte updates them. The same
// predicted value goes into `decoded`, so later differences are taken from the rebuilt signal and
// errors do not pile up.
constexpr std::array<int, 89> kStep = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr std::array<int, 32> kNext = {-1, 0, -1, 4, -1, 2, -1, 6, -1, 1, -1, 5, -1, 3, -1, 7,
                                       -1, 1, -1, 5, -1, 3, -1, 7, -1, 2, -1, 4, -1, 6, -1, 8};

void PutPcm(std::vector<uint8_t> &out, int s) {
    out.push_back(static_cast<uint8_t>(s & 0xFF));
    out.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
}

}  // namespace

AdpcmStream AdpcmEncode(std::span<const int16_t> samples, int channels, int shift) {
    AdpcmStream s;
    s.bytes = {0, static_cast<uint8_t>(shift)};
    // Room for two channels, so `channels` must be 1 or 2.
    std::array<int, 2> predicted{}, index{44, 44};
    size_t i = 0;
    for (; i < samples.size() && i < static_cast<size_t>(channels); ++i) {
        predicted[i] = samples[i];
        PutPcm(s.bytes, samples[i]);
        PutPcm(s.decoded, samples[i]);
    }
    for (; i < samples.size(); ++i) {
        const int c = static_cast<int>(i % channels);
        int diff = samples[i] - predicted[c];
        // From index 44 a jump of 30000 sends five 0x81 bytes: 52, 60, 68, 76, then 84, where
        // twice 22385 is enough.
        while (std::abs(diff) > 2 * kStep[index[c]] && index[c] < 88) {
            s.bytes.push_back(0x81);  // the next byte stays with this channel
            index[c] = std::min(index[c] + 8, 88);
        }
        const int step = kStep[index[c]];
        const int base = step >> shift;
        // At index 0 the step cannot shrink further, so a small difference gets an ordinary code
        // there.
        if (std::abs(diff) * 2 < base && index[c] > 0) {
            s.bytes.push_back(0x80);
            --index[c];
            PutPcm(s.decoded, predicted[c]);
            continue;
        }
        // With step 494 and shift 2, a difference of 700 leaves 577 after the base 123. Bits 0, 3
        // and 5 take 494, 61 and 15, so d is 693. A negative rest sets no bits.
        int rest = std::abs(diff) - base, code = 0, d = base;
        for (int k = 0; k < 6; ++k)
            if (rest >= (step >> k)) {
                code |= 1 << k;
                rest -= step >> k;
                d += step >> k;
            }
        if (diff < 0)
            code |= 0x40;
        predicted[c] = std::clamp(diff < 0 ? predicted[c] - d : predicted[c] + d, -32768, 32767);
        // Only the low five bits steer the index; bit 5 and the sign bit do not.
        index[c] = std::clamp(index[c] + kNext[code & 0x1F], 0, 88);
        s.bytes.push_back(static_cast<uint8_t>(code));
        PutPcm(s.decoded, predicted[c]);
    }
    return s;
}
