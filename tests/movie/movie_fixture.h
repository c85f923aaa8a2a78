// Movie test fixture: the headless client on the recording renderer in an 800 x 600 window, sound
// under SDL's dummy driver with the device paused so stream 0 is used up by hand-mixed blocks, a
// clock the test moves, and a game folder of ffmpeg-made movies with an archive holding one.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/cl_movie.h"
#include "client/cl_music.h"
#include "client/cl_services.h"
#include "client/client.h"
#include "client/con_console.h"
#include "client/snd_local.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "common/files.h"
#include "modules/prask/prask_standin.h"
#include "tests/mpq/mpq_builder.h"
#include "tests/music/music_fixture.h"
#include "tests/support/headless_client.h"
#include "tests/support/run_process.h"

namespace movie_test {

inline uint32_t clock_ms = 1000;
inline uint32_t Clock() { return clock_ms; }

// The suite's game folder, made once.
struct Media {
    mpqtest::TempDir dir;
    bool ok = true;
    void Make(const std::string &name, std::vector<std::string> args) {
        args.insert(args.begin(), {music_test::Ffmpeg(), "-hide_banner", "-loglevel", "error", "-y"});
        args.push_back(dir / name);
        const qlm_test::ProcessResult r = qlm_test::RunProcess(args);
        ok = ok && r.exit_code == 0;
        EXPECT_EQ(r.exit_code, 0) << name << ": " << r.err;
    }
    Media() {
        for (const char *folder : {"game/Movies", "game/clips", "user"})
            std::filesystem::create_directories(dir.path / folder);
        const std::vector<std::string> pictures = {"-f", "lavfi", "-i", "testsrc=size=96x48:rate=10"};
        std::vector<std::string> silent = pictures;
        silent.insert(silent.end(), {"-t", "1", "-c:v", "mjpeg", "-f", "avi"});
        Make("game/Movies/silent.mpq", silent);
        const auto sound = [&](const char *seconds) {
            std::vector<std::string> args = pictures;
            args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", seconds,
                                     "-c:v", "mjpeg", "-c:a", "pcm_s16le", "-f", "avi"});
            return args;
        };
        Make("game/Movies/intro.mpq", sound("1"));
        Make("packed.avi", sound("1"));
        Make("game/Movies/long.mpq", sound("3"));
        Make("game/clips/a.avi", silent);
        Make("game/Movies/audio.mpq", {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "pcm_s16le", "-f", "avi"});
        Make("game/tone.wav", {"-f", "lavfi", "-i", "sine=duration=3", "-ac", "2"});
        std::ofstream(dir / "game/Movies/garbage.mpq") << "this is a text file, not a movie\n";
        // Pictures and sound that change mid-stream: 96 x 48 4:2:0 with mono 22050 Hz sound, then
        // 64 x 64 4:2:2 with stereo 44100 Hz sound.
        Make("a.ts", {"-f", "lavfi", "-i", "testsrc=size=96x48:rate=25", "-f", "lavfi", "-i", "sine=sample_rate=22050",
                      "-t", "0.5", "-c:v", "mpeg1video", "-c:a", "mp2", "-ac", "1", "-f", "mpegts"});
        Make("b.ts", {"-f", "lavfi", "-i", "testsrc=size=64x64:rate=25", "-f", "lavfi", "-i", "sine=sample_rate=44100",
                      "-t", "0.5", "-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-c:a", "mp2", "-ac", "2",
                      "-output_ts_offset", "0.5", "-f", "mpegts"});
        std::ofstream changes(dir / "game/Movies/changes.mpq", std::ios::binary);
        for (const char *part : {"a.ts", "b.ts"}) {
            std::ifstream in(dir / part, std::ios::binary);
            changes << in.rdbuf();
        }
        changes.close();
        const qlm_test::ProcessResult r = qlm_test::RunProcess(
            {QLM_MPQTOOL, "create", dir / "game/movies.mpq", "Movies\\packed.mpq=" + dir / "packed.avi"});
        ok = ok && r.exit_code == 0;
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }
};

class MovieTest : public music_test::MediaSuite<Media> {
protected:
    static void SetUpTestSuite() {
        StartHeadlessClientOnce();
        MakeMedia();
    }
    void SetUp() override {
        ASSERT_TRUE(media->ok);
        ASSERT_TRUE(s.initialised);
        ASSERT_TRUE(cl_renderer_ready);
        SDL_PauseAudioDevice(s.device, 1);
        music_test::MountMedia(media->dir.path, "movies.mpq");
        if (HasFatalFailure()) return;
        clock_ms = 1000;
        CL_SetTickSource(Clock);
        re.R_SetMode(800, 600);
        PraskStandin_Reset();
    }
    void TearDown() override {
        CL_CancelCinematicSession();
        CL_MusicReset();
        FS_Shutdown();
        CL_SetTickSource(nullptr);
    }

    static std::string LastConsoleLine() { return con_messages[(con_current_message - 1) % CON_LINES]; }
    // Runs a console command; its last console line, or "" when it printed none.
    static std::string Command(const std::string &text) {
        const uint32_t before = con_current_message;
        Cmd_ExecuteString(text.c_str());
        return con_current_message != before ? LastConsoleLine() : "";
    }
    // Hand-mixes `frames` frames of both streams, as the device would.
    static void Mix(uint32_t frames) {
        std::vector<int16_t> out(size_t(SOUND_BLOCK_FRAMES) * 2);
        while (frames > 0) {
            const uint32_t block = frames < uint32_t(SOUND_BLOCK_FRAMES) ? frames : uint32_t(SOUND_BLOCK_FRAMES);
            S_Lock();
            S_MixAudio(nullptr, reinterpret_cast<uint8_t *>(out.data()), int(block * 4));
            S_Unlock();
            frames -= block;
        }
    }
    // One client frame of `ms`: the clock, the movie's update, its drawing and the sound heard meanwhile.
    static void Step(uint32_t ms = 20) {
        clock_ms += ms;
        CL_MovieUpdate();
        CL_MovieDraw();
        Mix(ms * 441 / 10);
    }
};

}  // namespace movie_test
