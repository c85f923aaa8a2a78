// The mixer on SDL's own audio thread: the disk driver captures a stream tone to a file, and the
// main thread starts and stops streams and channels while the audio thread mixes (run under
// ThreadSanitizer too). The disk driver with no delay mixes as fast as it can.
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "common/cvar.h"
#include "tests/sound/snd_fixture.h"

using namespace snd_test;

namespace {

void UseDiskDriver(const std::string &file) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
}

bool WaitUntil(const std::function<bool()> &done) {
    for (int i = 0; i < 5000; i++) {
        if (done()) return true;
        SDL_Delay(1);
    }
    return false;
}

TEST(SoundThreads, DiskDriverCapturesAStreamTone) {
    char folder[] = "/tmp/qlm-sound-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string file = std::string(folder) + "/out.raw";
    UseDiskDriver(file);
    ASSERT_TRUE(S_Init());
    constexpr uint32_t frames = 88200;  // 880 whole periods of 440 Hz
    std::vector<int16_t> tone(frames * 2);
    for (uint32_t i = 0; i < frames; i++)
        tone[i * 2] = tone[i * 2 + 1] = int16_t(std::lrint(0.5 * 32767 * std::sin(2 * M_PI * 440 * i / 44100.0)));
    S_Lock();  // the whole tone goes in before the thread mixes any of it
    S_StreamStart(1);
    uint32_t taken = S_StreamSamples(1, tone.data(), frames);
    S_Unlock();
    ASSERT_EQ(taken, frames);
    EXPECT_TRUE(WaitUntil([] { return S_StreamPlayedFrames(1) == frames; }));
    S_Shutdown();

    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), size_t(frames) * 4);
    double sum = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        int16_t v;
        std::memcpy(&v, bytes.data() + i, 2);
        sum += double(v) * v;
    }
    double rms = std::sqrt(sum / (2.0 * frames));  // everything outside the tone is silence
    EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0) * 32767, 0.01 * 0.5 / std::sqrt(2.0) * 32767);
    unlink(file.c_str());
    rmdir(folder);
}

TEST(SoundThreads, MainThreadChangesWhileTheAudioThreadMixes) {
    UseDiskDriver("/dev/null");
    ASSERT_TRUE(S_Init());
    SoundPtr short_sound = ConstantSound(300, 2000), looped = ConstantSound(5000, -1000);
    std::vector<int16_t> frames(4096, 500);
    const float right[2] = {1, 0};
    uint64_t played = 0;
    uint32_t events = 0;
    for (int round = 0; round < 300; round++) {
        int n = round & 1;
        S_StreamStart(n);
        S_StreamSamples(n, frames.data(), 2048);
        S_StreamSetVolume(n, 0.5f);
        ChannelStart o;
        o.request_id = uint32_t(round + 1);
        o.spatial = round % 3 == 0;
        o.origin[0] = float(round);
        StartInMemory(short_sound.get(), o);
        ChannelStart loop;
        loop.looping = true;
        int l = StartInMemory(looped.get(), loop);
        const float position[2] = {float(round), 0};
        S_SetListener(position, right);
        Cvar_Set("s_dynamics", round % 4 == 0 ? "2" : "1");
        CL_SoundFrame();
        SDL_Delay(round % 10 == 0 ? 1 : 0);
        // On a loaded machine the audio thread may not run for many rounds; wait until it has
        // mixed once, so the rounds after it overlap real mixing.
        if (played == 0) WaitUntil([n] { return S_StreamPlayedFrames(n) > 0; });
        played += S_StreamPlayedFrames(n);
        S_StreamSetPaused(n, round % 5 == 0);
        S_EndChannel(l);
        if (round % 50 == 49) S_StopAllSounds();
        S_StreamStop(n);
        events += uint32_t(DrainEvents().size());
    }
    S_Shutdown();
    Cvar_Set("s_dynamics", "0");
    EXPECT_GT(played, 0u);
    EXPECT_GT(events, 0u);
}

}  // namespace
