// Standard input and readiness waits for the dedicated server's console and idle loop.
// Reads never block the caller: they take only what is already waiting.
#pragma once

// Bytes already waiting on standard input: > 0 read, 0 none waiting, -1 end of input.
int Sys_ConsoleRead(char *buf, int size);
// Sleeps until one descriptor is readable or timeout_ms passes (0 returns at once).
void Sys_WaitReadable(const int *fds, int count, int timeout_ms);
