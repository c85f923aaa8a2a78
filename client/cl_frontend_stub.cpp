// Front end, least form until the launcher, updater and editor host land: no window is shown,
// no staged release can exist, and no editor module can be loaded.
#include "client/client.h"

#include <cstdio>
#include <cstring>

int CL_Launcher(int, char **) { return 0; }

void CL_UpdateStartup(int, char **) {}

const char *CL_EditorArgs(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && strcmp(argv[i], "-editor") == 0) {
            const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
            return (next && next[0] != '+' && next[0] != '-') ? next : nullptr;
        }
    }
    return nullptr;
}

int CL_Editor(const char *) {
    fprintf(stderr, "editor: the world editor module is not available\n");
    return 1;
}
