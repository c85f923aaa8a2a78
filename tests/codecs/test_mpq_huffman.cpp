// The MPQ adaptive Huffman decoder (type 7).
#include "common/mpq_huffman.h"
#include "tests/codecs/codec_encoders.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

bool Decode(const std::vector<uint8_t> &in, size_t capacity, std::vector<uint8_t> *out) {
    out->assign(capacity, 0xCC);
    uint32_t length = 0;
    bool ok = Mpq_DecompressHuffman(in, *out, &length);
    out->resize(ok ? length : 0);
    return ok;
}

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace

// Worked out from the initial tree of profile 7: byte 0x00 is 10011, 'N' is 0110, the end
// symbol 1010010101 and the literal escape 1010010100 (root first, packed LSB first).
TEST(MpqHuffman, DecodesHandWorkedStreams) {
    std::vector<uint8_t> out;
    ASSERT_TRUE(Decode({0x07, 0xD9, 0x4A, 0x05}, 16, &out));
    EXPECT_EQ(out, Bytes(std::string_view("\0N", 2)));

    // escape, then the literal 0x41; the output is full after it, so no end symbol needed
    ASSERT_TRUE(Decode({0x07, 0xA5, 0x04, 0x01}, 1, &out));
    EXPECT_EQ(out, Bytes("A"));
    // with room left the decoder reads on and runs out of input inside a code
    EXPECT_FALSE(Decode({0x07, 0xA5, 0x04, 0x01}, 4, &out));
}

TEST(MpqHuffman, RejectsOtherCodingTypesAndCutStreams) {
    std::vector<uint8_t> out;
    EXPECT_FALSE(Decode({}, 8, &out));
    EXPECT_FALSE(Decode({0x00, 0xD9, 0x4A, 0x05}, 8, &out));
    EXPECT_FALSE(Decode({0x07, 0xD9, 0x4A}, 8, &out));  // the end symbol is cut
    auto stream = HuffmanEncode(Bytes("zebra"));       // literals only, bits cut mid-literal
    stream.resize(3);
    EXPECT_FALSE(Decode(stream, 8, &out));
}

TEST(MpqHuffman, RoundTripsKnownAndNewBytes) {
    std::mt19937 rng(3);
    std::vector<uint8_t> all(256), noise(3000), speech(4096);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<uint8_t>(255 - i);
    for (auto &b : noise)
        b = static_cast<uint8_t>(rng());
    for (auto &b : speech)  // mostly the profile's bytes, now and then a new one
        b = static_cast<uint8_t>(rng() % 8 == 0 ? rng() : (rng() % 16) | ((rng() & 1) << 6));
    const std::vector<uint8_t> inputs[] = {Bytes("\x01\x02\x4e\x4e\x80\x81"), all, noise, speech, {}};
    for (const auto &data : inputs) {
        std::vector<uint8_t> out;
        ASSERT_TRUE(Decode(HuffmanEncode(data), data.size() + 5, &out)) << data.size();
        EXPECT_EQ(out, data);
    }
}

TEST(MpqHuffman, StopsAtTheExpectedLength) {
    const auto data = Bytes("footman grunt peon");
    std::vector<uint8_t> out;
    ASSERT_TRUE(Decode(HuffmanEncode(data), 7, &out));
    EXPECT_EQ(out, Bytes("footman"));
}

// 36 leaves and 35 parents to begin with, two nodes per literal: the 223rd literal would
// need node 516 of 515.
TEST(MpqHuffman, FailsAStreamThatWouldOverflowTheNodePool) {
    std::vector<uint8_t> out;
    const std::vector<uint8_t> fits(222, 'q'), overflows(223, 'q');
    ASSERT_TRUE(Decode(HuffmanEncode(fits, true), 300, &out));
    EXPECT_EQ(out, fits);
    EXPECT_FALSE(Decode(HuffmanEncode(overflows, true), 300, &out));
}
