// online_check: the program's start-up and main loop (run it dedicated) with the menu's online
// calls as standard-input verbs, to drive sign-in from a script:
//   online_begin            prints 1 or 0
//   online_ready            prints 1 or 0
//   online_await <text> [ms]  holds the later lines until the status is text (default 10000 ms;
//                           on time-out prints "online_await: timed out (status: <text>)", exit 2)
//   quit                    ends the program as the main loop's quit path does (exit 0)
// Every change of the status line prints "online status: <text>".
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/cmd.h"
#include "common/com_loop.h"
#include "common/com_startup.h"
#include "platform/sys_console.h"
#include "server/online_state.h"

namespace {

constexpr int kDefaultAwaitMs = 10000;

uint64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

void print_status(const char *status) {
    printf("online status: %s\n", status);
    fflush(stdout);
}

void online_begin_f() {
    printf("%d\n", Online_Begin() ? 1 : 0);
    fflush(stdout);
}

void online_ready_f() {
    printf("%d\n", Online_Ready() ? 1 : 0);
    fflush(stdout);
}

// Pumps the service here, inside the command, so the console reads no further line meanwhile.
void online_await_f() {
    if (Cmd_Argc() < 2) {
        fprintf(stderr, "usage: online_await <status text> [ms]\n");
        return;
    }
    const char *text = Cmd_Argv(1);
    const int limit = Cmd_Argc() > 2 ? atoi(Cmd_Argv(2)) : kDefaultAwaitMs;
    const uint64_t start = now_ms();
    uint64_t last = start;
    while (strcmp(Online_Status(), text) != 0) {
        const uint64_t now = now_ms();
        if (now - start >= static_cast<uint64_t>(limit > 0 ? limit : 0)) {
            printf("online_await: timed out (status: %s)\n", Online_Status());
            fflush(stdout);
            Online_Shutdown();
            exit(2);
        }
        Online_Frame(static_cast<int>(now - last));
        last = now;
        Sys_WaitReadable(nullptr, 0, 5);
    }
}

}  // namespace

int main(int argc, char **argv) {
    Online_SetStatusHook(print_status);
    Cmd_AddCommand("online_begin", online_begin_f);
    Cmd_AddCommand("online_ready", online_ready_f);
    Cmd_AddCommand("online_await", online_await_f);
    Cmd_AddCommand("quit", [] { Com_Quit(); });  // a dedicated server has no console quit of its own
    return Com_Startup(argc, argv);
}
