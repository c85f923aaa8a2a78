// fuzz_vesk_snapshot.cpp -- restores arbitrary bytes as a snapshot into a state running a fixed
// script; an accepted stream is saved again and its threads run a few ticks. The host's
// allocator must be back at its baseline afterwards.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include "vesk.h"

namespace {

long outstanding = 0;
uint32_t now = 0;
int objects[4];
int players[2];

void *CountingAlloc(size_t size) {
    outstanding++;
    return std::calloc(1, size ? size : 1);
}
void CountingFree(void *memory) {
    if (!memory) return;
    outstanding--;
    std::free(memory);
}
uint32_t Clock() { return now; }
void *Player(int slot) { return slot >= 0 && slot < 2 ? &players[slot] : nullptr; }
int Encode(const char *, void *object, uint32_t *id) {
    for (uint32_t i = 0; i < 4; i++)
        if (object == &objects[i]) return *id = i, 1;
    return 0;
}
void *Decode(const char *type, uint32_t id) {
    if (std::strcmp(type, "player") == 0) return Player(int(id));
    return id < 4 ? &objects[id] : nullptr;
}
int Wait(vesk_state_t *state, const char *) {
    vesk_sleep(state, uint32_t(vesk_checkinteger(state, 1)) % 1000);
    return 0;
}
const vesk_native_t kNatives[] = {{"Wait", Wait}, {nullptr, nullptr}};

constexpr const char kScript[] =
    "type unit extends handle\ntype player extends handle\ntype location extends handle\n"
    "type boolexpr extends handle\ntype race extends handle\n"
    "native Wait takes integer ms returns nothing\n"
    "globals\n integer array a\n real r = 1.5\n string s = \"x\"\n boolean b = true\n unit u = null\n"
    " location l = null\n code c = null\n boolexpr e = null\n race k = null\n player p = null\n"
    " constant integer K = 3\nendglobals\n"
    "function f takes integer n, string t returns boolean\n local integer i = n\n"
    " loop\n  exitwhen i > 3\n  call Wait(10)\n  set i = i + 1\n endloop\n"
    " if i > 2 then\n  call Wait(5)\n else\n  set s = t\n endif\n return true\nendfunction\n"
    "function main takes nothing returns nothing\n local real x = r\n call f(1, \"y\")\n"
    " if f(2, s) then\n  call Wait(1)\n endif\nendfunction\n";

struct Input {
    const uint8_t *data;
    size_t size, at;
};
int ReadInput(void *user, void *buffer, size_t length) {
    auto *in = static_cast<Input *>(user);
    if (length > in->size - in->at) return 0;
    std::memcpy(buffer, in->data + in->at, length);
    in->at += length;
    return 1;
}
int Discard(void *, void *, size_t) { return 1; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    vesk_host_t host{};
    host.host_alloc = CountingAlloc;
    host.host_free = CountingFree;
    host.host_time = Clock;
    host.host_natives = kNatives;
    host.host_player = Player;
    host.host_encodehandle = Encode;
    host.host_decodehandle = Decode;
    vesk_sethost(&host);
    // Refusals and runtime errors are expected: standard error goes to /dev/null, sanitizer
    // reports keep the original stream.
    int report_fd = dup(2);
    if (report_fd >= 0) __sanitizer_set_report_fd(reinterpret_cast<void *>(intptr_t(report_fd)));
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0 && report_fd >= 0) dup2(null_fd, 2);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    now = 0;
    vesk_state_t *state = vesk_newstate();
    std::string script(kScript);
    if (!vesk_dobuffer(state, script.data())) std::abort();
    Input input{data, size, 0};
    vesk_snapshot_io_t in{&input, ReadInput, nullptr};
    if (vesk_readsnapshot(state, &in)) {
        vesk_snapshot_io_t out{nullptr, Discard, nullptr};
        vesk_writesnapshot(state, &out);
        for (int tick = 0; tick < 3; tick++, now += 10) vesk_runevents(state);
    }
    if (in.scratch) std::abort();
    vesk_close(state);
    if (outstanding != 0) std::abort();
    return 0;
}
