// run_process.h -- runs a program as a child process for the tests that watch it from outside:
// arguments, environment, standard input and a time limit in; exit code, both streams and times out.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

extern char **environ;

namespace qlm_test {

struct ProcessRun {
    std::vector<std::string> args;           // args[0] is the program's path
    bool clean_env = false;                  // start from an empty environment, not the test's own
    std::map<std::string, std::string> env;  // set on top of that
    std::vector<std::string> unset_env;      // then removed
    std::string cwd;                         // empty: the test's own
    std::string input;                       // written to standard input, which is then closed
    bool keep_input_open = false;            // leave standard input open until the program ends
    double timeout_seconds = 30;             // then the program is killed
};

struct ProcessResult {
    int exit_code = -1;  // -1 when it did not start or was killed at the time limit; 128+N for signal N
    std::string out, err;
    double wall_seconds = 0;  // from the start of the process to its end
    double cpu_seconds = 0;   // user plus system time of the child
    long peak_rss_kib = 0;    // the child's largest resident set
};

// A loopback TCP port that is bound but never listens, held for the life of the test process:
// a connection to it is refused at once. 0 when none could be bound.
inline int ClosedLoopbackPort() {
    static const int port = [] {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return 0;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (bind(fd, (sockaddr *)&a, sizeof a) != 0 || getsockname(fd, (sockaddr *)&a, &length) != 0) {
            close(fd);
            return 0;
        }
        return int(ntohs(a.sin_port));
    }();
    return port;
}

inline ProcessResult RunProcess(const ProcessRun &run) {
    using Clock = std::chrono::steady_clock;
    ProcessResult result;
    if (run.args.empty()) return result;

    std::map<std::string, std::string> env;
    if (!run.clean_env) {
        for (char **e = environ; *e; e++) {
            const std::string entry = *e;
            const size_t eq = entry.find('=');
            if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    // HTTPS that a program under test tries on its own goes to a refusing proxy, never out.
    if (const int port = ClosedLoopbackPort()) {
        env["https_proxy"] = env["HTTPS_PROXY"] = "http://127.0.0.1:" + std::to_string(port);
        env.erase("no_proxy"), env.erase("NO_PROXY");
    }
    for (const auto &[k, v] : run.env) env[k] = v;
    for (const std::string &k : run.unset_env) env.erase(k);
    std::vector<std::string> env_strings;
    for (const auto &[k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char *> envp;
    for (std::string &e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char *> argv;
    for (const std::string &a : run.args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) != 0) return result;
    if (pipe(out_pipe) != 0) {
        close(in_pipe[0]), close(in_pipe[1]);
        return result;
    }
    if (pipe(err_pipe) != 0) {
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) close(fd);
        return result;
    }

    const Clock::time_point started = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) _exit(127);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (pid < 0) {
        for (int fd : {in_pipe[1], out_pipe[0], err_pipe[0]}) close(fd);
        return result;
    }
    if (!run.input.empty()) {
        // A program that exits without reading must not take the test down with it.
        signal(SIGPIPE, SIG_IGN);
        size_t done = 0;
        while (done < run.input.size()) {
            const ssize_t n = write(in_pipe[1], run.input.data() + done, run.input.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
    }
    int stdin_fd = in_pipe[1];
    if (!run.keep_input_open) {
        close(stdin_fd);
        stdin_fd = -1;
    }

    const Clock::time_point deadline =
        started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(run.timeout_seconds));
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    bool killed = false;
    while (open_count > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        if (poll(fds, 2, int(left) + 1) < 0) continue;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, size_t(got));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_count--;
            }
        }
    }
    for (pollfd &f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    result.peak_rss_kib = usage.ru_maxrss;
    if (stdin_fd >= 0) close(stdin_fd);
    result.wall_seconds = std::chrono::duration<double>(Clock::now() - started).count();
    result.cpu_seconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                         usage.ru_stime.tv_usec / 1e6;
    if (!killed) {
        if (WIFEXITED(status))
            result.exit_code = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            result.exit_code = 128 + WTERMSIG(status);
    }
    return result;
}

// The plain case: arguments only, the test's own environment.
inline ProcessResult RunProcess(const std::vector<std::string> &args) {
    ProcessRun run;
    run.args = args;
    return RunProcess(run);
}

}  // namespace qlm_test
