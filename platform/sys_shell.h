// Small operating-system services the launcher, updater and search paths call directly.
// Failures are reported where they happen, with the system's own reason.
#pragma once

void Sys_OpenURL(const char *url);
bool Sys_MkDir(const char *path);  // creates one directory; true when it exists afterwards
