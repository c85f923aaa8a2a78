// The executable-version report of start-up, seen from the running program's standard error.
#include "fe_fixtures.h"

#include <gtest/gtest.h>

#include "tests/support/run_process.h"

using namespace fe_test;

namespace {

constexpr int kRunSeconds = 30;

struct ProgramRun {
    int code = -1;
    std::string err;
};

// Runs the program headless with the given arguments and a user folder of its own.
ProgramRun RunProgram(const std::vector<std::string> &args, const fs::path &appdata) {
    // The child environment is fixed by hand: APPDATA gives the run a user folder inside the
    // test's TempDir, and SDL's dummy drivers let it start without a display or sound device.
    qlm_test::ProcessRun run;
    run.args = {QLM_PROGRAM};
    run.args.insert(run.args.end(), args.begin(), args.end());
    run.env = {{"APPDATA", appdata.string()}, {"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}};
    // VORTHANE_PATH names a game folder to search, so one set on the developer's machine could
    // bring another installation into the run.
    run.unset_env = {"DISPLAY", "WAYLAND_DISPLAY", "VORTHANE_PATH"};
    run.timeout_seconds = kRunSeconds;
    const qlm_test::ProcessResult done = qlm_test::RunProcess(run);
    return {done.exit_code, done.err};
}

class VTHStartup : public ::testing::Test {
protected:
    // The folder holds a real archive but no executable. Tests that need an executable write it
    // themselves, so ReportsAMissingExecutable adds nothing.
    void SetUp() override { WriteMpq(data() / "Vorn.mpq"); }
    fs::path data() const { return dir.path() / "data"; }
    ProgramRun Start(const char *report) {
        return RunProgram({"-data", data().string(), "+set", "dedicated", "1", "+set",
                           "vth_report_data_version", report, "+set", "com_frame_limit", "1"},
                          dir.path() / "appdata");
    }
    TempDir dir;
};

}  // namespace

TEST_F(VTHStartup, ReportsTheExecutableVersion) {
    WriteBytes(data() / "Vorthane.exe", BuildExecutable(Hi(1, 27), Hi(0, 52), Hi(1, 27), Hi(0, 52)));
    ProgramRun run = Start("1");
    EXPECT_NE(run.err.find("VTH data executable: Vorthane.exe\nVTH executable version: 1.27.0.52\n"),
              std::string::npos)
        << run.err;
    // File and product versions are equal here, and the product line appears only when the two
    // differ.
    EXPECT_EQ(run.err.find("VTH product version"), std::string::npos);
}

TEST_F(VTHStartup, ReportsAMissingExecutable) {
    ProgramRun run = Start("1");
    EXPECT_NE(run.err.find("VTH executable version: unavailable (Vorthane.exe/vorn.exe not found)\n"),
              std::string::npos)
        << run.err;
}

TEST_F(VTHStartup, SilentByDefault) {
    WriteBytes(data() / "Vorthane.exe", BuildExecutable(Hi(1, 27), Hi(0, 52), Hi(1, 27), Hi(0, 52)));
    ProgramRun run = Start("0");
    // Each report line starts with "VTH ", so this one search rules them all out. The executable
    // is present, which leaves the setting as the reason for the silence.
    EXPECT_EQ(run.err.find("VTH "), std::string::npos) << run.err;
}
