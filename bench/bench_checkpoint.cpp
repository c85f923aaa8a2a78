// Bind and restore of a 100 MiB script workspace (half repetitive text, half random bytes),
// beside the same work done by "gzip -1" plus "cp" (and "gunzip" plus "cp" for the restore).
#include "common/fs_checkpoint.h"
#include "common/fs_save.h"
#include "common/fs_storage.h"
#include "platform/sys_random.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {
namespace fs = std::filesystem;

constexpr int kFiles = 100;
constexpr size_t kFileSize = 1 << 20;  // 100 files of 1 MiB: 100 MiB in all
// The product is 104857600 bytes. All four benchmarks credit each iteration with it, so their
// throughputs compare directly.
constexpr int64_t kTreeBytes = static_cast<int64_t>(kFiles) * kFileSize;

// The constructor writes the same 100 files twice, once at engine storage paths and once flat
// under plain, then makes the first bind.
struct bench_tree_t {
    fs::path root;
    fs::path plain;  // the same files outside the engine, for the baselines

    bench_tree_t() {
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char tmpl[] = "/tmp/qlm-bench-ckpt-XXXXXX";
        root = mkdtemp(tmpl);
        fs::create_directories(root / "home");
        FS_SetSaveHome((root / "home").c_str());
        plain = root / "plain";
        fs::create_directories(plain);
        std::string text, noise(kFileSize, 0);
        for (int i = 0; text.size() < kFileSize; ++i)
            text += "turn " + std::to_string(i) + ": the garrison at the ford holds, supplies " + std::to_string(i % 37) + "\n";
        // The loop stops at the first whole line that reaches 1 MiB, so this cuts the last line to
        // the exact size.
        text.resize(kFileSize);
        for (int i = 0; i < kFiles; ++i) {
            char path[256];
            // Every fifth file lands at the top and the rest in four zone folders, 20 files in
            // each place: 10 becomes f10, 7 becomes Carrowen/zone2/f7.
            std::string name = (i % 5 == 0 ? "" : "Carrowen/zone" + std::to_string(i % 5) + "/") + "f" + std::to_string(i);
            if (!PF_StoragePath(2, 1, name.c_str(), path, sizeof(path)))
                abort();
            const std::string *data = &text;
            // Even files all hold the same text; odd ones get a fresh fill of noise, so 50 MiB
            // repeats and 50 MiB barely compresses.
            if (i % 2) {
                Sys_RandomBytes(noise.data(), noise.size());
                data = &noise;
            }
            std::ofstream(path, std::ios::binary) << *data;
            std::ofstream(plain / ("f" + std::to_string(i)), std::ios::binary) << *data;
        }
        std::ofstream(root / "home" / "saves" / "b1.sav", std::ios::binary) << "save";
        // This bind is untimed and gives BM_Restore a checkpoint to go back to even when a filter
        // runs it alone.
        if (!FS_BindScriptSaveScope("b1"))
            abort();
    }
    ~bench_tree_t() {
        FS_SetSaveHome("");
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// Built on the first call and shared by the four benchmarks. Each calls it before its timing loop,
// so writing the files is not timed.
bench_tree_t &Tree() {
    static bench_tree_t tree;
    return tree;
}

void Shell(const std::string &cmd) {
    if (system(cmd.c_str()) != 0)
        abort();
}

void BM_Bind(benchmark::State &state) {
    Tree();
    for (auto _ : state)
        if (!FS_BindScriptSaveScope("b1"))
            state.SkipWithError("bind failed");
    state.SetBytesProcessed(state.iterations() * kTreeBytes);
}
BENCHMARK(BM_Bind)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Restore(benchmark::State &state) {
    Tree();
    for (auto _ : state)
        if (!FS_RestoreScriptSaveScope("b1"))
            state.SkipWithError("restore failed");
    state.SetBytesProcessed(state.iterations() * kTreeBytes);
}
BENCHMARK(BM_Restore)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a bind does by hand: every file through "gzip -1", then a plain copy of the tree.
void BM_GzipCpBaseline(benchmark::State &state) {
    bench_tree_t &t = Tree();
    const std::string src = t.plain.string(), gz = (t.root / "gz").string(), cp = (t.root / "cp").string();
    for (auto _ : state)
        Shell("rm -rf '" + gz + "' '" + cp + "' && mkdir '" + gz + "' && for f in '" + src + "'/*; do gzip -1 -c \"$f\" > '" +
              gz + "'/\"${f##*/}\".gz; done && cp -r '" + src + "' '" + cp + "'");
    state.SetBytesProcessed(state.iterations() * kTreeBytes);
}
// gzip and cp work in child processes, whose CPU time is not counted as this process's; wall time
// covers them.
BENCHMARK(BM_GzipCpBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a restore does by hand: every packed file through "gunzip", then a plain copy.
void BM_GunzipCpBaseline(benchmark::State &state) {
    bench_tree_t &t = Tree();
    const std::string src = t.plain.string(), gz = (t.root / "gz").string(), out = (t.root / "out").string(),
                      cp = (t.root / "cp").string();
    // Packing here keeps this benchmark independent of BM_GzipCpBaseline, which uses the same gz
    // folder, and leaves the packing out of the timing.
    Shell("rm -rf '" + gz + "' && mkdir '" + gz + "' && for f in '" + src + "'/*; do gzip -1 -c \"$f\" > '" + gz +
          "'/\"${f##*/}\".gz; done");
    for (auto _ : state)
        Shell("rm -rf '" + out + "' '" + cp + "' && mkdir '" + out + "' && for f in '" + gz + "'/*.gz; do gunzip -c \"$f\" > '" +
              out + "'/\"${f##*/}\"; done && cp -r '" + src + "' '" + cp + "'");
    state.SetBytesProcessed(state.iterations() * kTreeBytes);
}
BENCHMARK(BM_GunzipCpBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
