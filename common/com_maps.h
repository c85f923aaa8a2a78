// The map and save commands of the engine core ("map", "load", "maps", "test") and the
// map-name resolution they share with start-up.
#pragma once

inline constexpr int MAX_MAP_PATH = 256;

bool Com_ResolveMapArgument(const char *name, char *out, int size);
void Com_PumpMapPresentation();
void Com_RegisterMapCommands();  // "map", "load", "maps", "path", "dir", "test"
