// fuzz_vesk_eval.cpp -- loads arbitrary text as a program and runs it: `main` and a few other
// names a map script defines, then its threads for a few ticks. The run is bounded by the
// evaluator's step budget (ended with the loop limit error) and strings by their length cap; the
// host's allocator must be back at its baseline after vesk_close. Each input runs twice, with
// and without compiled forms, and both runs must report the same errors and results.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/fuzz/vesk_fuzz_host.h"
#include "vesk.h"
#include "vesk_compiled.h"
#include "vesk_eval.h"
#include "vesk_eval_loop.h"

using namespace vesk_fuzz_host;

namespace {

// Statements and loop passes per input. A local declared in a loop lengthens every later lookup,
// so a run costs up to the square of this: it stays small enough for a few seconds per input.
constexpr uint64_t kStepBudget = 10000;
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

// What a run let the host see: its errors and the results of its calls.
std::string transcript;

void HostError(const char *message) { transcript += std::string("error: ") + message + "\n"; }

// Notes a value's type and, for a number or boolean, its bits; then its elements.
void Note(const vesk_value_t &value) {
    transcript += ' ';
    transcript += value.type && value.type->name ? value.type->name : "-";
    const int kind = value.type && value.type >= vesk_types && value.type < vesk_types + VESK_NUM_BASE_TYPES
                         ? int(value.type - vesk_types)
                         : -1;
    if (value.data && !value.lanes && (kind == VESK_TINTEGER || kind == VESK_TREAL || kind == VESK_TBOOLEAN)) {
        uint32_t bits = 0;
        std::memcpy(&bits, value.data, kind == VESK_TBOOLEAN ? 1 : 4);
        transcript += '=' + std::to_string(bits);
    }
    for (const vesk_element_t *element = value.elements; element; element = element->next) {
        transcript += " [" + std::to_string(element->index) + "]";
        Note(element->value);
    }
}

// Notes the results a call left on the stack, then releases them.
void Drop(vesk_state_t *state, int results) {
    transcript += "results " + std::to_string(results) + ":";
    for (uint32_t i = 0; i < state->top; i++) Note(state->stack[i]);
    transcript += '\n';
    while (vesk_top(state) >= 0) vesk_popboolean(state);
}

std::string Run(const uint8_t *data, size_t size, bool compiled) {
    vesk::compiled_calls = compiled;
    vesk::loop_plans = compiled;
    transcript.clear();
    std::string text(reinterpret_cast<const char *>(data), size);
    now = 0;
    vesk::step_budget = kStepBudget;
    vesk_state_t *state = vesk_newstate();
    if (vesk_dobuffer(state, text.data())) {
        for (const char *name : kEntryPoints) {
            if (!vesk_hasfunction(state, name)) continue;
            Drop(state, vesk_callbyname(state, name, 0));
            vesk_rterror_clear(state);
        }
        vesk_startcoroutinebyname(state, "main");
        for (int tick = 0; tick < kTicks; tick++, now += 64) vesk_runevents(state);
        transcript += "globals:";
        for (const vesk_variable_t *global = state->globals; global; global = global->next) Note(global->value);
    }
    vesk_close(state);
    vesk::step_budget = 0;
    if (outstanding != 0) std::abort();
    return transcript;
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
    host.host_error = HostError;
    vesk_sethost(&host);
    // Runtime errors and parse errors of random programs are expected.
    SilenceStandardError();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string compiled = Run(data, size, true);
    if (Run(data, size, false) != compiled) std::abort();
    return 0;
}
