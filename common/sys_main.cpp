// Program entry: hands the process to start-up.
#include "common/common.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-version") == 0) {
            printf("%s\n", QLM_VERSION);
            return 0;
        }
    }
    return 0;
}
