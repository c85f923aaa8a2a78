// The output device: start-up under working and missing drivers, device names, changes through
// s_device with the fallback to the default and the recovery from a change that left no device.
#include <string>

#include "common/cvar.h"
#include "tests/sound/snd_fixture.h"

using namespace snd_test;

namespace {

// The search resumes one character past each match, so overlapping matches count separately, and a
// text without the line gives 0.
int CountOf(const std::string &text, const std::string &line) {
    int n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) n++;
    return n;
}

// Fails the next `failing_opens` device opens, then opens for real.
int failing_opens;
// Has the signature of SDL_OpenAudioDevice so that it can be put in s_open_audio_device. A refusal
// returns 0, SDL's failure value, and sets the SDL error because the tests compare that text in
// the report. The counter is shared, so a test sets it before the opens it wants refused and puts
// the real function back afterwards.
SDL_AudioDeviceID FlakyOpen(const char *name, int capture, const SDL_AudioSpec *want, SDL_AudioSpec *have,
                            int allowed) {
    if (failing_opens > 0) {
        failing_opens--;
        SDL_SetError("open hook refused");
        return 0;
    }
    return SDL_OpenAudioDevice(name, capture, want, have, allowed);
}

TEST(SoundDevice, DummyDriverOpensTheSystemDefault) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_TRUE(S_Init());
    EXPECT_NE(s.device, 0u);
    ASSERT_NE(S_DeviceName(0), nullptr);
    EXPECT_STREQ(S_DeviceName(0), "System audio output device");
    // Index 0 is the one valid index here; one past the end and a negative index both give null.
    EXPECT_EQ(S_DeviceName(1), nullptr);
    EXPECT_EQ(S_DeviceName(-1), nullptr);
    EXPECT_EQ(s.mix.master, 1.0f);
    S_Shutdown();
    EXPECT_EQ(S_DeviceName(0), nullptr);
}

// Standard error is captured across the whole sequence and compared exactly, so a second report
// from any call after the failed S_Init fails the test.
TEST(SoundDevice, MissingDriverLeavesEveryCallDoingNothing) {
    setenv("SDL_AUDIODRIVER", "nosuchdriver", 1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(S_Init());
    S_StreamStart(0);
    std::vector<int16_t> frames(200);
    // After a failed start no frames are taken, unlike the case where a running system has lost
    // its device.
    EXPECT_EQ(S_StreamSamples(0, frames.data(), 100), 0u);
    EXPECT_EQ(S_StreamBufferedFrames(0), 0u);
    EXPECT_EQ(S_DeviceName(0), nullptr);
    S_SetDevice("x");
    S_StopAllSounds();
    S_EndChannel(0);
    sound_event_t e;
    EXPECT_FALSE(S_PollSoundEvent(&e));
    CL_SoundFrame();
    S_Shutdown();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[sound] SDL_Init: Audio target 'nosuchdriver' not available\n");
}

TEST(SoundDevice, FailedDefaultOpenIsReported) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    s_open_audio_device = FlakyOpen;
    // One refusal is enough, since the default open has nothing further to fall back to.
    failing_opens = 1;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(S_Init());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[sound] SDL_OpenAudioDevice: open hook refused\n");
    s_open_audio_device = SDL_OpenAudioDevice;
}

TEST(SoundDevice, UnknownDeviceFallsBackOnceAndEmptyNameRecoversFromNoDevice) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    Cvar_Set("s_device", "");
    ASSERT_TRUE(S_Init());
    testing::internal::CaptureStderr();
    Cvar_Set("s_device", "nosuch");
    // The name stays the same for ten frames and the fallback is reported once, so the change is
    // not retried each frame.
    for (int frame = 0; frame < 10; frame++) CL_SoundFrame();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(CountOf(err, "[sound] output device 'nosuch' did not open; using the system's default\n"), 1) << err;
    EXPECT_NE(s.device, 0u);

    // A change whose default open fails too leaves no device; sound calls still work.
    s_open_audio_device = FlakyOpen;
    // The first refusal meets the open of 'other' and the second the fallback to the default,
    // which leaves no device.
    failing_opens = 2;
    testing::internal::CaptureStderr();
    Cvar_Set("s_device", "other");
    CL_SoundFrame();
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "[sound] output device 'other' did not open; using the system's default\n"
              "[sound] no output device opened: open hook refused\n");
    EXPECT_EQ(s.device, 0u);
    S_StreamStart(1);
    std::vector<int16_t> frames(20, 1);
    // Streams exist independently of the device: all 10 frames are accepted while s.device is 0.
    EXPECT_EQ(S_StreamSamples(1, frames.data(), 10), 10u);

    // Both refusals are used up, so the hook now passes the open on to SDL.
    Cvar_Set("s_device", "");
    CL_SoundFrame();
    EXPECT_NE(s.device, 0u);
    EXPECT_EQ(S_StreamBufferedFrames(1), 10u);  // the stream outlived the change
    s_open_audio_device = SDL_OpenAudioDevice;
    S_Shutdown();
}

TEST(SoundDevice, EmptyNameThatFailsStaysWithoutDevice) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_TRUE(S_Init());
    s_open_audio_device = FlakyOpen;
    failing_opens = 1;
    testing::internal::CaptureStderr();
    // The default itself is asked for, so a single refusal already leaves no device and just one
    // line is printed.
    S_SetDevice("");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[sound] no output device opened: open hook refused\n");
    EXPECT_EQ(s.device, 0u);
    // Null asks for the default just as an empty name does, and the used-up counter lets it open.
    S_SetDevice(nullptr);
    EXPECT_NE(s.device, 0u);
    s_open_audio_device = SDL_OpenAudioDevice;
    S_Shutdown();
}

// The second round shows that a shutdown leaves nothing behind that stops a new start.
TEST(SoundDevice, InitAndShutdownTwice) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    for (int round = 0; round < 2; round++) {
        ASSERT_TRUE(S_Init());
        S_StreamStart(0);
        S_StreamStart(1);
        SoundPtr sound = ConstantSound(100, 1);
        ChannelStart o;
        o.request_id = 1;
        StartInMemory(sound.get(), o);
        // Shutdown has to come before the end of the round, where the sound is freed while its
        // channel could still point at it.
        S_Shutdown();
        EXPECT_EQ(s.device, 0u);
        EXPECT_EQ(s.streams[0].data, nullptr);
        EXPECT_EQ(s.sound_events, nullptr);
    }
}

TEST(SoundDevice, FrameAppliesCvarsToTheMixAndTheMuteMask) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_TRUE(S_Init());
    s_window_has_focus = [] { return false; };
    struct {
        // A row's master and mute are the values expected in s.mix.master and s.mute_mask after
        // one frame.
        const char *cvar, *value;
        float master;
        uint32_t mute;
    } cases[] = {
        {"s_background", "0", 0, 0},            // unfocused and silenced in the background
        {"s_background", "1", 1, 0},
        {"s_responses", "0", 1, SOUND_MUTE_RESPONSES},
        {"s_responses", "1", 1, 0},
        {"s_voicevolume", "0", 1, SOUND_MUTE_RESPONSES},
        {"s_voicevolume", "7", 1, 0},
    };
    // The cvars keep their values from row to row, so the order matters: s_background stays 1
    // after the second row, and s_responses is back at 1 before the voice volume alone has to set
    // the mute bit.
    for (auto c : cases) {
        SCOPED_TRACE(std::string(c.cvar) + " " + c.value);
        Cvar_Set(c.cvar, c.value);
        CL_SoundFrame();
        EXPECT_EQ(s.mix.master, c.master);
        EXPECT_EQ(s.mute_mask.load(), c.mute);
    }
    EXPECT_EQ(s.mix.group[SOUND_GROUP_VOICE], 1.0f);  // clamped
    // Cvars and the focus hook outlive the test, so both are put back for the tests that follow.
    Cvar_Set("s_voicevolume", "1");
    s_window_has_focus = nullptr;
    S_Shutdown();
}

}  // namespace
