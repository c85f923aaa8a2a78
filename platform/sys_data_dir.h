// Probing a folder for the game's data and finding names in any letter case.
// Installations copied from case-insensitive systems name "vorn.mpq" in any case.
#pragma once

// The entry of dir whose name equals name without regard to ASCII case, exact match first.
// out gets "dir/entry"; false when none exists or the path does not fit.
bool Sys_FindNoCase(const char *dir, const char *name, char *out, int size);
// True when dir holds a readable "vorn.mpq" (any case); dir, cut to 255 characters, goes to out.
bool Sys_TryVorthaneDataDirectory(const char *dir, char out[256]);
