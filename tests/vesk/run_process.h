// run_process.h -- runs a program as a child process and collects its exit code and output.
// Used by the end-to-end tests of the VM driver.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace vesk_test {

// Starts a program with its standard output and standard error on two pipes, gathers both streams
// until they end, then waits for the child. RunProcess fills the result as the data arrives and
// sets the exit code last. An exit code still at -1 means that the pipes could not be made and
// nothing was started.
struct ProcessResult {
    int exit_code = -1;
    std::string out, err;
};

inline ProcessResult RunProcess(const std::vector<std::string> &args) {
    ProcessResult result;
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return result;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        std::vector<char *> argv;
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv fails; _exit leaves without flushing the stdio buffers copied from
        // the parent.
        _exit(127);
    }
    // While the parent holds a write end, the matching read end never reports end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    // Both pipes are watched together: reading one to its end first could block forever on a child
    // stuck writing to the other, full one.
    while (open_count > 0 && poll(fds, 2, 30000) > 0) {
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buffer[4096];
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, size_t(got));
            } else {
                close(fds[i].fd);
                // poll ignores negative descriptors, so the other pipe can still be read.
                fds[i].fd = -1;
                open_count--;
            }
        }
    }
    for (pollfd &f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by signal 11 gives 139, as in a shell.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace vesk_test
