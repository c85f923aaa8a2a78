// Engine-core initialisation: commands, cvars, configuration files and the command line,
// in their fixed order, and the process's mode once start-up has fixed it.
#pragma once

void Com_Init(int argc, char **argv);

// Whether this process is a dedicated server. Before start-up fixes the mode this reads the
// `dedicated` cvar; afterwards it is the mode chosen at start and never changes.
bool Com_IsDedicated();
void Com_FixDedicatedMode(bool dedicated);
