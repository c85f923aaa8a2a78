// Test-side PKWare DCL implode: greedy longest matches over the dictionary, the format's
// fixed canonical codes written most significant bit first with every bit inverted.
#include "codec_encoders.h"

#include <array>

namespace {

// Writes a two-byte header and then a run of tokens: a 0 bit with a literal, or a 1 bit with a
// length and a distance. The code tables are built once at start-up from packed code lengths, and
// DclImplode looks symbols up in them while BitWriter packs the bits. Plain values go out lowest
// bit first, but codes go out highest bit first, so the two need separate calls.
struct Code {
    uint16_t bits;
    uint8_t length;
};

// The high four bits of a packed byte hold a repeat count less one and the low four a code length:
// 0x42 means five symbols of length 2. The runs must add up to exactly N, as n is not checked
// against it.
template <size_t N, size_t P>
std::array<Code, N> CanonicalCodes(const std::array<uint8_t, P> &packed) {
    std::array<uint8_t, N> length{};
    size_t n = 0;
    for (uint8_t b : packed)
        for (int r = 0; r <= (b >> 4); ++r)
            length[n++] = b & 15;
    std::array<int, 16> count{};
    for (uint8_t l : length)
        ++count[l];
    std::array<int, 16> next{};
    int code = 0;
    for (int bits = 1; bits < 16; ++bits) {
        // Length 0 is left out of the sum, so it takes up no codes. One code of length 2 and three
        // of length 3 give first codes 0, 2 and 10 for lengths 2, 3 and 4.
        code = (code + count[bits - 1] * (bits > 1)) << 1;
        next[bits] = code;
    }
    std::array<Code, N> codes{};
    for (size_t s = 0; s < N; ++s)
        codes[s] = Code{static_cast<uint16_t>(next[length[s]]++), length[s]};
    return codes;
}

const auto kLiteral = CanonicalCodes<256>(std::array<uint8_t, 98>{
    11, 124, 8,   7,   28,  7,   188, 13,  76,  4,   10,  8,  12, 10, 12, 10, 8,  23, 8,  9,
    7,  6,   7,   8,   7,   6,   55,  8,   23,  24,  12,  11, 7,  9,  11, 12, 6,  7,  22, 5,
    7,  24,  6,   11,  9,   6,   7,   22,  7,   11,  38,  7,  9,  8,  25, 11, 8,  11, 9,  12,
    8,  12,  5,   38,  5,   38,  5,   11,  7,   5,   6,   21, 6,  10, 53, 8,  7,  24, 10, 27,
    44, 253, 253, 253, 252, 252, 252, 13,  12,  45,  12,  45, 12, 61, 12, 45, 44, 173});
const auto kLength = CanonicalCodes<16>(std::array<uint8_t, 6>{2, 35, 36, 53, 38, 23});
const auto kDistance = CanonicalCodes<64>(std::array<uint8_t, 7>{2, 20, 53, 230, 247, 151, 248});
constexpr std::array<int, 16> kBase = {3, 2, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
constexpr std::array<int, 16> kExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
// One less than the longest length the tables can express, because 519 is the end code.
constexpr int kMaxLength = 518;

struct BitWriter {
    std::vector<uint8_t> out;
    // Starting at 8 makes the first Put open a byte.
    int used = 8;
    void Put(unsigned value, int count) {  // LSB first
        for (int i = 0; i < count; ++i) {
            if (used == 8) {
                out.push_back(0);
                used = 0;
            }
            out.back() |= static_cast<uint8_t>(((value >> i) & 1) << used++);
        }
    }
    void PutCode(Code c) {
        for (int i = c.length - 1; i >= 0; --i)
            Put(((c.bits >> i) & 1) ^ 1, 1);
    }
};

// The ranges do not overlap, so one symbol fits each length from 2 to 519. Length 13 is symbol 9,
// base 12, with 1 in two extra bits.
void PutLength(BitWriter &w, int length) {
    for (int s = 0; s < 16; ++s)
        if (length >= kBase[s] && length < kBase[s] + (1 << kExtra[s])) {
            w.PutCode(kLength[s]);
            w.Put(static_cast<unsigned>(length - kBase[s]), kExtra[s]);
            return;
        }
}

}  // namespace

std::vector<uint8_t> DclImplode(std::span<const uint8_t> data, bool coded, int dictBits) {
    BitWriter w;
    w.Put(coded ? 1 : 0, 8);
    w.Put(static_cast<unsigned>(dictBits), 8);
    const size_t window = size_t{64} << dictBits;
    size_t pos = 0;
    while (pos < data.size()) {
        size_t bestLen = 0, bestDist = 0;
        // Nearer distances are tried first and only a longer match replaces the best, so ties keep
        // the shortest distance. A match may run past pos into bytes it produces itself: "AIAIAI"
        // is two literals, then length 4 at distance 2.
        for (size_t dist = 1; dist <= window && dist <= pos; ++dist) {
            size_t len = 0;
            while (len < kMaxLength && pos + len < data.size() && data[pos + len] == data[pos + len - dist])
                ++len;
            if (len == 2 && dist > 256)  // length 2 keeps only 2 low distance bits
                continue;
            if (len > bestLen) {
                bestLen = len;
                bestDist = dist;
            }
        }
        if (bestLen >= 2) {
            w.Put(1, 1);
            PutLength(w, static_cast<int>(bestLen));
            // The distance code has 64 values, so the low bits must bring d below 64 << low. With
            // dictBits 4, distance 300 gives d = 299: code 18 and low bits 11.
            const int low = bestLen == 2 ? 2 : dictBits;
            const size_t d = bestDist - 1;
            w.PutCode(kDistance[d >> low]);
            w.Put(static_cast<unsigned>(d & ((size_t{1} << low) - 1)), low);
            pos += bestLen;
        } else {
            w.Put(0, 1);
            if (coded)
                w.PutCode(kLiteral[data[pos]]);
            else
                w.Put(data[pos], 8);
            ++pos;
        }
    }
    // The end code is a match token with length 519 and no distance after it.
    w.Put(1, 1);
    PutLength(w, 519);
    return w.out;
}
