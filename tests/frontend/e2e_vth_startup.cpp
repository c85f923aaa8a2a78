// The executable-version report of start-up, seen from the running program's standard error.
#include "fe_fixtures.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>

using namespace fe_test;

namespace {

constexpr int kRunSeconds = 30;

struct ProgramRun {
    int code = -1;
    std::string err;
};

// Runs the program headless with the given arguments and a user folder of its own.
ProgramRun RunProgram(const std::vector<std::string> &args, const fs::path &appdata) {
    int pipe_fd[2];
    if (pipe(pipe_fd) != 0) abort();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fd[1], 2);
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        close(pipe_fd[0]);
        setenv("APPDATA", appdata.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("VORTHANE_PATH");
        std::vector<char *> argv{const_cast<char *>(QLM_PROGRAM)};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(QLM_PROGRAM, argv.data());
        _exit(127);
    }
    close(pipe_fd[1]);
    ProgramRun run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kRunSeconds);
    char buf[4096];
    for (;;) {
        pollfd p{pipe_fd[0], POLLIN, 0};
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            break;
        }
        if (poll(&p, 1, 200) <= 0) continue;
        ssize_t n = read(pipe_fd[0], buf, sizeof buf);
        if (n <= 0) break;
        run.err.append(buf, size_t(n));
    }
    close(pipe_fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class VTHStartup : public ::testing::Test {
protected:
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
    EXPECT_EQ(run.err.find("VTH "), std::string::npos) << run.err;
}
