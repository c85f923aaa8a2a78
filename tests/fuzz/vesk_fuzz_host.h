// The parts every VM fuzz target's host shares: an allocator that counts what is still held,
// so a target can insist on a return to zero, and the silencing of expected error output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

namespace vesk_fuzz_host {

inline long outstanding = 0;

inline void *CountingAlloc(size_t size) {
    outstanding++;
    return std::calloc(1, size ? size : 1);
}
inline void CountingFree(void *memory) {
    if (!memory) return;
    outstanding--;
    std::free(memory);
}

inline bool FuzzerClosesStandardError() {
    FILE *f = fopen("/proc/self/cmdline", "rb");
    if (!f)
        return false;
    char arg[256];
    size_t n = 0;
    bool closes = false;
    for (int c; !closes && (c = fgetc(f)) != EOF;) {
        if (c != 0) {
            if (n + 1 < sizeof(arg))
                arg[n++] = char(c);
            continue;
        }
        arg[n] = 0;
        n = 0;
        if (strncmp(arg, "-close_fd_mask=", 15) == 0)
            closes = (atoi(arg + 15) & 2) != 0;
    }
    fclose(f);
    return closes;
}

// The VM's messages about random input are expected: standard error goes to /dev/null, while
// sanitizer reports keep the original stream.
inline void SilenceStandardError() {
    // With -close_fd_mask=2 (the fuzz runner) libFuzzer silences the stream itself, after
    // LLVMFuzzerInitialize, keeping a copy for its summary and the sanitizer reports; silencing
    // here first would send that copy to /dev/null too.
    if (FuzzerClosesStandardError())
        return;
    int report_fd = dup(2);
    if (report_fd >= 0) __sanitizer_set_report_fd(reinterpret_cast<void *>(intptr_t(report_fd)));
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0 && report_fd >= 0) dup2(null_fd, 2);
}

}  // namespace vesk_fuzz_host
