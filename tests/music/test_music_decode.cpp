// Decoding into stream 1 and what steers it: stop, fades, the volume levels and s_musicvolume,
// seeking, suspension, tracks that cannot play, the archive extract, the codecs and the sweep of
// temporary files left by processes that are gone.
#include <sys/wait.h>

#include <cmath>

#include "tests/music/music_fixture.h"

using namespace music_test;

namespace {

class MusicDecode : public MusicTest {};

TEST_F(MusicDecode, StopFadesAndVolume) {
    Play("long.wav", 12);
    Frame();
    Message().Byte(4).Byte(1).Parse();  // fade-out over two seconds
    EXPECT_EQ(cl_music.fade, MUSIC_FADE_OUT);
    clock_ms += 500;
    Frame();
    EXPECT_NEAR(Volume(), 0.75f, 0.01f);
    const uint32_t fade_start = cl_music.fade_start;
    Message().Byte(4).Byte(1).Parse();  // already fading out: nothing changes
    EXPECT_EQ(cl_music.fade_start, fade_start);
    clock_ms += 500;
    Frame();
    EXPECT_NEAR(Volume(), 0.5f, 0.01f);
    Message().Byte(4).Byte(0).Parse();
    EXPECT_TRUE(Paused());
    EXPECT_TRUE(cl_music.stopped);
    Message().Byte(5).Parse();  // resume
    EXPECT_FALSE(Paused());
    EXPECT_NEAR(Volume(), 1.0f, 0.001f);

    // A fade-out that runs its course stops the music.
    Message().Byte(4).Byte(1).Parse();
    clock_ms += 2001;
    Frame();
    EXPECT_TRUE(cl_music.stopped);
    EXPECT_TRUE(Paused());
    EXPECT_EQ(Volume(), 0.0f);

    Message().Byte(8).Long(200).Parse();
    EXPECT_EQ(cl_music.level, 127);
    Message().Byte(8).Long(-5).Parse();
    EXPECT_EQ(cl_music.level, 0);
    Message().Byte(8).Long(127).Parse();
    Thematic("long.wav", 40);
    Frame();
    EXPECT_NEAR(Volume(), 1.0f, 0.001f);
    Message().Byte(8).Long(0).Parse();  // the game level does not reach thematic music
    Frame();
    EXPECT_NEAR(Volume(), 1.0f, 0.001f);
    Message().Byte(10).Long(127 / 2).Parse();
    EXPECT_NEAR(Volume(), 63.0f / 127, 0.01f);
}

TEST_F(MusicDecode, MusicVolumeZeroPausesAndHoldsTheFadeClock) {
    Play("long.wav", 12, 0, 2000);  // fade-in over two seconds
    clock_ms += 500;
    Frame();
    EXPECT_NEAR(Volume(), 0.25f, 0.01f);
    Cvar_Set("s_musicvolume", "0");
    Frame();
    EXPECT_TRUE(Paused());
    for (int i = 0; i < 10; i++) {
        clock_ms += 100;
        Frame();
    }
    Cvar_Set("s_musicvolume", "1");
    Frame();
    EXPECT_FALSE(Paused());
    EXPECT_NEAR(Volume(), 0.25f, 0.01f);
    Cvar_Set("s_musicvolume", "0.5");
    Frame();
    EXPECT_NEAR(Volume(), 0.125f, 0.01f);
}

TEST_F(MusicDecode, SuspendPausesUntilResumed) {
    Play("long.wav", 12);
    Frame();
    CL_MusicSuspend();
    EXPECT_TRUE(CL_MusicIsSuspended());
    EXPECT_TRUE(Paused());
    const uint64_t played = S_StreamPlayedFrames(MUSIC_STREAM);
    Frame();
    EXPECT_EQ(S_StreamPlayedFrames(MUSIC_STREAM), played);
    CL_MusicResumeFromSuspend();
    EXPECT_FALSE(Paused());
    EXPECT_GT(Frame(), 0u);
}

TEST_F(MusicDecode, PositionSeeksInTheTrack) {
    Play("long.wav", 12);
    Frame();
    Message().Byte(9).Long(1500).Parse();
    const int32_t at = CL_MusicCurrentPositionMS();
    EXPECT_GE(at, 1400);
    EXPECT_LE(at, 1600);
    Message().Byte(11).Long(500).Parse();  // thematic position: not in mode 3
    EXPECT_EQ(cl_music.base_ms, 1500);
    // What plays from there is the rest of the track.
    const uint64_t rest = RunUntilCommand(3);
    EXPECT_NEAR(double(rest) / 44100, 1.5, 0.1);

    Play("long.wav", 13, 2000);  // a start position
    EXPECT_EQ(commands.back(), "music_selected 13 0 2000 1");
}

TEST_F(MusicDecode, TracksThatCannotPlayAreSkipped) {
    const struct {
        const char *list;
        const char *selected;
    } cases[] = {
        {"none.wav;t1.wav", "music_selected 12 1 0 2"},
        {"../outside.wav;t1.wav", "music_selected 12 1 0 2"},
        {"x.mp3;t1.wav", "music_selected 12 1 0 2"},
        {"none.wav;../outside.wav;x.mp3", nullptr},
    };
    for (const auto &c : cases) {
        CL_MusicReset();
        commands.clear();
        Play(c.list, 12);
        if (c.selected) {
            EXPECT_EQ(commands, std::vector<std::string>{c.selected}) << c.list;
            EXPECT_TRUE(cl_music.decoding) << c.list;
        } else {
            EXPECT_EQ(commands, std::vector<std::string>{"music_finished 12"}) << c.list;
            EXPECT_EQ(cl_music.mode, MUSIC_NONE);
        }
    }
}

TEST_F(MusicDecode, ArchiveTrackPlaysFromATemporaryExtract) {
    const std::string extract = media->dir / ("user/qlm-music-" + std::to_string(getpid()) + ".tmp");
    Play("music\\packed.wav", 12);
    ASSERT_EQ(commands, std::vector<std::string>{"music_selected 12 0 0 1"});
    EXPECT_TRUE(std::filesystem::exists(extract));
    const uint64_t mixed = RunUntilCommand(2);
    EXPECT_NEAR(double(mixed) / 44100, 0.3, 0.05);
    EXPECT_EQ(commands.back(), "music_finished 12");
    EXPECT_FALSE(std::filesystem::exists(extract));
}

// Goertzel power of one channel of the stream's next frames.
double TonePower(const std::vector<int16_t> &stereo, double hz) {
    double w = 2 * M_PI * hz / 44100, c = 2 * std::cos(w), s1 = 0, s2 = 0;
    for (size_t i = 0; i < stereo.size(); i += 2) {
        double s0 = stereo[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

TEST_F(MusicDecode, CodecsAndRateChangesReachStreamOneAt44100) {
    const struct {
        const char *file;
        double seconds, within;
    } cases[] = {
        {"tone.mp3", 0.3, 0.06}, {"tone.flac", 0.3, 0.01}, {"low.mp3", 0.3, 0.06},
        // Each part keeps its encoder padding; a resampler left at 22050 Hz would make it 0.9 s.
        {"chained.mp3", 0.6, 0.12},
    };
    for (const auto &c : cases) {
        CL_MusicReset();
        Play(c.file, 12);
        ASSERT_TRUE(cl_music.decoding) << c.file;
        // The first block holds the 440 Hz tone, at the right pitch whatever the file's rate.
        std::vector<int16_t> out(size_t(SOUND_BLOCK_FRAMES) * 2);
        S_Lock();
        S_MixAudio(nullptr, reinterpret_cast<uint8_t *>(out.data()), int(out.size() * 2));
        S_Unlock();
        EXPECT_GT(TonePower(out, 440), 50 * TonePower(out, 880)) << c.file;
        commands.clear();
        const uint64_t mixed = SOUND_BLOCK_FRAMES + RunUntilCommand(1);
        EXPECT_NEAR(double(mixed) / 44100, c.seconds, c.within) << c.file;
    }
}

TEST_F(MusicDecode, SweepRemovesExtractsOfEndedProcesses) {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    const std::string dead = media->dir / ("user/qlm-music-" + std::to_string(child) + ".tmp");
    const std::string alive = media->dir / ("user/qlm-music-" + std::to_string(getppid()) + ".tmp");
    const std::string other = media->dir / "user/qlm-music-x.tmp";
    for (const std::string &path : {dead, alive, other}) std::ofstream(path) << "x";
    CL_MusicInit();
    EXPECT_FALSE(std::filesystem::exists(dead));
    EXPECT_TRUE(std::filesystem::exists(alive));
    EXPECT_TRUE(std::filesystem::exists(other));
    std::filesystem::remove(alive);
    std::filesystem::remove(other);
}

}  // namespace
