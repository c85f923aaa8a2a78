// A movie through the program's own screen: `quillmoor` on the demo installation plays an ffmpeg-made
// movie from the user folder by "+playmovie", and the recording renderer's dump shows what was drawn.
#include "e2e_dump.h"
#include "e2e_install.h"
#include "e2e_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using call_t = e2e_call_t;

struct movie_run_t {
    e2e_result_t result;
    std::vector<call_t> calls;
};

// Makes Movies/<name>.mpq in a fresh user folder with ffmpeg, then plays it by name for `frames` frames.
movie_run_t PlayMovie(const std::string &name, const std::vector<std::string> &ffmpeg, int frames) {
    Install inst("movie");
    const std::string movies = inst.appdata + "/vorthane/Movies";
    std::filesystem::create_directories(movies);
    std::vector<std::string> make = {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    make.insert(make.end(), ffmpeg.begin(), ffmpeg.end());
    make.push_back(movies + "/" + name + ".mpq");
    const auto made = qlm_test::RunProcess(make);
    EXPECT_EQ(made.exit_code, 0) << made.err;

    const std::string dump = inst.work + "/calls.txt";
    e2e_run_t r;
    r.args = {"-data", E2E_Demo(QLM_MKDEMO), "+set", "com_frame_limit", std::to_string(frames), "+playmovie", name};
    r.env = {{"APPDATA", inst.appdata}, {"PRASK_STANDIN_DUMP", dump}};
    r.cwd = inst.work;
    r.timeout_seconds = 90;
    return {E2E_Run(r), E2E_ReadDump(dump)};
}

// The test pattern at 10 pictures a second, 96 x 48, as mjpeg in avi.
std::vector<std::string> Pictures(const std::string &seconds) {
    return {"-f", "lavfi", "-i", "testsrc=size=96x48:rate=10", "-t", seconds, "-c:v", "mjpeg", "-f", "avi"};
}

// Cases: a one-second movie with sound that ends by itself well before the frame limit (64 frames a
// second, so 256 frames are at least four seconds), and a silent one of 60 s that is still playing
// when the program stops after about two seconds.
TEST(MovieProcess, PicturesThroughTheScreenAndReleasedAtTheEnd) {
    std::vector<std::string> with_sound = {"-f", "lavfi", "-i", "testsrc=size=96x48:rate=10", "-f", "lavfi",
                                           "-i", "sine=frequency=440:sample_rate=44100", "-t", "1",
                                           "-c:v", "mjpeg", "-c:a", "pcm_s16le", "-f", "avi"};
    const struct {
        const char *what;
        std::vector<std::string> ffmpeg;
        int frames;
        bool ends_by_itself;
    } cases[] = {
        {"ends by itself", with_sound, 256, true},
        {"ends at shutdown", Pictures("60"), 128, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = PlayMovie("intro", c.ffmpeg, c.frames);
        EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
        ASSERT_FALSE(run.calls.empty()) << run.result.err;
        EXPECT_EQ(run.result.err.find("Movie not found"), std::string::npos) << run.result.err;
        EXPECT_EQ(run.result.err.find("handles live at R_Shutdown"), std::string::npos) << run.result.err;
        EXPECT_EQ(run.calls.back().text, "R_Shutdown() live=0");

        // Every picture is drawn letterboxed into the 640 x 480 window, after the viewport's black
        // fill in the same frame.
        std::set<std::string> sums;
        std::string last_fill;
        int last_fill_frame = -1, pictures = 0, last_picture_frame = -1;
        const call_t *last_movie_call = nullptr;
        for (const call_t &call : run.calls) {
            if (call.slot == 27) {
                last_fill = call.text;
                last_fill_frame = call.frame;
            }
            if (call.slot != 6)
                continue;
            last_movie_call = &call;
            if (call.text == "R_DrawStretchRaw(none)")
                continue;
            ++pictures;
            last_picture_frame = call.frame;
            const std::string head = "R_DrawStretchRaw(96x48 0 80 640 320 sum=";
            ASSERT_EQ(call.text.rfind(head, 0), 0u) << call.text;
            sums.insert(call.text.substr(head.size()));
            EXPECT_EQ(last_fill_frame, call.frame) << call.text;
            EXPECT_EQ(last_fill, "R_DrawFill(0 0 640 480, ff000000)");
        }
        EXPECT_GE(pictures, 8) << run.result.err;
        EXPECT_GE(sums.size(), 4u) << "distinct pictures";
        ASSERT_NE(last_movie_call, nullptr);
        EXPECT_EQ(last_movie_call->text, "R_DrawStretchRaw(none)");
        if (c.ends_by_itself) {
            // Released when the movie closed, long before shutdown, and the menu drawn again after it.
            EXPECT_LT(last_movie_call->frame, c.frames - 64) << "closed before the last second";
            EXPECT_GE(last_movie_call->frame, last_picture_frame);
            bool menu_after = false;
            for (const call_t &call : run.calls)
                menu_after = menu_after || (call.frame > last_movie_call->frame && call.slot == 27 &&
                                            call.text == "R_DrawFill(0 0 1 1, 000000ff)");
            EXPECT_TRUE(menu_after) << "the menu stand-in's fill after the movie";
        } else {
            EXPECT_GE(last_movie_call->frame, c.frames - 1) << "still playing at shutdown";
        }
    }
}

}  // namespace
