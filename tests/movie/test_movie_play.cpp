// Movie playback: the playmovie command and its failures, pictures on time and letterboxed, sound
// in stream 0, Escape, pictures and sound that change mid-stream, and archive extracts.
#include "tests/movie/movie_fixture.h"

#include <unistd.h>

#include <set>

#include "client/key_bindings.h"

using namespace movie_test;

namespace {

// Plays movies through the console command and CL_PlayMovie, moves time on with Step, and checks
// the renderer calls, stream counters and temporary files that result. A Step without an argument
// stands for 20 ms, or 882 sound frames at 44100 Hz. The tests share the fixture's clock, the
// sound state and cl_movie, so bindings, the sound device and files are put back after use. Loops
// that wait for a movie to end give up after 200 steps, which turns an endless movie into a failed
// check instead of a hang.
class MoviePlay : public MovieTest {};

TEST_F(MoviePlay, PlaymovieNamesPathsAndFailures) {
    const std::string long_name(300, 'x');
    const struct {
        std::string command;
        const char *line;  // the console's last line; null: the movie plays
        const char *name;  // what was opened
    } cases[] = {
        {"playmovie intro", nullptr, "Movies\\intro.mpq"},
        {"playmovie clips/a.avi", nullptr, "clips/a.avi"},
        {"playmovie intro other", "usage: playmovie <name-or-path>", nullptr},
        {"playmovie", "usage: playmovie <name-or-path>", nullptr},
        {"playmovie " + long_name, "playmovie: path is too long", nullptr},
        {"playmovie none", "Movie not found: Movies\\none.mpq", nullptr},
        {"playmovie ../outside.avi", "Movie not found: ../outside.avi", nullptr},
        {"playmovie garbage", "Unable to open movie: Movies\\garbage.mpq", nullptr},
        {"playmovie audio", "Movie has no supported video stream: Movies\\audio.mpq", nullptr},
    };
    for (const auto &c : cases) {
        // Closes the movie of the row before; otherwise a failing command after a playing one
        // would still find a movie running.
        CL_MovieClose();
        const std::string line = Command(c.command);
        if (c.line) {
            EXPECT_EQ(line, c.line) << c.command;
            EXPECT_FALSE(CL_MoviePlaying()) << c.command;
        } else {
            EXPECT_EQ(line, "") << c.command;
            EXPECT_TRUE(CL_MoviePlaying()) << c.command;
            EXPECT_STREQ(cl_movie.name, c.name);
        }
    }
    // A name exactly 255 characters long is still looked up.
    const std::string longest = "playmovie " + std::string(255 - strlen("Movies\\.mpq"), 'y');
    // The folder and extension take 11 characters, so 255 - 11 = 244 letters are left for the
    // name.
    EXPECT_EQ(Command(longest), "Movie not found: Movies\\" + std::string(244, 'y') + ".mpq");
}

// Pictures of the silent 96 x 48 movie as the renderer sees them, 20 ms a frame.
TEST_F(MoviePlay, SilentMoviePicturesOnTimeLetterboxedAndClosing) {
    // Music has to be playing first, so that its suspension and its return can be seen.
    CL_MusicPlay("tone.wav", 0, 0, 0, 0, 0, 1);
    ASSERT_TRUE(cl_music.decoding);
    ASSERT_TRUE(CL_PlayMovie("Movies\\silent.mpq"));
    EXPECT_TRUE(CL_MusicIsSuspended());
    const uint32_t start = clock_ms;
    std::vector<std::pair<uint32_t, std::string>> pictures;  // first time each picture was drawn
    std::string last;
    int frames = 0;
    for (; CL_MoviePlaying() && frames < 200; ++frames) {
        // Drops the calls recorded so far, so the four counted below belong to this one draw.
        PraskStandin_Reset();
        CL_MovieDraw();
        const std::vector<prask_call_t> calls = prask::Calls();
        ASSERT_EQ(calls.size(), 4u) << "viewport, fill, window size, picture";
        EXPECT_STREQ(calls[1].text, "R_DrawFill(0 0 800 600, ff000000)");
        const std::string picture = calls[3].text;
        // A 2:1 picture in an 800 x 600 window is 800 / 2 = 400 high, with bars of (600 - 400) / 2
        // = 100. The checksum stays out of the compared prefix because it differs between
        // pictures.
        EXPECT_EQ(picture.rfind("R_DrawStretchRaw(96x48 0 100 800 400 sum=", 0), 0u) << picture;
        if (picture != last)
            pictures.emplace_back(clock_ms - start, picture);
        last = picture;
        EXPECT_EQ(S_StreamBufferedFrames(MOVIE_STREAM), 0u);
        Step();
    }
    EXPECT_FALSE(CL_MoviePlaying());
    ASSERT_EQ(pictures.size(), 10u);
    std::set<std::string> distinct;
    for (size_t i = 0; i < pictures.size(); ++i) {
        distinct.insert(pictures[i].second);
        // One step of 20 ms is the tolerance: picture 3 may first appear between 280 and 320 ms.
        EXPECT_NEAR(double(pictures[i].first), 100.0 * i, 20.0) << "picture " << i;
    }
    // Ten changes and ten distinct texts together rule out an earlier picture coming back.
    EXPECT_EQ(distinct.size(), 10u);
    EXPECT_GE(frames * 20, 1000) << "the last picture stays for its period";
    EXPECT_EQ(S_StreamPlayedFrames(MOVIE_STREAM), 0u);
    // The record was last reset before the final draw, so it still holds what the closing step
    // sent.
    const std::vector<std::string> raws = prask::Texts(6);
    ASSERT_FALSE(raws.empty());
    EXPECT_EQ(raws.back(), "R_DrawStretchRaw(none)");
    EXPECT_FALSE(CL_MusicIsSuspended()) << "the music it suspended resumes";
    EXPECT_FALSE(s.streams[MUSIC_STREAM].paused);
}

TEST_F(MoviePlay, SoundFillsStreamZeroAndEscapeCloses) {
    CL_MusicPlay("tone.wav", 0, 0, 0, 0, 0, 1);
    Key_SetBinding('w', 0, "echo w");
    ASSERT_TRUE(CL_PlayMovie("Movies\\long.mpq"));  // three seconds
    EXPECT_GE(S_StreamBufferedFrames(MOVIE_STREAM), MOVIE_AUDIO_FRAMES) << "a second ahead from the start";
    for (int i = 0; i < 75; ++i) {
        Step();
        const uint32_t buffered = S_StreamBufferedFrames(MOVIE_STREAM);
        // The stream is kept about a second ahead, between 39690 and 48510 frames.
        EXPECT_GE(buffered, 44100u * 9 / 10) << "frame " << i;
        EXPECT_LE(buffered, 44100u * 11 / 10) << "frame " << i;
        if (i == 10) {
            Key_Event('w', 0, true, clock_ms);
            Key_Event(27, 0, false, clock_ms);
            EXPECT_TRUE(CL_MoviePlaying()) << "other keys and releases do nothing";
        }
    }
    // 75 steps make 1.5 s, so the three-second movie is still running when Escape arrives.
    EXPECT_EQ(S_StreamPlayedFrames(MOVIE_STREAM), 75u * 882) << "every frame mixed came from the movie";
    Key_Event(27, 0, true, clock_ms);
    EXPECT_FALSE(CL_MoviePlaying());
    EXPECT_EQ(S_StreamBufferedFrames(MOVIE_STREAM), 0u);
    EXPECT_FALSE(CL_MusicIsSuspended());
    // Runs whatever the key events left in the command buffer, so it cannot leak into another
    // test.
    Cbuf_Execute();
    Key_SetBinding('w', 0, "");
}

// With sound shut down, played frames cannot drive the movie, so it has to end by the clock; 60
// steps are 1.2 s.
TEST_F(MoviePlay, SoundlessDeviceStillEndsAMovieWithSound) {
    S_Shutdown();
    ASSERT_TRUE(CL_PlayMovie("Movies\\intro.mpq"));
    int frames = 0;
    for (; CL_MoviePlaying() && frames < 200; ++frames)
        Step();
    EXPECT_FALSE(CL_MoviePlaying());
    EXPECT_LE(frames, 60);
    // Sound comes back for the tests that follow. SDL pulls nothing from a paused device, which
    // leaves exact counts such as 75 * 882 to the steps.
    ASSERT_TRUE(S_Init());
    SDL_PauseAudioDevice(s.device, 1);
}

// The 4:2:0 96 x 48 part with mono 22050 Hz sound, then 4:2:2 64 x 64 with stereo 44100 Hz: every
// picture keeps the first size, and the sound of both parts reaches stream 0 at 44100 Hz.
TEST_F(MoviePlay, PicturesAndSoundThatChangeMidStream) {
    ASSERT_TRUE(CL_PlayMovie("Movies\\changes.mpq"));
    std::set<std::string> pictures;
    uint64_t heard = 0;
    for (int frames = 0; CL_MoviePlaying() && frames < 200; ++frames) {
        const uint64_t before = S_StreamPlayedFrames(MOVIE_STREAM);
        Step(10);
        // Skips the step that ends the movie: a counter set back by closing would make the
        // unsigned difference wrap.
        if (CL_MoviePlaying())
            heard += S_StreamPlayedFrames(MOVIE_STREAM) - before;
    }
    EXPECT_FALSE(CL_MoviePlaying());
    for (const std::string &raw : prask::Texts(6))
        if (raw != "R_DrawStretchRaw(none)") {
            EXPECT_EQ(raw.rfind("R_DrawStretchRaw(96x48 ", 0), 0u) << raw;
            pictures.insert(raw);
        }
    EXPECT_GE(pictures.size(), 20u) << "pictures of both parts";
    EXPECT_NEAR(double(heard) / 44100, 1.0, 0.15);
}

TEST_F(MoviePlay, ArchiveMovieReplaysCleanly) {
    const std::string extract = media->dir / ("user/qlm-movie-" + std::to_string(getpid()) + ".tmp");
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(Command("playmovie Movies/packed.mpq"), "") << round;
        ASSERT_TRUE(CL_MoviePlaying());
        EXPECT_TRUE(std::filesystem::exists(extract));
        for (int i = 0; i < 3; ++i)
            Step();
        Key_Event(27, 0, true, clock_ms);
        ASSERT_FALSE(CL_MoviePlaying());
        EXPECT_FALSE(std::filesystem::exists(extract)) << round;
    }
    // Scans the whole folder, so a leftover under another name is caught too.
    for (const auto &entry : std::filesystem::directory_iterator(media->dir.path / "user"))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

TEST_F(MoviePlay, StartUpSweepsExtractsOfProcessesThatAreGone) {
    const pid_t child = fork();
    // _exit ends the child without running the test program's exit handlers a second time.
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    // Until it is waited for, a finished child keeps its process id and would still look alive.
    waitpid(child, &status, 0);
    const std::string gone = media->dir / ("user/qlm-movie-" + std::to_string(child) + ".tmp");
    const std::string ours = media->dir / ("user/qlm-movie-" + std::to_string(getpid()) + ".tmp");
    // These unnamed streams close at the end of their statements, so both files are complete
    // before the sweep.
    std::ofstream(gone) << "x";
    std::ofstream(ours) << "x";
    CL_MovieInit();
    EXPECT_FALSE(std::filesystem::exists(gone));
    EXPECT_TRUE(std::filesystem::exists(ours));
    // The sweep spares this process's own file, so the test removes it.
    std::filesystem::remove(ours);
}

}  // namespace
