// Hand-mixed blocks: fall-off and pan, groups, master ramp, dynamics, mono, delays with their
// audible notification, ends and loops.
#include <cmath>

#include "common/cvar.h"
#include "tests/sound/snd_fixture.h"

using namespace snd_test;

namespace {

// left and right are the expected gains; a tolerance of 0 demands an exact match.
struct GainCase {
    const char *name;
    bool spatial;
    float along_right;  // distance from the listener along its right vector
    float attenuation;
    float left, right;
    float tolerance;
};

class SoundMix : public SoundTest {};

TEST_F(SoundMix, FallOffAndPanFollowDistanceAndDirection) {
    // The listener stands off the origin and faces along y, so the direction is really used.
    const float position[2] = {100, -50}, right[2] = {0, 1};
    S_SetListener(position, right);
    // At 2000 the gain is (3000 - 2000) / 2600 = 0.385, and attenuation 2 squares it to 0.148.
    // Attenuation 0.5 still gives 0.385, so values between 0 and 1 do not soften the fall-off.
    // Attenuation 0 keeps full gain right up to 3000, where it drops to nothing.
    const GainCase cases[] = {
        {"attenuation 2 at 2000", true, 2000, 2, 0, 0.148f, 0.001f},
        {"attenuation 0.5 at 2000", true, 2000, 0.5f, 0, 0.385f, 0.001f},
        {"attenuation 0 at 2999.9", true, 2999.9f, 0, 0, 1, 1e-6f},
        {"attenuation 0 at 3000", true, 3000, 0, 0, 0, 0},
        {"left side at 500", true, -500, 1, (3000 - 500) / 2600.0f, 0, 1e-5f},
        {"at the listener", true, 0, 1, 0.5f, 0.5f, 0},
        {"not spatial", false, 2000, 2, 1, 1, 0},
    };
    SoundPtr sound = ConstantSound(4096, 16384);
    for (const GainCase &c : cases) {
        SCOPED_TRACE(c.name);
        ChannelStart o;
        o.spatial = c.spatial;
        // With the right vector (0, 1), a distance of 2000 puts the sound at (100, 1950).
        o.origin[0] = position[0] + right[0] * c.along_right;
        o.origin[1] = position[1] + right[1] * c.along_right;
        o.attenuation = c.attenuation;
        int n = StartInMemory(sound.get(), o);
        std::vector<int16_t> out = MixBlock();
        EXPECT_NEAR(s.channels[n].left, c.left, c.tolerance);
        EXPECT_NEAR(s.channels[n].right, c.right, c.tolerance);
        EXPECT_TRUE(s.channels[n].active);
        // Samples come in divided by 32768 and go out multiplied by 32767. At gain 1, 16384
        // becomes 16383.5, which lrint rounds to the even 16384.
        EXPECT_EQ(out[0], std::lrint(s.channels[n].left * 16384 * 32767 / 32768.0));
        EXPECT_EQ(out[1], std::lrint(s.channels[n].right * 16384 * 32767 / 32768.0));
        // Without this the next case would mix on top of this sound.
        S_StopAllSounds();
    }
}

TEST_F(SoundMix, GroupVolumeScalesOnlyItsGroup) {
    // Voice is set to 0.25 while the master and the other groups stay at 1.
    sound_mix_t mix{1, {1, 0.25f, 1, 1}, 0, 0};
    S_SetMix(&mix);
    // Two blocks long, so the voice sound still has samples when the second sound joins it.
    SoundPtr sound = ConstantSound(2048, 8192);
    ChannelStart voice;
    voice.group = SOUND_GROUP_VOICE;
    StartInMemory(sound.get(), voice);
    std::vector<int16_t> out = MixBlock();
    EXPECT_EQ(out[0], std::lrint(0.25 * 8192 * 32767 / 32768.0));
    EXPECT_EQ(s.channels[0].left, 1.0f);  // the stored gains leave the group out
    StartInMemory(sound.get());
    out = MixBlock();
    // The voice sound adds 0.25 and the effects sound 1. The sum, 10240, is about 0.31 of full
    // scale and stays below the soft clip.
    EXPECT_EQ(out[0], std::lrint(1.25 * 8192 * 32767 / 32768.0));
}

TEST_F(SoundMix, MasterVolumeChangeRampsOverOneBlock) {
    SoundPtr sound = ConstantSound(8192, 16384);
    StartInMemory(sound.get());
    Cvar_Set("s_mastervolume", "1");
    CL_SoundFrame();
    // This block settles the master at 1, so the ramp measured next starts from a known value.
    MixBlock();
    Cvar_Set("s_mastervolume", "0");
    CL_SoundFrame();
    std::vector<int16_t> out = MixBlock();
    for (int i = 1; i <= SOUND_BLOCK_FRAMES; i++) {
        // Frame i already has the gain 1 - i / 1024: the first frame is slightly down, frame 512
        // is at half, about 8192, and the last one is at 0.
        long want = std::lrint(0.5 * (1 - i / 1024.0) * 32767);
        ASSERT_NEAR(out[(i - 1) * 2], want, 1) << "frame " << i;
        ASSERT_EQ(out[(i - 1) * 2 + 1], out[(i - 1) * 2]);
    }
    out = MixBlock();
    // The sound is 8192 frames long and has played 2048 before this block, so the silence comes
    // from the master and not from its end.
    EXPECT_EQ(out, std::vector<int16_t>(out.size(), 0));
    Cvar_Set("s_mastervolume", "1");
}

TEST_F(SoundMix, DynamicsPresetOutsideTheTableIsWide) {
    // A quiet sound: the night preset lifts it, an unknown preset leaves it as wide does.
    SoundPtr sound = ConstantSound(SOUND_BLOCK_FRAMES * 8, 1000);
    StartInMemory(sound.get());
    // Each call moves the sound on by one block; blocks can still be compared because the sound is
    // constant and lasts eight of them.
    auto block_at = [](const char *preset) {
        Cvar_Set("s_dynamics", preset);
        CL_SoundFrame();
        return MixBlock();
    };
    std::vector<int16_t> wide = block_at("0");
    EXPECT_EQ(block_at("5"), wide);
    std::vector<int16_t> night = block_at("2");
    // The last sample is compared, after the preset has had a whole block to act.
    EXPECT_GT(night.back(), wide.back() * 2);
    Cvar_Set("s_dynamics", "0");
}

TEST_F(SoundMix, SoftClipBendsOnlyAboveFourFifths) {
    SoundPtr loud = ConstantSound(4096, 16384), quiet = ConstantSound(4096, 13107);
    StartInMemory(loud.get());
    StartInMemory(loud.get());  // 1.0 before the clip
    ChannelStart other_side;
    other_side.volume = -1;  // 0.4 on the other sign: below the knee, untouched
    StartInMemory(quiet.get(), other_side);
    std::vector<int16_t> out = MixBlock();
    // The three sounds add up to 0.5 + 0.5 - 0.4 = 0.6, under the knee at 0.8. The clip therefore
    // acts on the sum: the two loud sounds alone would have been bent.
    double before = (2 * 16384 - 13107) / 32768.0;
    EXPECT_EQ(out[0], std::lrint(before * 32767));
    S_StopAllSounds();
    StartInMemory(loud.get());
    StartInMemory(loud.get());
    out = MixBlock();
    // The sum is 1.0, so the part above 0.8 is bent to 0.2 * tanh(1), giving about 0.952, or
    // 31205.
    EXPECT_EQ(out[0], std::lrint((0.8 + 0.2 * std::tanh((1.0 - 0.8) / 0.2)) * 32767));
    S_Lock();
    // All channels were stopped before, so the two loud sounds sit in channels 0 and 1. Turning
    // their sign must give the exact mirror image.
    for (int i = 0; i < 2; i++) s.channels[i].volume = -1;
    S_Unlock();
    out = MixBlock();
    EXPECT_EQ(out[0], -std::lrint((0.8 + 0.2 * std::tanh((1.0 - 0.8) / 0.2)) * 32767));
}

TEST_F(SoundMix, MonoGivesBothSidesTheAverage) {
    const float position[2] = {0, 0}, right[2] = {1, 0};
    S_SetListener(position, right);
    SoundPtr sound = ConstantSound(4096, 16384);
    ChannelStart o;
    o.spatial = true;
    o.origin[0] = 300;  // fully right
    StartInMemory(sound.get(), o);
    std::vector<int16_t> stereo = MixBlock();
    EXPECT_EQ(stereo[0], 0);
    Cvar_Set("s_mono", "1");
    CL_SoundFrame();
    std::vector<int16_t> mono = MixBlock();
    for (size_t i = 0; i < mono.size(); i += 2) ASSERT_EQ(mono[i], mono[i + 1]);
    // The left side was silent, so the average is half of the right; the tolerance of 1 covers
    // rounding.
    EXPECT_NEAR(mono[0], stereo[1] / 2, 1);
    Cvar_Set("s_mono", "0");
}

TEST_F(SoundMix, StreamUnderrunIsSilence) {
    S_StreamStart(1);
    std::vector<int16_t> frames(200, 8192);
    // The 200 samples are 100 stereo frames, and the count passed and returned is in frames.
    ASSERT_EQ(S_StreamSamples(1, frames.data(), 100), 100u);
    std::vector<int16_t> out = MixBlock();
    for (int i = 0; i < 100; i++) ASSERT_EQ(out[i * 2], 8192) << i;
    for (int i = 100; i < SOUND_BLOCK_FRAMES; i++) ASSERT_EQ(out[i * 2], 0) << i;
    // Just the frames that were delivered count as played; the silence filling the rest of the
    // block does not.
    EXPECT_EQ(S_StreamPlayedFrames(1), 100u);
    EXPECT_EQ(S_StreamBufferedFrames(1), 0u);
}

TEST_F(SoundMix, DelayedSoundStartsInsideItsBlockAndThenTurnsAudible) {
    SoundPtr sound = ConstantSound(44100, 4000);
    ChannelStart o;
    o.request_id = 77;
    o.cooldown_key = 5;
    o.delay_seconds = 0.5f;  // 22050 frames
    StartInMemory(sound.get(), o);
    ASSERT_EQ(DrainEvents().size(), 1u);  // queued at once
    // These 21 blocks cover 21504 frames, all of them before the start at 22050.
    for (int block = 1; block <= 21; block++) {
        std::vector<int16_t> out = MixBlock();
        ASSERT_EQ(out, std::vector<int16_t>(out.size(), 0)) << "block " << block;
        ASSERT_TRUE(DrainEvents().empty()) << "block " << block;
    }
    std::vector<int16_t> out = MixBlock();
    int first = 0;
    while (first < SOUND_BLOCK_FRAMES && out[first * 2] == 0) first++;
    // 22050 - 21504 = 546, so the start is exact to the frame and not moved to a block edge.
    EXPECT_EQ(first, 546);
    std::vector<sound_event_t> events = DrainEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, SOUND_EVENT_AUDIBLE);
    EXPECT_EQ(events[0].request_id, 77u);
    EXPECT_EQ(events[0].cooldown_key, 5u);
    MixBlock();
    EXPECT_TRUE(DrainEvents().empty());  // audible only once
}

// The first block takes 1024 of the 1500 frames and the second the other 476, so frame 475 is its
// last sounding one.
TEST_F(SoundMix, SoundEndsInTheBlockItRunsOut) {
    SoundPtr sound = ConstantSound(1500, 4000);
    ChannelStart o;
    o.request_id = 9;
    int n = StartInMemory(sound.get(), o);
    MixBlock();
    EXPECT_EQ(DrainEvents().size(), 2u);  // queued, audible
    std::vector<int16_t> out = MixBlock();
    EXPECT_NE(out[475 * 2], 0);
    EXPECT_EQ(out[476 * 2], 0);
    std::vector<sound_event_t> events = DrainEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, SOUND_EVENT_ENDED);
    EXPECT_FALSE(s.channels[n].active);
}

// The end must be noticed as the last frame is used up, not one block later when no samples are
// found.
TEST_F(SoundMix, SoundFillingItsBlockExactlyEndsInThatBlock) {
    SoundPtr sound = ConstantSound(SOUND_BLOCK_FRAMES, 4000);
    ChannelStart o;
    o.request_id = 3;
    int n = StartInMemory(sound.get(), o);
    MixBlock();
    EXPECT_FALSE(s.channels[n].active);
    std::vector<sound_event_t> events = DrainEvents();
    ASSERT_EQ(events.size(), 3u);  // queued, audible, ended
    EXPECT_EQ(events[2].kind, SOUND_EVENT_ENDED);
}

TEST_F(SoundMix, LoopWrapsToItsLoopStartOrToTheBeginning) {
    std::vector<int16_t> ramp(1500);
    // Each sample is its position plus one, so an output value tells which frame was played.
    for (size_t i = 0; i < ramp.size(); i++) ramp[i] = int16_t(i + 1);
    struct {
        int32_t loop_start;
        int16_t after_wrap;
    } cases[] = {{1000, 1001}, {-1, 1}, {1500, 1}, {5000, 1}};
    for (auto c : cases) {
        SCOPED_TRACE(c.loop_start);
        SoundPtr sound = MakeSound(ramp, c.loop_start);
        ChannelStart o;
        o.looping = true;
        int n = StartInMemory(sound.get(), o);
        std::vector<int16_t> first = MixBlock();
        EXPECT_EQ(first[0], 1);
        std::vector<int16_t> second = MixBlock();
        // The second block begins at frame 1024, so its frame 475 is the last of the 1500 and the
        // wrap comes right after it.
        EXPECT_EQ(second[475 * 2], 1500);
        EXPECT_EQ(second[476 * 2], c.after_wrap);
        EXPECT_EQ(second[477 * 2], c.after_wrap + 1);
        EXPECT_TRUE(s.channels[n].active);
        S_StopAllSounds();
    }
}

TEST_F(SoundMix, StopAllSoundsEndsEveryChannelAndClearsTheTable) {
    SoundPtr sound = ConstantSound(4096, 100);
    for (uint32_t i = 1; i <= 3; i++) {
        ChannelStart o;
        o.request_id = i;
        StartInMemory(sound.get(), o);
    }
    S_Lock();
    // An entry is made by hand, since these sounds have no cooldown key, so that its clearing can
    // be seen.
    s.cooldowns[7] = {1234, 1};
    S_Unlock();
    ASSERT_EQ(DrainEvents().size(), 3u);  // queued
    S_StopAllSounds();
    std::vector<sound_event_t> events = DrainEvents();
    ASSERT_EQ(events.size(), 3u);
    // Sounds that were stopped before a single block was mixed still report their end, once each.
    for (const sound_event_t &e : events) EXPECT_EQ(e.kind, SOUND_EVENT_ENDED);
    // With no channel pointing at the samples any more, the caller can free the sound.
    for (const sound_channel_t &ch : s.channels) EXPECT_EQ(ch.data, nullptr);
    EXPECT_EQ(s.cooldowns[7].active, 0);
}

}  // namespace
