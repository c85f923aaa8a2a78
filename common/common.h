// Process-wide helpers of the engine core: errors, scratch formatting, module heap, clock.
// Every other part of the engine includes this header.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr const char *QLM_VERSION = "0.4.0";

// Writes one formatted message (at most 4095 characters) to standard error, unchanged,
// and returns at every level: nothing unwinds.
void Com_Error(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Formats into this thread's 1024-character buffer, valid until this thread's next call.
char *va(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Zero-filled heap handed to the outside modules.
void *MemAlloc(int size);
void MemFree(void *ptr);

// High-resolution counter in milliseconds; 0.0 when the counter is unavailable.
double Com_MonotonicMilliseconds();
