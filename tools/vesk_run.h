// vesk_run.h -- the driver's run mode: loads scripts on a small test host, calls functions and
// prints globals, missing names and what the test natives print.
// The test natives are the host table below; scripts declare them as natives to bind them.
#pragma once
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vesk.h"
#include "vesk_threads.h"

namespace vesk_run {

// Exit codes of the run mode.
constexpr int kExitOk = 0;
// Also set when vesk_threads::Run fails, such as when a snapshot cannot be saved or loaded. An
// error pending afterwards replaces it with kExitRuntimeError.
constexpr int kExitLoadFailed = 1;  // unreadable file or parse error
constexpr int kExitRuntimeError = 2;

// Host objects the test natives hand out: units by number and the players of the lane slots.
struct TestObject {
    // Units carry the number the script gave, players 1000 plus their slot, so printed handles
    // such as 1003 and 3 are easy to tell apart.
    int id;
    int slot;  // player slot, -1 for a unit
};

// The addresses of these entries are the player handles, so the array has to stay in place while a
// state is open.
inline TestObject g_players[VESK_LANES];
inline bool g_occupied[VESK_LANES];
// Owns the units. Main deletes them after closing the state, which may still hold handles to them.
inline std::map<int, TestObject *> g_units;
inline int g_counter;

// Returns null for a slot out of range or not occupied. The range test comes first because it
// guards the array index.
inline void *HostPlayer(int slot) {
    return slot >= 0 && slot < VESK_LANES && g_occupied[slot] ? &g_players[slot] : nullptr;
}

inline int HostHandleId(void *object) { return object ? static_cast<TestObject *>(object)->id : 0; }

inline void *HostReadFile(const char *name, uint32_t *size) {
    FILE *file = std::fopen(name, "rb");
    if (!file) return nullptr;
    // Collects the file in chunks until fread returns 0, so its length need not be known
    // beforehand.
    std::string text;
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    // Must be asked before fclose, and turns a broken read into a failure instead of a shortened
    // script.
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return nullptr;
    // The extra byte keeps the request above zero for an empty file. It is not counted in *size.
    void *buffer = vesk_alloc(text.size() + 1);
    std::memcpy(buffer, text.data(), text.size());
    *size = uint32_t(text.size());
    return buffer;
}

inline int NativePrint(vesk_state_t *state, const char *) {
    std::printf("%s\n", vesk_checkstring(state, 1));
    return 0;
}

inline int NativePrintInteger(vesk_state_t *state, const char *) {
    std::printf("%d\n", vesk_checkinteger(state, 1));
    return 0;
}

inline int NativePrintReal(vesk_state_t *state, const char *) {
    std::printf("%.3f\n", double(vesk_checknumber(state, 1)));
    return 0;
}

inline int NativePrintBoolean(vesk_state_t *state, const char *) {
    std::printf("%s\n", vesk_checkboolean(state, 1) ? "true" : "false");
    return 0;
}

// Increments before pushing, so the first call in the process yields 1.
inline int NativeCounter(vesk_state_t *state, const char *) { return vesk_pushinteger(state, ++g_counter); }

// Three integer arguments, one result: the call the natives benchmark measures.
inline int NativeMaxOfThree(vesk_state_t *state, const char *) {
    return vesk_pushinteger(state, std::max({vesk_checkinteger(state, 1), vesk_checkinteger(state, 2),
                                             vesk_checkinteger(state, 3)}));
}

// Raises an error with the script's own text. If it is still pending at the end, Main returns
// kExitRuntimeError.
inline int NativeFail(vesk_state_t *state, const char *) {
    vesk_rterror(state, vesk_checkstring(state, 1));
    return 0;
}

inline int NativeCreateTestUnit(vesk_state_t *state, const char *) {
    int id = vesk_checkinteger(state, 1);
    // A reference into the map: an unknown number inserts a null entry, which the next line fills.
    // Asking for the same number twice therefore gives the same pointer, and so the same unit.
    TestObject *&unit = g_units[id];
    if (!unit) unit = new TestObject{id, -1};
    return vesk_pushlighthandle(state, unit, "unit");
}

inline int NativeGetLocalPlayer(vesk_state_t *state, const char *) { return vesk_pushlocalplayer(state); }

// A null player yields -1, which cannot be mistaken for a slot.
inline int NativeGetPlayerId(vesk_state_t *state, const char *) {
    auto *player = static_cast<TestObject *>(vesk_checkhandle(state, 1, "player"));
    return vesk_pushinteger(state, player ? player->slot : -1);
}

// The null row ends the table. vesk_threads::Natives copies up to it and then adds its own rows.
inline const vesk_native_t kTestNatives[] = {
    {"Print", NativePrint},
    {"PrintInteger", NativePrintInteger},
    {"PrintReal", NativePrintReal},
    {"PrintBoolean", NativePrintBoolean},
    {"Counter", NativeCounter},
    {"MaxOfThree", NativeMaxOfThree},
    {"Fail", NativeFail},
    {"CreateTestUnit", NativeCreateTestUnit},
    {"GetLocalPlayer", NativeGetLocalPlayer},
    {"GetPlayerId", NativeGetPlayerId},
    {nullptr, nullptr},
};

inline std::string FormatPlain(const vesk_value_t &value) {
    if (!value.data) return "null";
    char text[64];
    // Derived types are followed to their base, and the distance of that root from the start of
    // vesk_types is the kind number. This holds only for roots that are entries of that array. A
    // value without a type is shown as a handle.
    const vesk_type_t *root = value.type;
    while (root && root->base) root = root->base;
    int kind = root ? int(root - vesk_types) : VESK_THANDLE;
    switch (kind) {
        case VESK_TINTEGER: std::snprintf(text, sizeof text, "%d", *static_cast<const int32_t *>(value.data)); return text;
        case VESK_TREAL: std::snprintf(text, sizeof text, "%.3f", double(*static_cast<const float *>(value.data))); return text;
        case VESK_TSTRING: return "\"" + std::string(static_cast<const char *>(value.data)) + "\"";
        case VESK_TBOOLEAN: return *static_cast<const uint8_t *>(value.data) ? "true" : "false";
        case VESK_TCODE: return std::string("function ") + static_cast<const vesk_function_t *>(value.data)->name;
        case VESK_TCFUNCTION: return "cfunction";
        default:
            // Prints the value's own type, not the root found above, so a unit with number 7 reads
            // unit(7). A name too long for the buffer is cut by snprintf.
            std::snprintf(text, sizeof text, "%s(%d)", value.type ? value.type->name : "handle",
                          HostHandleId(value.data));
            return text;
    }
}

// A laned value shows the lanes of the occupied slots: {0: 1, 1: 2}.
inline std::string FormatValue(const vesk_value_t &value) {
    if (!value.lanes) return FormatPlain(value);
    std::string text = "{";
    for (int slot = 0; slot < VESK_LANES; slot++) {
        // Without a player hook there is no occupancy to ask about, so the lanes of all slots are
        // shown.
        if (vesk_host.host_player && !vesk_host.host_player(slot)) continue;
        // The text starts as a lone brace, so a size above 1 means an entry is already there.
        if (text.size() > 1) text += ", ";
        text += std::to_string(slot) + ": " + FormatPlain(value.lanes[slot]);
    }
    return text + "}";
}

inline void PrintGlobals(vesk_state_t *state) {
    // The list is taken as newest first and reversed to print in order of declaration. A repeated
    // name prints once, at its first place but with its newest value: a = 1, b = 2, a = 3 prints a
    // = 3, then b = 2.
    std::vector<const vesk_variable_t *> order;
    for (const vesk_variable_t *v = state->globals; v; v = v->next) order.push_back(v);
    std::reverse(order.begin(), order.end());
    std::vector<std::string_view> printed;
    for (const vesk_variable_t *v : order) {
        if (std::find(printed.begin(), printed.end(), v->name) != printed.end()) continue;
        printed.push_back(v->name);
        const vesk_variable_t *newest = v;
        // The first match from the list's head is the latest declaration of the name.
        for (const vesk_variable_t *w = state->globals; w; w = w->next)
            if (std::strcmp(w->name, v->name) == 0) {
                newest = w;
                break;
            }
        const vesk_value_t &value = newest->value;
        const char *type = value.type ? value.type->name : "?";
        if (!value.array) {
            std::printf("%s %s = %s\n", type, v->name, FormatValue(value).c_str());
            continue;
        }
        std::vector<const vesk_element_t *> elements;
        for (const vesk_element_t *e = value.elements; e; e = e->next) elements.push_back(e);
        // The element list is not relied on to be in index order, so it is sorted to make the
        // output stable.
        std::sort(elements.begin(), elements.end(), [](auto *a, auto *b) { return a->index < b->index; });
        std::string text;
        for (const vesk_element_t *e : elements)
            text += (text.empty() ? "" : ", ") + std::to_string(e->index) + ": " + FormatValue(e->value);
        std::printf("%s array %s = {%s}\n", type, v->name, text.c_str());
    }
}

struct Options {
    bool globals = false;
    bool missing = false;
    // When false, the host gets no player hook, which also stops players from being encoded in
    // snapshots.
    bool host_player = true;
    std::vector<int> players{0};
    std::vector<const char *> calls;
    std::vector<const char *> files;
    vesk_threads::Options threads;
};

// Parses a comma-separated slot list: "0,1" gives slots 0 and 1, and a trailing comma is accepted.
// An empty list, a slot out of range or other text after a number fails. A repeated slot does no
// harm, since Main just sets the same flag again.
inline bool ParsePlayers(const char *list, std::vector<int> &players) {
    players.clear();
    for (const char *p = list; *p;) {
        char *end;
        long slot = std::strtol(p, &end, 10);
        if (end == p || slot < 0 || slot >= VESK_LANES) return false;
        players.push_back(int(slot));
        p = *end == ',' ? end + 1 : end;
        if (*end && *end != ',') return false;
    }
    return !players.empty();
}

inline bool ParseOptions(int argc, char **argv, Options &options) {
    for (int i = 1; i < argc; i++) {
        std::string_view arg = argv[i];
        bool bad = false;
        // The thread mode looks first and moves i past the values it takes. An option lacking its
        // value, such as a final --call, matches no branch and is refused by the "--" test below.
        if (vesk_threads::ParseOption(argc, argv, i, options.threads, bad)) {
            if (bad) return false;
        } else if (arg == "--globals") options.globals = true;
        else if (arg == "--missing") options.missing = true;
        else if (arg == "--no-host-player") options.host_player = false;
        else if (arg == "--call" && i + 1 < argc) options.calls.push_back(argv[++i]);
        else if (arg == "--players" && i + 1 < argc) {
            if (!ParsePlayers(argv[++i], options.players)) return false;
        } else if (arg.starts_with("--")) return false;
        else options.files.push_back(argv[i]);
    }
    return !options.files.empty();
}

// Runs the scripts; returns the exit code, or -1 when the command line is not a run.
inline int Main(int argc, char **argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) return -1;
    for (int i = 0; i < VESK_LANES; i++) {
        g_players[i] = TestObject{1000 + i, i};
        g_occupied[i] = false;
    }
    for (int slot : options.players) g_occupied[slot] = true;

    vesk_host_t host{};
    // A zero size is raised to 1 because calloc may return null for it, which would look like a
    // failed allocation.
    host.host_alloc = [](size_t size) { return std::calloc(1, size ? size : 1); };
    host.host_free = std::free;
    host.host_readfile = HostReadFile;
    host.host_natives = vesk_threads::Natives(kTestNatives);
    host.host_player = options.host_player ? HostPlayer : nullptr;
    host.host_handleid = HostHandleId;
    // Adds the clock, timer and snapshot hooks before the host is handed over. The local host
    // lives until Main returns, so it outlasts the state.
    vesk_threads::InstallHost(host, options.threads);
    vesk_sethost(&host);

    vesk_state_t *state = vesk_newstate();
    int code = kExitOk;
    for (const char *file : options.files) {
        // Opened once just to tell an unreadable file from a script that fails.
        FILE *probe = std::fopen(file, "rb");
        if (!probe) {
            std::fprintf(stderr, "vesk: cannot read %s\n", file);
            code = kExitLoadFailed;
            break;
        }
        std::fclose(probe);
        // Only a parse error stops the loading. After another failure the next files still load,
        // and the error shows in the exit code if it remains pending.
        if (!vesk_dofile(state, file) && std::strcmp(vesk_rterror_message(state), "parse error") == 0) {
            code = kExitLoadFailed;
            break;
        }
    }
    if (code == kExitOk) {
        for (const char *name : options.calls) {
            // Results are released from the stack top downwards. A laned result ends the loop, so
            // those beneath it stay as well.
            int results = vesk_callbyname(state, name, 0);
            // vesk_popboolean releases a result; a per-player one stays for vesk_close, since taking
            // its truth would print the exitwhen notice.
            while (results-- > 0 && !state->stack[state->top - 1].lanes) vesk_popboolean(state);
        }
        // Flushed so that redirected output of the calls comes before messages Run writes to
        // stderr.
        std::fflush(stdout);
        if (!vesk_threads::Run(state, options.threads)) code = kExitLoadFailed;
        std::fflush(stdout);
        if (options.globals) PrintGlobals(state);
        if (options.missing)
            for (int i = 0; i < vesk_missingcount(state); i++) std::printf("missing %s\n", vesk_missingname(state, i));
        // Checked last, so a runtime error wins over a failed Run.
        if (vesk_rterror_pending(state)) code = kExitRuntimeError;
    }
    // The state goes first, because its values can point to the triggers, timers and units freed
    // below.
    vesk_close(state);
    vesk_threads::Cleanup();
    for (auto &[id, unit] : g_units) delete unit;
    g_units.clear();
    return code;
}

}  // namespace vesk_run
