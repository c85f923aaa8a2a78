// Child-process runner for the end-to-end tests: fork, exec with a clean environment
// (no display, SDL dummy drivers), pipes for the three streams, poll until exit or time limit.
#include "e2e_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {
double now_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}
}  // namespace

e2e_result_t E2E_Run(const e2e_run_t &run) {
    e2e_result_t result;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe))
        return result;

    std::map<std::string, std::string> env = {
        {"PATH", "/usr/bin:/bin"},
        {"SDL_VIDEODRIVER", "dummy"},
        {"SDL_AUDIODRIVER", "dummy"},
    };
    for (const auto &[k, v] : run.env)
        env[k] = v;
    std::vector<std::string> env_strings;
    for (const auto &[k, v] : env)
        env_strings.push_back(k + "=" + v);

    const double started = now_seconds();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0)
            _exit(127);
        std::vector<char *> argv{const_cast<char *>(QLM_PROGRAM)};
        for (const auto &a : run.args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char *> envp;
        for (auto &e : env_strings)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        execve(QLM_PROGRAM, argv.data(), envp.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (!run.input.empty()) {
        signal(SIGPIPE, SIG_IGN);
        ssize_t ignored = write(in_pipe[1], run.input.data(), run.input.size());
        (void)ignored;
    }
    int stdin_fd = in_pipe[1];
    if (!run.keep_input_open) {
        close(stdin_fd);
        stdin_fd = -1;
    }

    const double deadline = now_seconds() + run.timeout_seconds;
    bool out_open = true, err_open = true;
    char buf[4096];
    while (out_open || err_open) {
        const double left = deadline - now_seconds();
        if (left <= 0)
            break;
        pollfd fds[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0}, {err_open ? err_pipe[0] : -1, POLLIN, 0}};
        poll(fds, 2, static_cast<int>(left * 1000) + 1);
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            const ssize_t n = read(fds[i].fd, buf, sizeof(buf));
            if (n <= 0) {
                (i == 0 ? out_open : err_open) = false;
                continue;
            }
            (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
        }
    }
    bool killed = false;
    if (out_open || err_open) {
        kill(pid, SIGKILL);
        killed = true;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (stdin_fd >= 0)
        close(stdin_fd);
    close(out_pipe[0]);
    close(err_pipe[0]);
    result.wall_seconds = now_seconds() - started;
    result.cpu_seconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                         usage.ru_stime.tv_usec / 1e6;
    if (!killed && WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    return result;
}

std::string E2E_TempDir(const std::string &tag) {
    const char *name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string dir = std::string(testing::TempDir()) + "qlm_e2e_" + std::to_string(getpid()) + "_" + name + "_" + tag;
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0 || mkdir(dir.c_str(), 0755) != 0)
        ADD_FAILURE() << "cannot make " << dir;
    return dir;
}

std::string E2E_Slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void E2E_Write(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

bool E2E_Exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}
