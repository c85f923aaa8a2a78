// bench_vesk_threads.cpp -- the script VM's threads: a tick of many sleeping threads, firing a
// trigger with one condition, and snapshot saves and loads of a running machine and of many
// owned blobs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "vesk.h"

namespace {

// The machine's clock, handed out by host_time. It moves only when a benchmark adds to it, so
// sleeping threads wake at exact ticks, whatever the real time.
uint32_t g_now;

int Wait(vesk_state_t *state, const char *) {
    vesk_sleep(state, uint32_t(vesk_checkinteger(state, 1)));
    return 0;
}

// The null pair marks the end of the table.
const vesk_native_t kNatives[] = {{"Wait", Wait}, {nullptr, nullptr}};

// A worker never returns: it counts its own array element and the total, then waits 10 ms. The
// value of total at the start of spawn becomes the worker's id.
constexpr const char kScript[] =
    "native Wait takes integer ms returns nothing\n"
    "globals\n integer array counts\n integer total = 0\nendglobals\n"
    "function worker takes integer id returns nothing\n local integer i = 0\n"
    " loop\n  set counts[id] = counts[id] + 1\n  set total = total + 1\n  call Wait(10)\n endloop\nendfunction\n"
    "function spawn takes nothing returns nothing\n call worker(total)\nendfunction\n"
    "function allow takes nothing returns boolean\n return total >= 0\nendfunction\n"
    "function act takes nothing returns nothing\nendfunction\n";

// The caller owns the returned state and closes it. With 0 threads the script is loaded but no
// worker runs.
vesk_state_t *Start(int threads) {
    vesk_host_t host{};
    host.host_alloc = [](size_t size) { return std::calloc(1, size ? size : 1); };
    host.host_free = std::free;
    host.host_natives = kNatives;
    host.host_time = [] { return g_now; };
    vesk_sethost(&host);
    vesk_state_t *state = vesk_newstate();
    std::string text = kScript;
    vesk_dobuffer(state, text.data());
    // The benchmarks share the clock and leave it advanced, so it is set back before the first
    // thread sleeps.
    g_now = 0;
    for (int i = 0; i < threads; i++) {
        vesk_startcoroutinebyname(state, "spawn");
        // The first worker takes id 0, raises total to 1 and sleeps; the second then takes id 1.
        // The clock stands still meanwhile, so no earlier worker wakes and disturbs total.
        vesk_runevents(state);  // each starts with its own id
    }
    return state;
}

void BM_TickOfSleepingThreads(benchmark::State &bench) {
    vesk_state_t *state = Start(int(bench.range(0)));
    for (auto _ : bench) {
        // The step equals the 10 ms each worker waits, so every thread is due on every tick.
        g_now += 10;
        vesk_runevents(state);
    }
    bench.SetItemsProcessed(bench.iterations() * bench.range(0));
    vesk_close(state);
}
BENCHMARK(BM_TickOfSleepingThreads)->Arg(10)->Arg(200);

void BM_FireTriggerWithCondition(benchmark::State &bench) {
    vesk_state_t *state = Start(0);
    // The condition is a single node on the stack, ended by the null link, and the trigger points
    // at it; both must live until the loop is done.
    vesk_trigger_node_t condition{vesk_functionbyname(state, "allow"), nullptr};
    vesk_trigger_t trigger{nullptr, &condition, 0};
    for (auto _ : bench) benchmark::DoNotOptimize(vesk_calltrigger(state, &trigger, nullptr, nullptr));
    vesk_close(state);
}
BENCHMARK(BM_FireTriggerWithCondition);

// One stream for both directions: saving appends to bytes, loading reads from at. A new Buffer
// each round starts reading at the first saved byte.
struct Buffer {
    std::string bytes;
    size_t at = 0;
};
int Append(void *user, void *data, size_t length) {
    static_cast<Buffer *>(user)->bytes.append(static_cast<const char *>(data), length);
    return 1;
}
int Take(void *user, void *data, size_t length) {
    auto *b = static_cast<Buffer *>(user);
    // at never passes the size, so the subtraction cannot wrap. With 10 bytes and at 8, a request
    // for 3 fails and leaves at and data untouched.
    if (length > b->bytes.size() - b->at) return 0;
    std::memcpy(data, b->bytes.data() + b->at, length);
    b->at += length;
    return 1;
}

void BM_SnapshotSaveAndLoad(benchmark::State &bench) {
    vesk_state_t *state = Start(int(bench.range(0)));
    size_t bytes = 0;
    for (auto _ : bench) {
        Buffer buffer;
        vesk_snapshot_io_t out{&buffer, Append, nullptr};
        if (!vesk_writesnapshot(state, &out)) bench.SkipWithError("save failed");
        vesk_snapshot_io_t in{&buffer, Take, nullptr};
        // The snapshot goes back into the state it came from, so the next round saves a machine
        // that was itself restored.
        if (!vesk_readsnapshot(state, &in)) bench.SkipWithError("load failed");
        bytes = buffer.bytes.size();
    }
    bench.counters["stream_bytes"] = double(bytes);
    vesk_close(state);
}
BENCHMARK(BM_SnapshotSaveAndLoad)->Arg(10)->Arg(200);

// The return value is the number of results for the script: none when no handle could be made.
int NewLocation(vesk_state_t *state, const char *) { return vesk_newhandle(state, 8, "location") ? 1 : 0; }

// Every blob saved looks up whether the stream met it before: the cost per blob must not grow
// with the number of blobs.
void BM_SnapshotOfManyBlobs(benchmark::State &bench) {
    static const vesk_native_t natives[] = {{"Location", NewLocation}, {nullptr, nullptr}};
    vesk_host_t host{};
    host.host_alloc = [](size_t size) { return std::calloc(1, size ? size : 1); };
    host.host_free = std::free;
    host.host_natives = natives;
    vesk_sethost(&host);
    vesk_state_t *state = vesk_newstate();
    // fill keeps each location in a global array, so every blob is still referenced when the
    // snapshot is taken.
    std::string text =
        "type location extends handle\nnative Location takes nothing returns location\n"
        "globals\n location array spots\nendglobals\n"
        "function fill takes integer n returns nothing\n local integer i = 0\n"
        " loop\n  exitwhen i == n\n  set spots[i] = Location()\n  set i = i + 1\n endloop\nendfunction\n";
    vesk_dobuffer(state, text.data());
    vesk_pushfunction(state, vesk_functionbyname(state, "fill"));
    vesk_pushinteger(state, int(bench.range(0)));
    // The 1 is the argument count; the results that vesk_call reports are popped straight away.
    vesk_pop(state, vesk_call(state, 1));
    for (auto _ : bench) {
        Buffer buffer;
        vesk_snapshot_io_t out{&buffer, Append, nullptr};
        if (!vesk_writesnapshot(state, &out)) bench.SkipWithError("save failed");
        vesk_snapshot_io_t in{&buffer, Take, nullptr};
        if (!vesk_readsnapshot(state, &in)) bench.SkipWithError("load failed");
    }
    // Items are blobs, so the rates at 1024 and 16384 can be compared directly: a clear drop at
    // the larger count means the cost per blob grows.
    bench.SetItemsProcessed(bench.iterations() * bench.range(0));
    vesk_close(state);
}
BENCHMARK(BM_SnapshotOfManyBlobs)->Arg(1 << 10)->Arg(1 << 14);

}  // namespace
