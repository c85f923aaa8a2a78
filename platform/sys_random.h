// The operating system's strong random source, with a seam that makes it fail.
// Scope and checkpoint ids come from here; tests switch the source off to reach the failure paths.
#pragma once

#include <cstddef>

// Fills buf with len bytes from getrandom (falling back to the urandom device);
// false when neither delivers every byte or the failure seam is on.
bool Sys_RandomBytes(void *buf, size_t len);

// Test seam: while set, Sys_RandomBytes fails without touching buf.
void Sys_SetRandomFailure(bool fail);
