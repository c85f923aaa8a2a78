// Runs of the real program on a demo installation with the test maps: a dedicated or listen
// server with a clean environment, SDL's dummy drivers and a user folder of its own.
#pragma once

#include "sv_fixture.h"
#include "tests/support/run_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <sstream>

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

// A UDP port nobody holds right now on this machine.
inline uint16_t FreeUdpPort() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

// A dedicated server running beside the test on a free port until Stop(), with its standard
// error collected in a file; standard input is a pipe that stays open and silent.
class ServerProcess {
public:
    ServerProcess(const Installation &inst, const std::vector<std::string> &settings) {
        port = FreeUdpPort();
        err_path = inst.dir / ("server_" + std::to_string(port) + ".err");
        std::vector<std::string> args = {"+set", "dedicated", "1", "+set", "game_port", std::to_string(port)};
        args.insert(args.end(), settings.begin(), settings.end());
        args.insert(args.end(), {"+map", kTestMap});
        const qlm_test::ProcessRun run = inst.Prepare(args);
        if (pipe(input_) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(input_[0], 0);
            const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 2);
            dup2(err, 1);
            if (chdir(run.cwd.c_str()) != 0)
                _exit(127);
            std::vector<std::string> env;
            for (const auto &[k, v] : run.env)
                env.push_back(k + "=" + v);
            std::vector<char *> argv, envp;
            for (const std::string &a : run.args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            for (std::string &e : env)
                envp.push_back(e.data());
            envp.push_back(nullptr);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(input_[0]);
    }
    ~ServerProcess() { Stop(); }
    // Ends the server and answers what it wrote.
    std::string Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            close(input_[1]);
        }
        std::ifstream in(err_path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
    // Types a line on the server's standard input.
    void Send(const std::string &line) {
        const std::string text = line + "\n";
        if (write(input_[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            ADD_FAILURE() << "cannot write to the server: " << line;
    }
    // Waits until the server has written needle; false after `seconds`.
    bool WaitFor(const std::string &needle, int seconds = 30) const {
        for (int i = 0; i < seconds * 20; ++i) {
            if (Err().find(needle) != std::string::npos)
                return true;
            usleep(50000);
        }
        return false;
    }
    std::string Err() const {
        std::ifstream in(err_path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Waits for the server to end by itself; its processor time in seconds, -1 when it did not.
    double Wait() {
        if (pid_ <= 0)
            return -1;
        int status = 0;
        rusage usage{};
        wait4(pid_, &status, 0, &usage);
        pid_ = -1;
        close(input_[1]);
        return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
               usage.ru_stime.tv_usec / 1e6;
    }

    // Reaps the server when it has ended, without blocking: true and its processor time then.
    bool Ended(double *cpu_seconds) {
        if (pid_ <= 0)
            return true;
        int status = 0;
        rusage usage{};
        if (wait4(pid_, &status, WNOHANG, &usage) != pid_)
            return false;
        pid_ = -1;
        close(input_[1]);
        *cpu_seconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                       usage.ru_stime.tv_usec / 1e6;
        return true;
    }
    // Processor time the running server has used so far, all threads; -1 when unreadable.
    double CpuSoFar() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t paren = stat.rfind(')');
        if (pid_ <= 0 || paren == std::string::npos)
            return -1;
        std::istringstream fields(stat.substr(paren + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {  // utime and stime are fields 14 and 15
            if (i == 14)
                utime = std::stoull(field);
            if (i == 15)
                stime = std::stoull(field);
        }
        return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
    }
    // Waits up to `seconds` for the server to write `needle`; false when it did not.
    bool WaitForErr(const std::string &needle, double seconds = 30) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (Err().find(needle) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            usleep(5000);
        }
        return true;
    }

    uint16_t port = 0;
    std::string err_path;

private:
    pid_t pid_ = -1;
    int input_[2] = {-1, -1};
};

// Runs the probe against a server; its options follow "--server".
inline qlm_test::ProcessResult Probe(const ServerProcess &server, const std::vector<std::string> &options) {
    qlm_test::ProcessRun run;
    run.args = {QLM_PROBE_PATH, "--server", server.Address()};
    run.args.insert(run.args.end(), options.begin(), options.end());
    run.timeout_seconds = 40;
    return qlm_test::RunProcess(run);
}

// Position of needle in hay at or after from; npos when missing.
inline size_t Find(const std::string &hay, const std::string &needle, size_t from = 0) { return hay.find(needle, from); }

}  // namespace svtest
