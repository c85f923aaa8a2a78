// Opening a web page in the user's browser (through SDL) and creating one directory.
#include "platform/sys_shell.h"

#include <SDL.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

void Sys_OpenURL(const char *url) {
    if (!url || SDL_OpenURL(url) != 0)
        fprintf(stderr, "Sys_OpenURL: cannot open %s: %s\n", url ? url : "", SDL_GetError());
}

bool Sys_MkDir(const char *path) {
    if (!path || !*path)
        return false;
    return mkdir(path, 0777) == 0 || errno == EEXIST;
}
