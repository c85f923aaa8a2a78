// qlm_fakehost in the background for process tests, and the scripts it sends.
#pragma once

#include "e2e_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

// A fake host running in the background; its port is read from its first line.
struct FakeHost {
    std::string log;
    pid_t pid = -1;
    int port = 0;
    explicit FakeHost(std::vector<std::string> args, double seconds) {
        log = E2E_TempDir("fakehost") + "/log";
        std::string cmd = std::string("exec '") + QLM_FAKEHOST + "' --seconds " + std::to_string(seconds);
        for (const std::string &a : args)
            cmd += " '" + a + "'";
        cmd += " >'" + log + "' 2>/dev/null";
        pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        // Start-up through a shell can take seconds on a loaded machine: wait for the line itself.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (port == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::smatch m;
            const std::string text = E2E_Slurp(log);
            static const std::regex first("qlm_fakehost: port ([0-9]+)\n");
            if (std::regex_search(text, m, first))
                port = std::stoi(m[1]);
        }
    }
    ~FakeHost() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    std::string Log() const { return E2E_Slurp(log); }
    // The log once it holds `needle` at least `times` times, or after a deadline: datagrams a
    // client sent just before it ended may still wait in the host's socket.
    std::string LogHolding(const std::string &needle, size_t times = 1) const {
        const auto holds = [&](const std::string &text) {
            size_t n = 0;
            for (size_t at = text.find(needle); at != std::string::npos && n < times; at = text.find(needle, at + 1))
                ++n;
            return n >= times;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string text = Log();
        while (!holds(text) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            text = Log();
        }
        return text;
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
};

inline std::string WriteScript(const std::string &text) {
    const std::string path = E2E_TempDir("script") + "/script";
    E2E_Write(path, text);
    return path;
}

