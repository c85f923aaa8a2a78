// Runs of the real program on a demo installation with the test maps: a dedicated or listen
// server with a clean environment, SDL's dummy drivers and a user folder of its own.
#pragma once

#include "sv_fixture.h"
#include "tests/support/run_process.h"

namespace svtest {

struct Installation {
    mpqtest::TempDir dir;
    std::string data, appdata;
    Installation() {
        data = dir / "data";
        appdata = dir / "app";
        mkdir(appdata.c_str(), 0777);
        const qlm_test::ProcessResult made = qlm_test::RunProcess({MKDEMO_PATH, data});
        EXPECT_EQ(made.exit_code, 0) << made.err;
        WriteTestMaps(data);
    }

    qlm_test::ProcessRun Prepare(const std::vector<std::string> &args) const {
        qlm_test::ProcessRun run;
        run.args = {QUILLMOOR_PATH, "-data", data};
        run.args.insert(run.args.end(), args.begin(), args.end());
        run.clean_env = true;
        run.env = {{"PATH", "/usr/bin:/bin"},
                   {"SDL_VIDEODRIVER", "dummy"},
                   {"SDL_AUDIODRIVER", "dummy"},
                   {"APPDATA", appdata}};
        run.cwd = dir.path.string();
        run.timeout_seconds = 30;
        return run;
    }
    // A dedicated fast-forward run of `frames` iterations on the test map, extra settings first.
    qlm_test::ProcessResult Dedicated(int frames, const std::vector<std::string> &settings = {}) const {
        std::vector<std::string> args = {"+set", "dedicated", "1", "+set", "com_fast_forward", "1",
                                         "+set", "com_frame_limit", std::to_string(frames)};
        args.insert(args.end(), settings.begin(), settings.end());
        args.insert(args.end(), {"+map", kTestMap});
        return qlm_test::RunProcess(Prepare(args));
    }
};

// Position of needle in hay at or after from; npos when missing.
inline size_t Find(const std::string &hay, const std::string &needle, size_t from = 0) { return hay.find(needle, from); }

}  // namespace svtest
