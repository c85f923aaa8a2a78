// online_check: the program's start-up and main loop (run it dedicated) with the menu's online
// calls as standard-input verbs, to drive sign-in from a script:
//   online_begin            prints 1 or 0
//   online_ready            prints 1 or 0
//   online_await <text> [ms]  holds the later lines until the status is text (default 10000 ms;
//                           on time-out prints "online_await: timed out (status: <text>)", exit 2)
//   online_host <players> <slots> <speed> <map> [title]
//                           hosts: Online_Host with these values every iteration, until
//   online_host_stop        stops calling it (the lobby stays)
//   online_close            closes admission, as a map start does
//   online_hostready        prints 1 or 0
//   online_search <full> <reset>  asks for a search (Online_Refresh)
//   online_list             a line per listed game, then "online_list: <n> games"
//   online_join <i>         prints 1 or 0
//   online_take             prints "online_take: <address>" or "online_take: none"
//   online_leave            leaves the lobby
//   online_connect [probe options]  runs the probe client (tools/qlm_probe.cpp) to the host's
//                           address Online_TakeConnection gave (taken here when not yet), one
//                           step per iteration; its transcript goes to standard output, then
//                           "online_connect: exit <code>"
//   quit                    ends the program as the main loop's quit path does (exit 0)
// Every change of the status line prints "online status: <text>".
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/cmd.h"
#include "common/com_loop.h"
#include "common/com_startup.h"
#include "common/net.h"
#include "platform/sys_console.h"
#include "server/online_state.h"
#include "tools/qlm_probe_client.h"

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

netadr_t taken{};  // the host's address, once Online_TakeConnection gave it
std::unique_ptr<qlm_probe::probe_t> probe;

void end_probe(int code) {
    printf("largest datagram %u\nonline_connect: exit %d\n", probe->largest, code);
    fflush(stdout);
    probe.reset();
}

void online_connect_f() {
    if (probe) {
        fprintf(stderr, "online_connect: a connection runs already\n");
        return;
    }
    if (taken.type != NA_ONLINE && !Online_TakeConnection(&taken)) {
        printf("online_connect: no host to connect to\n");
        fflush(stdout);
        return;
    }
    std::vector<std::string> words = {"online_connect", "--server", NET_AdrToString(&taken)};
    for (int i = 1; i < Cmd_Argc(); ++i)
        words.push_back(Cmd_Argv(i));
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    probe = std::make_unique<qlm_probe::probe_t>();
    if (!qlm_probe::parse_options(static_cast<int>(argv.size()), argv.data(), &probe->opt)) {
        fprintf(stderr, "usage: online_connect [probe options]\n");
        probe.reset();
        return;
    }
    if (const int failed = qlm_probe::Probe_Begin(*probe))
        end_probe(failed);
}

struct hosting_t {
    bool on;
    int players, slots, speed;
    char map[256], title[256];
} hosting;

void each_iteration() {
    if (hosting.on)
        Online_Host(hosting.map, hosting.title, hosting.players, hosting.slots, hosting.speed);
    if (probe) {
        const int code = qlm_probe::Probe_Step(*probe, 0);
        if (code >= 0)
            end_probe(code);
    }
}

void online_host_f() {
    if (Cmd_Argc() < 5) {
        fprintf(stderr, "usage: online_host <players> <slots> <speed> <map> [title]\n");
        return;
    }
    hosting.on = true;
    hosting.players = atoi(Cmd_Argv(1));
    hosting.slots = atoi(Cmd_Argv(2));
    hosting.speed = atoi(Cmd_Argv(3));
    snprintf(hosting.map, sizeof(hosting.map), "%s", Cmd_Argv(4));
    snprintf(hosting.title, sizeof(hosting.title), "%s", Cmd_Argc() > 5 ? Cmd_Argv(5) : "");
}

void print_flag(bool flag) {
    printf("%d\n", flag ? 1 : 0);
    fflush(stdout);
}

void online_list_f() {
    const uint32_t count = Online_NumGames();
    for (uint32_t i = 0; i < count; ++i) {
        online_game_t g;
        if (!Online_Game(i, &g))
            break;
        printf("online game %u: id=%s name=%s map=%s host=%s players=%d max=%d speed=%d slots=%d crc=%08x "
               "created=%u state=%u\n",
               i, g.id, g.name, g.map, g.host, g.players, g.max_players, g.speed, g.slots, g.crc, g.created,
               g.map_state);
    }
    printf("online_list: %u games\n", count);
    fflush(stdout);
}

void online_take_f() {
    netadr_t address{};
    if (Online_TakeConnection(&address)) {
        taken = address;
        printf("online_take: %s\n", NET_AdrToString(&address));
    }
    else
        printf("online_take: none\n");
    fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    Online_SetStatusHook(print_status);
    Cmd_AddCommand("online_begin", online_begin_f);
    Cmd_AddCommand("online_ready", online_ready_f);
    Cmd_AddCommand("online_await", online_await_f);
    Online_SetFrameHook(each_iteration);
    Cmd_AddCommand("online_connect", online_connect_f);
    Cmd_AddCommand("online_host", online_host_f);
    Cmd_AddCommand("online_host_stop", [] { hosting.on = false; });
    Cmd_AddCommand("online_close", Online_CloseAdmission);
    Cmd_AddCommand("online_hostready", [] { print_flag(Online_HostReady()); });
    Cmd_AddCommand("online_search", [] {
        Online_Refresh(atoi(Cmd_Argv(1)) != 0, atoi(Cmd_Argv(2)) != 0);
    });
    Cmd_AddCommand("online_list", online_list_f);
    Cmd_AddCommand("online_join", [] { print_flag(Online_Join(static_cast<uint32_t>(atoi(Cmd_Argv(1))))); });
    Cmd_AddCommand("online_take", online_take_f);
    Cmd_AddCommand("online_leave", Online_Leave);
    Cmd_AddCommand("quit", [] { Com_Quit(); });  // a dedicated server has no console quit of its own
    return Com_Startup(argc, argv);
}
