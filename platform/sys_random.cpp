// Strong random bytes: getrandom first, the urandom device when the call is missing.
// A failure seam lets tests reach the "no random source" paths.
#include "platform/sys_random.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace {
std::atomic<bool> sys_random_fail{false};

bool Sys_ReadUrandom(unsigned char *p, size_t len) {
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t got = 0;
    while (got < len) {
        ssize_t n = read(fd, p + got, len - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    return got == len;
}
}  // namespace

bool Sys_RandomBytes(void *buf, size_t len) {
    if (sys_random_fail.load())
        return false;
    auto *p = static_cast<unsigned char *>(buf);
    size_t got = 0;
    while (got < len) {
        ssize_t n = getrandom(p + got, len - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == ENOSYS)
            return Sys_ReadUrandom(p, len);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

void Sys_SetRandomFailure(bool fail) { sys_random_fail.store(fail); }
