// A throw-away installation for end-to-end runs: a user folder, a data folder holding an
// archive named as a Windows copy may name it, and an empty working folder.
#pragma once

#include "e2e_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

struct Install {
    std::string appdata, data, work;
    explicit Install(const std::string &tag = "i") {
        appdata = E2E_TempDir(tag + "_app");
        data = E2E_TempDir(tag + "_data");
        work = E2E_TempDir(tag + "_cwd");
        E2E_Write(data + "/Vorn.MPQ", "");
    }
    // A run on this installation; extra arguments follow "-data <folder>".
    e2e_run_t prepare(std::vector<std::string> args) const {
        e2e_run_t r;
        r.args = {"-data", data};
        r.args.insert(r.args.end(), args.begin(), args.end());
        r.env = {{"APPDATA", appdata}};
        r.cwd = work;
        return r;
    }
    // A run limited to one main-loop iteration.
    e2e_result_t run(std::vector<std::string> args) const {
        std::vector<std::string> all = {"+set", "com_frame_limit", "1"};
        all.insert(all.end(), args.begin(), args.end());
        return E2E_Run(prepare(all));
    }
    std::string config() const { return appdata + "/vorthane/config.cfg"; }
};

// The demo installation that tools/mkdemo (at `mkdemo`) writes, made once per test program.
inline const std::string &E2E_Demo(const char *mkdemo) {
    static const std::string dir = [mkdemo] {
        const std::string d = std::string(testing::TempDir()) + "qlm_demo_" + std::to_string(getpid());
        qlm_test::ProcessRun run;
        run.args = {mkdemo, d};
        const auto res = qlm_test::RunProcess(run);
        EXPECT_EQ(res.exit_code, 0) << res.err;
        return d;
    }();
    return dir;
}

inline bool contains(const std::string &hay, const std::string &needle) { return hay.find(needle) != std::string::npos; }
