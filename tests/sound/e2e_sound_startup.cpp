// The program's sound start-up: a missing audio driver is reported once and the run goes on
// silent to its end; the dummy driver opens without a word.
#include <gtest/gtest.h>

#include <string>

#include "e2e_install.h"

namespace {

size_t Count(const std::string &hay, const std::string &needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

e2e_result_t RunWithDriver(const Install &inst, const std::string &driver) {
    e2e_run_t r;
    r.args = {"-data", E2E_Demo(QLM_MKDEMO), "+set", "com_frame_limit", "3"};
    r.env = {{"APPDATA", inst.appdata}, {"SDL_AUDIODRIVER", driver}};
    r.cwd = inst.work;
    return E2E_Run(r);
}

TEST(SoundProcess, MissingDriverIsReportedOnceAndTheRunEndsNormally) {
    Install inst;
    const auto res = RunWithDriver(inst, "nosuchdriver");
    EXPECT_EQ(res.exit_code, 0) << res.err;
    EXPECT_EQ(Count(res.err, "[sound] SDL_Init: Audio target 'nosuchdriver' not available\n"), 1u) << res.err;
    EXPECT_EQ(Count(res.err, "[sound] "), 1u) << res.err;
    EXPECT_NE(res.err.find("Quillmoor initialized."), std::string::npos) << res.err;
}

TEST(SoundProcess, DummyDriverOpensSilently) {
    Install inst;
    const auto res = RunWithDriver(inst, "dummy");
    EXPECT_EQ(res.exit_code, 0) << res.err;
    EXPECT_EQ(res.err.find("[sound]"), std::string::npos) << res.err;
}

}  // namespace
