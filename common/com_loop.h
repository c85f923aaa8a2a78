// The main loop, frame pacing, the dedicated console, the parent watch and the quit path.
// The loop never returns: the process ends through Com_Quit or Sys_Quit.
#pragma once

#include <cstdint>

[[noreturn]] void Com_MainLoop(bool dedicated);
// The loop in two steps, for tests that drive iterations themselves.
void Com_MainLoopBegin(bool dedicated);
void Com_MainLoopIteration();
[[noreturn]] void Com_Quit();
[[noreturn]] void Sys_Quit();

void Com_ParentWatchInit();
bool Com_ParentGone(uint32_t now_ms);
bool Com_TestParentGone();

// Standard-input console of a dedicated server: takes what is waiting and runs whole lines.
void Com_DedicatedConsoleFrame();
bool Com_DedicatedConsoleOpen();  // false once standard input has ended

// Descriptors a dedicated server's idle wait also wakes on (the transport's sockets).
void Com_AddIdleWaitDescriptor(int fd);
void Com_RemoveIdleWaitDescriptor(int fd);

// Waits until the iteration that began at counter t0 has used its com_maxfps budget.
void Com_LimitFrameRate(uint64_t t0, uint64_t freq);
// Frame limiter budget: counter ticks per iteration for max_fps at frequency; 0 = no limit.
uint64_t Com_FrameBudget(int max_fps, uint64_t frequency);
