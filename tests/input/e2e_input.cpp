// Input start-up as a process: its lines on standard error, the conversion of wrapped pitch
// limits, and the test-only click_at command, which exists only with QLM_UI_TEST=1.
#include "e2e_install.h"

#include <gtest/gtest.h>

namespace {

const std::string &Demo() { return E2E_Demo(QLM_MKDEMO); }

// The caller's arguments follow the shared ones, so a test can append more +set pairs and
// commands. APPDATA is assigned last and replaces a value the caller put in env.
e2e_result_t RunInput(const std::vector<std::string> &args, std::map<std::string, std::string> env = {}) {
    Install inst("input");
    e2e_run_t r;
    r.args = {"-data", Demo(), "+set", "com_frame_limit", "3"};
    r.args.insert(r.args.end(), args.begin(), args.end());
    env["APPDATA"] = inst.appdata;
    r.env = env;
    r.cwd = inst.work;
    return E2E_Run(r);
}

TEST(InputProcess, StartUpLinesAndLegacyPitchLimits) {
    const auto plain = RunInput({});
    EXPECT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_TRUE(contains(plain.err, "Input initialization.\n0 joysticks were found.\nInput initialized.\n\n")) << plain.err;
    EXPECT_FALSE(contains(plain.err, "legacy wrapped")) << plain.err;

    // 350 is a wrapped angle, 350 - 360 = -10, while 10 is already a plain degree value and must
    // stay as it is. The +cvarlist comes after both +set pairs, because the converted values are
    // read back from its listing.
    const auto legacy = RunInput({"+set", "cl_camera_min_pitch", "350", "+set", "cl_camera_max_pitch", "10",
                             "+cvarlist"});
    EXPECT_EQ(legacy.exit_code, 0) << legacy.err;
    EXPECT_TRUE(contains(legacy.err, "Input: converted legacy wrapped camera pitch limits to Euler degrees\n")) << legacy.err;
    EXPECT_TRUE(contains(legacy.err, " cl_camera_min_pitch \"-10\"\n")) << legacy.err;
    EXPECT_TRUE(contains(legacy.err, " cl_camera_max_pitch \"10\"\n")) << legacy.err;
}

TEST(InputProcess, ClickAtOnlyUnderTheInterfaceTestSwitch) {
    // The value "yes" leaves the command unknown: being set is not enough. With "1", the single
    // argument is too few, so the usage line proves the command exists without a click being made.
    const auto off = RunInput({"+click_at", "1"}, {{"QLM_UI_TEST", "yes"}});
    EXPECT_TRUE(contains(off.err, "Unknown command \"click_at\"")) << off.err;
    const auto on = RunInput({"+click_at", "1"}, {{"QLM_UI_TEST", "1"}});
    EXPECT_TRUE(contains(on.err, "usage: click_at <x> <y>\n")) << on.err;
    EXPECT_FALSE(contains(on.err, "Unknown command \"click_at\"")) << on.err;
}

}  // namespace
