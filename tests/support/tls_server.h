// tls_server.h -- starts tests/support/tls_server.py on 127.0.0.1 for the HTTPS client's tests:
// its certificates in a fresh temporary folder, its three ports, and its request log.
// The server ends when this object closes its standard input, or by itself after its lifetime.
#pragma once
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef QLM_TLS_SERVER_SCRIPT
#error "QLM_TLS_SERVER_SCRIPT names tests/support/tls_server.py"
#endif

namespace qlm_test {

// Runs the Python TLS server as a child process and gives tests its ports, its folder and its
// parsed request log. Start makes the folder, forks the server and waits for one line naming the
// three ports; Stop ends the child and deletes the folder. The ports mean something only after
// Start returned true, and Log and ca_file read from the folder, so use them before Stop. The open
// write end of the child's standard input ties the server's life to this object.
struct TlsRequestLine {
    double time = 0;
    std::string path, host, user_agent;
};

class TlsTestServer {
public:
    TlsTestServer() = default;
    // The object owns a process, a pipe end and a folder; a copy's destructor would end and delete
    // them under the original.
    TlsTestServer(const TlsTestServer &) = delete;
    TlsTestServer &operator=(const TlsTestServer &) = delete;
    ~TlsTestServer() { Stop(); }

    // Starts the server for these host names; false with the reason in why.
    bool Start(const std::vector<std::string> &hosts, std::string *why, double lifetime_seconds = 300) {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qlm-tls-XXXXXX";
        // mkdtemp replaces the X's in place, so it needs the string's own buffer. dir_ is set only
        // on success, so Stop never removes a folder that was not made.
        if (!mkdtemp(pattern.data())) return Failed(why, "mkdtemp failed");
        dir_ = pattern;
        std::string host_list;
        for (const std::string &h : hosts) host_list += (host_list.empty() ? "" : ",") + h;
        const std::string lifetime = std::to_string(lifetime_seconds);

        int in_pipe[2], out_pipe[2];
        if (pipe(in_pipe) != 0) return Failed(why, "pipe failed");
        if (pipe(out_pipe) != 0) {
            close(in_pipe[0]), close(in_pipe[1]);
            return Failed(why, "pipe failed");
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in_pipe[0], 0);
            dup2(out_pipe[1], 1);
            // The child must drop its copy of the input pipe's write end, or it would never see
            // end of file when the parent closes its own.
            for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) close(fd);
            execlp("python3", "python3", QLM_TLS_SERVER_SCRIPT, "--dir", dir_.c_str(), "--hosts", host_list.c_str(),
                   "--lifetime", lifetime.c_str(), (char *)nullptr);
            // Reached only if python3 could not be run; _exit skips the exit handlers and stdio
            // buffers inherited from the test.
            _exit(127);
        }
        close(in_pipe[0]);
        // With the parent's write end closed, a server that dies early gives end of file at once
        // instead of using up the 30 seconds.
        close(out_pipe[1]);
        input_ = in_pipe[1];
        if (pid_ < 0) {
            close(out_pipe[0]);
            return Failed(why, "fork failed");
        }
        // The first line names the ports once everything listens.
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (line.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            pollfd p = {out_pipe[0], POLLIN, 0};
            // The time check must come first: a negative timeout would make poll wait without
            // limit.
            if (left <= 0 || poll(&p, 1, int(left)) <= 0) break;
            char c[256];
            const ssize_t got = read(out_pipe[0], c, sizeof c);
            if (got <= 0) break;
            line.append(c, size_t(got));
        }
        // Only the ports line is ever read; the server can't write to this pipe afterwards.
        close(out_pipe[0]);
        if (std::sscanf(line.c_str(), "ports %d %d %d", &port_, &untrusted_port_, &stall_port_) != 3)
            return Failed(why, "the TLS test server did not start: '" + line + "'");
        return true;
    }

    // Resets each resource as it is released, so a second call, or the destructor after it, does
    // nothing.
    void Stop() {
        if (input_ >= 0) close(input_), input_ = -1;
        // The check also keeps -1 away from kill, where it would signal every process the user may
        // signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Waits for the end, so the server no longer writes into the folder while it is
            // emptied.
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (!dir_.empty()) {
            if (DIR *d = opendir(dir_.c_str())) {
                while (dirent *e = readdir(d))
                    if (e->d_name[0] != '.') std::remove((dir_ + "/" + e->d_name).c_str());
                closedir(d);
            }
            rmdir(dir_.c_str());
            dir_.clear();
        }
    }

    int port() const { return port_; }                      // trusted certificate
    int untrusted_port() const { return untrusted_port_; }  // a certificate nobody signed
    int stall_port() const { return stall_port_; }          // accepts, never answers
    std::string ca_file() const { return dir_ + "/ca.pem"; }
    const std::string &dir() const { return dir_; }

    // Reads the whole file again on each call; a file that can't be opened gives an empty list.
    std::vector<TlsRequestLine> Log() const {
        std::vector<TlsRequestLine> lines;
        std::ifstream in(dir_ + "/requests.log");
        std::string text;
        while (std::getline(in, text)) {
            std::istringstream fields(text);
            TlsRequestLine l;
            std::string time;
            std::getline(fields, time, '\t');
            std::getline(fields, l.path, '\t');
            std::getline(fields, l.host, '\t');
            // No tab delimiter here: the user agent takes the rest of the line, even if it
            // contains tabs.
            std::getline(fields, l.user_agent);
            l.time = std::atof(time.c_str());
            lines.push_back(l);
        }
        return lines;
    }

private:
    // Cleans up whatever Start had made so far and returns false, so Start can return its result
    // directly; why may be null.
    bool Failed(std::string *why, const std::string &text) {
        if (why) *why = text;
        Stop();
        return false;
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int port_ = 0, untrusted_port_ = 0, stall_port_ = 0;
    std::string dir_;
};

}  // namespace qlm_test
