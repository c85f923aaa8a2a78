// fuzz_vesk_eval.cpp -- loads arbitrary text as a program and runs it: `main` and a few other
// names a map script defines, then its threads for a few ticks. The run is bounded by the
// evaluator's step budget (ended with the loop limit error) and strings by their length cap; the
// host's allocator must be back at its baseline after vesk_close.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/fuzz/vesk_fuzz_host.h"
#include "vesk.h"
#include "vesk_eval.h"

using namespace vesk_fuzz_host;

namespace {

constexpr uint64_t kStepBudget = 200000;  // statements and loop passes per input
constexpr int kTicks = 4;
constexpr const char *kEntryPoints[] = {"main", "config", "InitGlobals", "InitCustomTriggers", "RunInitializationTriggers"};

uint32_t now;
int players[2];

uint32_t HostTime() { return now; }
void *HostPlayer(int slot) { return slot < 2 ? &players[slot] : nullptr; }
int HostHandleId(void *object) { return object ? 1 + int(static_cast<int *>(object) - players) : 0; }

int NativeIgnore(vesk_state_t *, const char *) { return 0; }
int NativeSleep(vesk_state_t *state, const char *) {
    vesk_sleep(state, uint32_t(vesk_checkinteger(state, 1)) & 0xFF);
    return 0;
}
int NativeInteger(vesk_state_t *state, const char *) {
    return vesk_pushinteger(state, vesk_checkinteger(state, 1) ^ vesk_checkinteger(state, 2));
}
int NativeString(vesk_state_t *state, const char *) { return vesk_pushstring(state, vesk_checkstring(state, 1)); }
int NativeLocalPlayer(vesk_state_t *state, const char *) { return vesk_pushlocalplayer(state); }
int NativeLocation(vesk_state_t *state, const char *) {
    vesk_newhandle(state, 8, "location");  // pushes the blob, or a null when it could not be had
    return 1;
}

const vesk_native_t kNatives[] = {
    {"Print", NativeIgnore},           {"TriggerSleepAction", NativeSleep}, {"BlzBitXor", NativeInteger},
    {"SubString", NativeString},       {"GetLocalPlayer", NativeLocalPlayer}, {"Location", NativeLocation},
    {nullptr, nullptr},
};

// Releases whatever a call left on the stack.
void Drop(vesk_state_t *state) {
    while (vesk_top(state) >= 0) vesk_popboolean(state);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    vesk_host_t host{};
    host.host_alloc = CountingAlloc;
    host.host_free = CountingFree;
    host.host_time = HostTime;
    host.host_natives = kNatives;
    host.host_player = HostPlayer;
    host.host_handleid = HostHandleId;
    vesk_sethost(&host);
    // Runtime errors and parse errors of random programs are expected.
    SilenceStandardError();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    now = 0;
    vesk::step_budget = kStepBudget;
    vesk_state_t *state = vesk_newstate();
    if (vesk_dobuffer(state, text.data())) {
        for (const char *name : kEntryPoints) {
            if (!vesk_hasfunction(state, name)) continue;
            vesk_callbyname(state, name, 0);
            Drop(state);
            vesk_rterror_clear(state);
        }
        vesk_startcoroutinebyname(state, "main");
        for (int tick = 0; tick < kTicks; tick++, now += 64) vesk_runevents(state);
    }
    vesk_close(state);
    vesk::step_budget = 0;
    if (outstanding != 0) std::abort();
    return 0;
}
