// Program entry: hands the process to start-up, whose result is the exit code of a failed start.
// SDL's own entry macro is not needed on this host, so this is a plain main.
#include "common/com_startup.h"

int main(int argc, char **argv) { return Com_Startup(argc, argv); }
