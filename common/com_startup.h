// The program's start-up, from the version switch to the main loop.
// Returns the exit code of a start that failed; a successful start never returns.
#pragma once

int Com_Startup(int argc, char **argv);
