// The MPQ IMA ADPCM decoder, mono and stereo.
#include "common/mpq_adpcm.h"
#include "tests/codecs/codec_encoders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

std::vector<int> DecodeSamples(const std::vector<uint8_t> &in, int channels, size_t capacity, bool *ok) {
    std::vector<uint8_t> out(capacity, 0xCC);
    uint32_t length = 0;
    *ok = Mpq_DecompressAdpcm(in, channels, out, &length);
    std::vector<int> samples;
    for (uint32_t i = 0; i + 1 < length; i += 2)
        samples.push_back(static_cast<int16_t>(out[i] | (out[i + 1] << 8)));
    return samples;
}

}  // namespace

// Step sizes at index 44 are 494, at 43 449, at 50 876, at 52 1060 (the IMA table).
TEST(MpqAdpcm, DecodesHandWorkedStreams) {
    struct Case {
        const char *what;
        int channels;
        std::vector<uint8_t> in;
        size_t capacity;
        std::vector<int> samples;
    };
    const Case cases[] = {
        // shift 2: 0x01 adds 123 + 494; 0x42 subtracts 123 + 247 and steps down; 0x80
        // repeats and steps down again; 0x81 steps up by 8 to 50; 0x00 adds 876 >> 2
        {"mono codes", 1, {0, 2, 100, 0, 0x01, 0x42, 0x80, 0x81, 0x00}, 64, {100, 717, 347, 347, 566}},
        // 0x81 on the left channel keeps the next byte on the left channel
        {"stereo step-up keeps the channel",
         2,
         {0, 1, 0xE8, 0x03, 0x18, 0xFC, 0x81, 0x00, 0x40, 0x80},
         64,
         {1000, -1000, 1530, -1247, 1530}},
        // 32000 + 1464 clamps to 32767, then 0x7F takes 3146 away at index 52
        {"clamps", 1, {0, 0, 0x00, 0x7D, 0x3F, 0x7F}, 64, {32000, 32767, 29621}},
        // a shift of 32 or more adds nothing of its own
        {"shift 40", 1, {0, 40, 0, 0, 0x00, 0x01}, 64, {0, 0, 449}},
        {"shift 32", 1, {0, 32, 0, 0, 0x00, 0x01}, 64, {0, 0, 449}},
        // 3 bytes of room hold only the first sample
        {"room for one sample", 1, {0, 2, 100, 0, 0x01, 0x42}, 3, {100}},
    };
    for (const Case &c : cases) {
        bool ok = false;
        EXPECT_EQ(DecodeSamples(c.in, c.channels, c.capacity, &ok), c.samples) << c.what;
        EXPECT_TRUE(ok) << c.what;
    }
}

TEST(MpqAdpcm, NeedsTheHeaderAndFirstSamples) {
    bool ok = true;
    DecodeSamples({0, 2, 100}, 1, 64, &ok);
    EXPECT_FALSE(ok);
    DecodeSamples({0, 2, 1, 2, 3}, 2, 64, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(DecodeSamples({0, 2, 1, 2}, 1, 64, &ok), std::vector<int>{0x201});
    EXPECT_TRUE(ok);
}

TEST(MpqAdpcm, RoundTripsEncodedMonoAndStereo) {
    for (int channels : {1, 2}) {
        std::vector<int16_t> pcm;
        for (int i = 0; i < 2000; ++i)
            for (int c = 0; c < channels; ++c)  // a tone, a jump and a stretch of silence
                pcm.push_back(static_cast<int16_t>(i > 1500 ? 0 : i == 700 ? 30000 * (c ? -1 : 1)
                                                                      : 12000 * std::sin(i * (0.05 + 0.03 * c))));
        const AdpcmStream s = AdpcmEncode(pcm, channels, 4);
        std::vector<uint8_t> out(s.decoded.size());
        uint32_t length = 0;
        ASSERT_TRUE(Mpq_DecompressAdpcm(s.bytes, channels, out, &length));
        EXPECT_EQ(length, s.decoded.size());
        EXPECT_EQ(out, s.decoded) << channels;
    }
}
