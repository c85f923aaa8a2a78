// Streams: the ring's capacity, appends across its end, pause and stop, the played count.
#include "tests/sound/snd_fixture.h"

using namespace snd_test;

namespace {

// Feeds numbered frames into streams and pulls them out with MixBlock, so the content of a block
// can be worked out in advance. A stream takes frames only between its start and its stop, and a
// mix moves frames from the buffered count to the played count unless the stream is paused. The
// tests compare both counts and the mixed samples with the numbers that went in.
class SoundStream : public SoundTest {};

// Frames whose left sample is its running number, the right one its negation.
std::vector<int16_t> Numbered(uint32_t from, uint32_t count) {
    // Left samples run from 1 to 20000, so no numbered frame looks like silence and the negation
    // fits 16 bits; frame 88000 gives 8001.
    std::vector<int16_t> v(size_t(count) * 2);
    for (uint32_t i = 0; i < count; i++) {
        v[i * 2] = int16_t((from + i) % 20000 + 1);
        v[i * 2 + 1] = int16_t(-v[i * 2]);
    }
    return v;
}

TEST_F(SoundStream, TakesAtMostTwoSecondsAndNothingWhenStopped) {
    std::vector<int16_t> frames = Numbered(0, 100000);
    EXPECT_EQ(S_StreamSamples(0, frames.data(), 100000), 0u);  // not started
    S_StreamStart(0);
    EXPECT_EQ(S_StreamSamples(0, frames.data(), 100000), 88200u);
    EXPECT_EQ(S_StreamSamples(0, frames.data(), 10), 0u);
    EXPECT_EQ(S_StreamBufferedFrames(0), 88200u);
    S_StreamStop(0);
    EXPECT_EQ(S_StreamBufferedFrames(0), 0u);
    EXPECT_EQ(S_StreamSamples(0, frames.data(), 10), 0u);
    EXPECT_EQ(S_StreamSamples(5, frames.data(), 10), 0u);
    EXPECT_EQ(S_StreamSamples(-1, frames.data(), 10), 0u);
}

TEST_F(SoundStream, AppendsAcrossTheRingsEndComeOutInOrder) {
    S_StreamStart(1);
    std::vector<int16_t> first = Numbered(0, 88000);
    ASSERT_EQ(S_StreamSamples(1, first.data(), 88000), 88000u);
    uint32_t mixed = 0;
    while (mixed < 87000) {
        MixBlock();
        mixed += SOUND_BLOCK_FRAMES;
    }
    // The write position is 200 frames before the end: this append wraps.
    std::vector<int16_t> second = Numbered(88000, 3000);
    // 200 frames fill the ring's tail and the other 2800 go to its start, over slots that are
    // already mixed.
    ASSERT_EQ(S_StreamSamples(1, second.data(), 3000), 3000u);
    uint32_t next = mixed;
    bool in_order = true;
    while (S_StreamBufferedFrames(1) > 0) {
        // Read before mixing, which lowers it: the last block may be only partly filled, and the
        // rest of it is not compared.
        uint32_t buffered = S_StreamBufferedFrames(1);
        std::vector<int16_t> out = MixBlock();
        for (uint32_t i = 0; i < std::min<uint32_t>(buffered, SOUND_BLOCK_FRAMES); i++, next++) {
            int16_t want = int16_t(next % 20000 + 1);
            if (std::abs(out[i * 2] - want) > 1 || std::abs(out[i * 2 + 1] + want) > 1) in_order = false;
        }
    }
    EXPECT_TRUE(in_order);
    EXPECT_EQ(next, 91000u);
    EXPECT_EQ(S_StreamPlayedFrames(1), 91000u);
}

TEST_F(SoundStream, PauseKeepsBufferAndPositionAndVolumeScales) {
    S_StreamStart(0);
    std::vector<int16_t> frames = Numbered(0, 3000);
    S_StreamSamples(0, frames.data(), 3000);
    MixBlock();
    S_StreamSetPaused(0, true);
    std::vector<int16_t> out = MixBlock();
    EXPECT_EQ(out, std::vector<int16_t>(out.size(), 0));
    EXPECT_EQ(S_StreamBufferedFrames(0), 3000u - SOUND_BLOCK_FRAMES);
    EXPECT_EQ(S_StreamPlayedFrames(0), uint64_t(SOUND_BLOCK_FRAMES));
    S_StreamSetPaused(0, false);
    S_StreamSetVolume(0, 7);  // clamped to 1
    out = MixBlock();
    // The paused block consumed nothing, so this one starts at frame SOUND_BLOCK_FRAMES, whose
    // number is one higher.
    EXPECT_NEAR(out[0], SOUND_BLOCK_FRAMES + 1, 1);
    S_StreamSetVolume(0, 0.5f);
    out = MixBlock();
    EXPECT_NEAR(out[0], (2 * SOUND_BLOCK_FRAMES + 1) / 2, 1);
    // Only frames taken from the ring count, so a partly filled last block still ends the total at
    // 3000.
    EXPECT_EQ(S_StreamPlayedFrames(0), 3000u);
}

TEST_F(SoundStream, RestartKeepsTheBufferAndResetsTheCounts) {
    S_StreamStart(0);
    int16_t *buffer = s.streams[0].data;
    std::vector<int16_t> frames = Numbered(0, 500);
    S_StreamSamples(0, frames.data(), 500);
    MixBlock();
    S_StreamStart(0);
    EXPECT_EQ(s.streams[0].data, buffer);
    // The 500 frames were mixed before the restart, so the count has to drop back to zero.
    EXPECT_EQ(S_StreamPlayedFrames(0), 0u);
    EXPECT_EQ(S_StreamBufferedFrames(0), 0u);
}

}  // namespace
