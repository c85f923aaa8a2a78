// PKWare DCL "implode" decompression (the format's explode), with blast's callback contract.
// The stream: a literal-mode byte (0 plain bytes, 1 coded), a dictionary-size byte (4..6),
// then LSB-first bits: flag 0 + literal, or flag 1 + length code + distance code. The three
// Huffman codes are fixed by the format, canonical, and stored with every bit inverted.
#include "blast.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

constexpr int kMaxCodeBits = 13;
constexpr unsigned kWindowSize = 4096;  // the largest dictionary; output is flushed per window
constexpr int kEndLength = 519;         // length symbol 15 with all 8 extra bits set

// Code lengths, run-length packed as the format's tables usually are:
// low nibble = length, high nibble = repeat count - 1.
constexpr std::array<uint8_t, 98> kLiteralLengths = {
    11, 124, 8,   7,   28,  7,   188, 13,  76,  4,   10,  8,  12, 10, 12, 10, 8,  23, 8,  9,
    7,  6,   7,   8,   7,   6,   55,  8,   23,  24,  12,  11, 7,  9,  11, 12, 6,  7,  22, 5,
    7,  24,  6,   11,  9,   6,   7,   22,  7,   11,  38,  7,  9,  8,  25, 11, 8,  11, 9,  12,
    8,  12,  5,   38,  5,   38,  5,   11,  7,   5,   6,   21, 6,  10, 53, 8,  7,  24, 10, 27,
    44, 253, 253, 253, 252, 252, 252, 13,  12,  45,  12,  45, 12, 61, 12, 45, 44, 173};
constexpr std::array<uint8_t, 6> kLengthLengths = {2, 35, 36, 53, 38, 23};
constexpr std::array<uint8_t, 7> kDistanceLengths = {2, 20, 53, 230, 247, 151, 248};

constexpr std::array<uint16_t, 16> kLengthBase = {3, 2, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
constexpr std::array<uint8_t, 16> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};

// Canonical decoding table: codes per length and the symbols in code order.
template <int N>
struct HuffmanTable {
    std::array<uint16_t, kMaxCodeBits + 1> count{};
    std::array<uint16_t, N> symbol{};
};

template <int N, std::size_t P>
constexpr HuffmanTable<N> BuildTable(const std::array<uint8_t, P> &packed) {
    std::array<uint8_t, N> length{};
    int n = 0;
    for (uint8_t byte : packed)
        for (int r = 0; r <= (byte >> 4); ++r)
            length[n++] = byte & 15;
    HuffmanTable<N> table;
    for (int s = 0; s < N; ++s)
        ++table.count[length[s]];
    std::array<uint16_t, kMaxCodeBits + 2> offset{};
    for (int len = 1; len <= kMaxCodeBits; ++len)
        offset[len + 1] = offset[len] + table.count[len];
    for (int s = 0; s < N; ++s)
        table.symbol[offset[length[s]]++] = static_cast<uint16_t>(s);
    return table;
}

constexpr HuffmanTable<256> kLiteralCode = BuildTable<256>(kLiteralLengths);
constexpr HuffmanTable<16> kLengthCode = BuildTable<16>(kLengthLengths);
constexpr HuffmanTable<64> kDistanceCode = BuildTable<64>(kDistanceLengths);

struct Explode {
    blast_in infun;
    void *inhow;
    unsigned char *in;
    unsigned left;
    uint32_t bitbuf = 0;
    int bitcnt = 0;
    bool outOfInput = false;

    blast_out outfun;
    void *outhow;
    unsigned next = 0;   // write position in the window
    bool first = true;   // the window has not wrapped yet
    unsigned char window[kWindowSize];

    // Takes the next bits, LSB first; at the end of the input it flags and gives 0.
    int Bits(int need) {
        while (bitcnt < need) {
            if (left == 0) {
                left = infun ? infun(inhow, &in) : 0;
                if (left == 0) {
                    outOfInput = true;
                    return 0;
                }
            }
            bitbuf |= static_cast<uint32_t>(*in++) << bitcnt;
            --left;
            bitcnt += 8;
        }
        int value = static_cast<int>(bitbuf & ((1u << need) - 1));
        bitbuf >>= need;
        bitcnt -= need;
        return value;
    }

    // Codes arrive most significant bit first, each bit inverted.
    template <int N>
    int Decode(const HuffmanTable<N> &h) {
        int code = 0, firstCode = 0, index = 0;
        for (int len = 1; len <= kMaxCodeBits; ++len) {
            code |= Bits(1) ^ 1;
            if (outOfInput)
                return 0;
            int count = h.count[len];
            if (code - firstCode < count) {
                const int at = index + (code - firstCode);
                return at < N ? h.symbol[at] : 0;
            }
            index += count;
            firstCode = (firstCode + count) << 1;
            code <<= 1;
        }
        return 0;  // the fixed codes are complete; never reached
    }

    bool Put(unsigned char byte) {
        window[next++] = byte;
        if (next < kWindowSize)
            return true;
        next = 0;
        first = false;
        return outfun(outhow, window, kWindowSize) == 0;
    }

    int Run() {
        int coded = Bits(8);
        if (outOfInput)
            return 2;
        if (coded > 1)
            return -1;
        int dict = Bits(8);
        if (outOfInput)
            return 2;
        if (dict < 4 || dict > 6)
            return -2;
        for (;;) {
            int isMatch = Bits(1);
            if (outOfInput)
                return 2;
            if (!isMatch) {
                int literal = coded ? Decode(kLiteralCode) : Bits(8);
                if (outOfInput)
                    return 2;
                if (!Put(static_cast<unsigned char>(literal)))
                    return 1;
                continue;
            }
            int symbol = Decode(kLengthCode);
            if (outOfInput)
                return 2;
            int length = kLengthBase[symbol] + Bits(kLengthExtra[symbol]);
            if (outOfInput)
                return 2;
            if (length == kEndLength)
                break;
            int lowBits = length == 2 ? 2 : dict;
            unsigned dist = static_cast<unsigned>(Decode(kDistanceCode)) << lowBits;
            if (outOfInput)
                return 2;
            dist += static_cast<unsigned>(Bits(lowBits)) + 1;
            if (outOfInput)
                return 2;
            if (first && dist > next)
                return -3;
            // dist <= 4096 == window size, so the source byte is never one already overwritten
            for (int i = 0; i < length; ++i)
                if (!Put(window[(next - dist) & (kWindowSize - 1)]))
                    return 1;
        }
        if (next > 0 && outfun(outhow, window, next) != 0)
            return 1;
        return 0;
    }
};

}  // namespace

extern "C" int blast(blast_in infun, void *inhow, blast_out outfun, void *outhow, unsigned *left,
                     unsigned char **in) {
    Explode s;
    s.infun = infun;
    s.inhow = inhow;
    s.outfun = outfun;
    s.outhow = outhow;
    s.left = left && in ? *left : 0;
    s.in = s.left ? *in : nullptr;
    int result = s.Run();
    if (left && in) {
        *left = s.left;
        *in = s.in;
    }
    return result;
}
