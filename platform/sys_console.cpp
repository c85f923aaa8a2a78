// POSIX standard input: a zero-time poll tells whether input waits, and one read takes what a
// pipe or terminal holds. Standard input stays in blocking mode, since its open file may be
// shared with the shell that started us.
#include "platform/sys_console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

int Sys_ConsoleRead(char *buf, int size) {
    if (size <= 0)
        return 0;
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&pfd, 1, 0);
    if (ready <= 0)
        return 0;
    if (pfd.revents & POLLNVAL)
        return -1;  // no standard input at all
    if (!(pfd.revents & (POLLIN | POLLHUP | POLLERR)))
        return 0;
    const ssize_t n = read(STDIN_FILENO, buf, static_cast<size_t>(size));
    if (n > 0)
        return static_cast<int>(n);
    if (n == 0)
        return -1;
    return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
}

void Sys_WaitReadable(const int *fds, int count, int timeout_ms) {
    constexpr int kMaxWaitFds = 16;
    pollfd pfds[kMaxWaitFds];
    int n = 0;
    for (int i = 0; i < count && n < kMaxWaitFds; ++i) {
        if (fds[i] >= 0)
            pfds[n++] = pollfd{fds[i], POLLIN, 0};
    }
    poll(pfds, static_cast<nfds_t>(n), timeout_ms < 0 ? 0 : timeout_ms);
}
