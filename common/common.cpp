// Process-wide helpers: Com_Error, va, MemAlloc/MemFree and the monotonic clock.
#include "common/common.h"

#include <SDL.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {
// Two threads may report at once; the lock keeps each message whole. It is recursive so that
// a report made while this thread is inside a report is marked rather than deadlocking.
std::recursive_mutex com_error_lock;
char com_error_msg[4096];
bool com_error_recursive;
// One buffer per thread: a command run on the server worker never garbles the main thread's text.
thread_local char va_string[1024];
}  // namespace

void Com_Error(int level, const char *fmt, ...) {
    (void)level;  // every level prints and returns alike
    std::lock_guard<std::recursive_mutex> guard(com_error_lock);
    if (com_error_recursive)
        fprintf(stderr, "recursive error after: %s", com_error_msg);
    const bool outer = !com_error_recursive;
    com_error_recursive = true;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(com_error_msg, sizeof(com_error_msg), fmt, ap);
    va_end(ap);
    fputs(com_error_msg, stderr);
    if (outer)
        com_error_recursive = false;
}

char *va(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(va_string, sizeof(va_string), fmt, ap);
    va_end(ap);
    return va_string;
}

void *MemAlloc(int size) {
    if (size < 0)
        return nullptr;
    return calloc(1, size > 0 ? static_cast<size_t>(size) : 1);
}

void MemFree(void *ptr) { free(ptr); }

double Com_MonotonicMilliseconds() {
    const Uint64 freq = SDL_GetPerformanceFrequency();
    if (freq == 0)
        return 0.0;
    return static_cast<double>(SDL_GetPerformanceCounter()) * 1000.0 / static_cast<double>(freq);
}
