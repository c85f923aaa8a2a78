// The host and script of the snapshot fuzz target, shared with the seed generator so that a
// generated thread snapshot carries the program identity the target expects.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tests/fuzz/vesk_fuzz_host.h"
#include "vesk.h"

namespace vesk_snapshot_host {

using vesk_fuzz_host::CountingAlloc;
using vesk_fuzz_host::CountingFree;
using vesk_fuzz_host::outstanding;

// Gives the VM a small closed world: a clock that reads a plain variable, four objects, two player
// slots and one native that sleeps. Encode and Decode translate between pointers and small ids, so
// a snapshot can name a handle without holding an address. Install hands these hooks to the VM and
// has to run before the script does.
inline uint32_t now = 0;
inline int objects[4];
inline int players[2];

inline uint32_t Clock() { return now; }
inline void *Player(int slot) { return slot >= 0 && slot < 2 ? &players[slot] : nullptr; }
inline int Encode(const char *, void *object, uint32_t *id) {
    for (uint32_t i = 0; i < 4; i++)
        if (object == &objects[i]) return *id = i, 1;
    return 0;
}
// An id read from random bytes may be anything, so both branches check the range. For a player,
// 4294967295 turns into -1 and Player answers null.
inline void *Decode(const char *type, uint32_t id) {
    if (std::strcmp(type, "player") == 0) return Player(int(id));
    return id < 4 ? &objects[id] : nullptr;
}
inline int Wait(vesk_state_t *state, const char *) {
    // The remainder keeps a sleep within 0 to 999, even for negative arguments: -1 becomes
    // 4294967295 and then 295.
    vesk_sleep(state, uint32_t(vesk_checkinteger(state, 1)) % 1000);
    return 0;
}
inline const vesk_native_t kNatives[] = {{"Wait", Wait}, {nullptr, nullptr}};

// In main, f(1, "y") waits 10 three times while i goes from 1 to 4, then 5; f(2, s) waits 10
// twice, then 5.
inline constexpr const char kScript[] =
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

// Installs the counting allocator, the fixed clock, the Wait native and the handle codec.
inline void Install() {
    vesk_host_t host{};
    host.host_alloc = CountingAlloc;
    host.host_free = CountingFree;
    host.host_time = Clock;
    host.host_natives = kNatives;
    host.host_player = Player;
    host.host_encodehandle = Encode;
    host.host_decodehandle = Decode;
    vesk_sethost(&host);
}

}  // namespace vesk_snapshot_host
