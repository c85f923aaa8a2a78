// Data-folder probe: the archive "vorn.mpq" is looked up exactly, then by ASCII case folding,
// and must open for reading.
#include "platform/sys_data_dir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

bool Sys_FindNoCase(const char *dir, const char *name, char *out, int size) {
    if (!dir || !name || !out || size <= 0)
        return false;
    if (snprintf(out, static_cast<size_t>(size), "%s/%s", dir, name) >= size)
        return false;
    // Existence only: opening the entry here would block on a pipe of that name.
    struct stat st;
    if (stat(out, &st) == 0)
        return true;
    DIR *d = opendir(*dir ? dir : ".");
    if (!d)
        return false;
    bool found = false;
    while (dirent *e = readdir(d)) {
        if (strcasecmp(e->d_name, name) == 0) {
            found = snprintf(out, static_cast<size_t>(size), "%s/%s", dir, e->d_name) < size;
            break;
        }
    }
    closedir(d);
    return found;
}

bool Sys_TryVorthaneDataDirectory(const char *dir, char out[256]) {
    if (!dir || !*dir)
        return false;
    char path[1024];
    if (!Sys_FindNoCase(dir, "vorn.mpq", path, sizeof(path)))
        return false;
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    FILE *f = fopen(path, "rb");
    if (!f)
        return false;
    fclose(f);
    snprintf(out, 256, "%s", dir);
    return true;
}
