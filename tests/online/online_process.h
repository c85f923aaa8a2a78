// A program that runs beside the test: the hub, or online_check fed line by line. Standard input
// stays open for later lines, standard output is read as it comes, and the CPU time the process
// has used so far can be read while it runs.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace online_test {

class Spawned {
  public:
    Spawned(const std::vector<std::string> &args, const std::map<std::string, std::string> &env,
            const std::vector<std::string> &unset = {}) {
        std::map<std::string, std::string> all;
        for (char **e = environ; *e; ++e) {
            const std::string entry = *e;
            const size_t eq = entry.find('=');
            if (eq != std::string::npos)
                all[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        for (const auto &[k, v] : env)
            all[k] = v;
        for (const std::string &k : unset)
            all.erase(k);
        std::vector<std::string> strings;
        for (const auto &[k, v] : all)
            strings.push_back(k + "=" + v);
        std::vector<char *> envp, argv;
        for (std::string &s : strings)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        int in[2], out[2], err[2];
        // Close-on-exec, so a later child holds no end of this one's pipes.
        if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
            return;
        signal(SIGPIPE, SIG_IGN);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
                close(fd);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
        fcntl(out_, F_SETFL, O_NONBLOCK);
        fcntl(err_, F_SETFL, O_NONBLOCK);
    }
    ~Spawned() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {in_, out_, err_})
            if (fd >= 0)
                close(fd);
    }

    void Write(const std::string &text) {
        if (in_ >= 0 && write(in_, text.data(), text.size()) < 0)
            CloseInput();
    }
    void CloseInput() {
        if (in_ >= 0)
            close(in_);
        in_ = -1;
    }
    // Waits until standard output holds a line starting with prefix; returns that line or "".
    std::string AwaitLine(const std::string &prefix, double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            size_t at = 0;
            for (size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
                if (out.compare(at, prefix.size(), prefix) == 0)
                    return out.substr(at, nl - at);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !Drain(static_cast<int>(left.count())))
                return "";
        }
    }
    // Waits for the end; the exit code, or -1 after the time limit (the process is then killed).
    int Wait(double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                Drain(0);
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                reaped_ = true;
                return -1;
            }
            Drain(20);
        }
    }
    // User plus system time so far, in seconds.
    double CpuSeconds() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t close_paren = text.rfind(')');
        if (close_paren == std::string::npos)
            return -1;
        std::istringstream fields(text.substr(close_paren + 2));
        std::string f;
        long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> f; ++i) {
            if (i == 14)
                utime = std::stoll(f);
            if (i == 15)
                stime = std::stoll(f);
        }
        return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

    pid_t Pid() const { return pid_; }

    std::string out, err;

  private:
    // Reads what both streams hold, waiting up to wait_ms for something; false once both ended.
    bool Drain(int wait_ms) {
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        if (out_ < 0 && err_ < 0)
            return false;
        poll(fds, 2, wait_ms);
        int *fdp[2] = {&out_, &err_};
        std::string *sinks[2] = {&out, &err};
        for (int i = 0; i < 2; ++i) {
            if (*fdp[i] < 0)
                continue;
            char buffer[4096];
            for (;;) {
                const ssize_t n = read(*fdp[i], buffer, sizeof(buffer));
                if (n > 0) {
                    sinks[i]->append(buffer, static_cast<size_t>(n));
                    continue;
                }
                if (n == 0) {
                    close(*fdp[i]);
                    *fdp[i] = -1;
                }
                break;
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    bool reaped_ = false;
    int in_ = -1, out_ = -1, err_ = -1;
};

}  // namespace online_test
