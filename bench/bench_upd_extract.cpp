// Unpacking a 200 MiB release of 2000 files, as tar in gzip and as zip, beside the bare zlib
// work the same bytes need: gzread of the whole stream into a scratch buffer, and raw inflate
// of every zip entry into one, with nothing written.
#include "client/front/upd_extract.h"
#include "client/front/upd_fs.h"
#include "tests/updater/upd_archive_builder.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using updtest::Bytes;

constexpr int kFiles = 2000;
constexpr size_t kFileSize = 104858;  // 2000 of them: 200 MiB
constexpr int kDistinct = 16;          // file bodies repeat; each is wider than deflate's window
constexpr int64_t kReleaseBytes = int64_t(kFiles) * int64_t(kFileSize);

// Text-like data: words from a small vocabulary, with some numbers, about 3:1 under deflate.
Bytes Body(uint32_t seed) {
    static const char *words[] = {"footman", "garrison", "ford", "supply", "grunt", "peon", "tower", "ridge",
                                  "the", "of", "holds", "moves", "north", "south", "gold", "lumber"};
    std::string s;
    while (s.size() < kFileSize) {
        seed = seed * 1664525u + 1013904223u;
        s += words[seed >> 28];
        s += (seed & 0x300) ? ' ' : '\n';
        if ((seed & 0xF000) == 0)
            s += std::to_string(seed % 100000);
    }
    s.resize(kFileSize);
    return Bytes(s.begin(), s.end());
}

std::string EntryName(int i) { return "share/data/" + std::to_string(i / 100) + "/file" + std::to_string(i); }

struct bench_release_t {
    std::string root, tar_gz, zip, out;
    struct zip_data_t {
        uint64_t at;
        size_t packed;
    };
    std::vector<zip_data_t> zip_entries;

    bench_release_t() {
        char tmpl[] = "/tmp/qlm-bench-upd-XXXXXX";
        if (!mkdtemp(tmpl))
            abort();
        root = tmpl;
        tar_gz = root + "/release.tar.gz";
        zip = root + "/release.zip";
        out = root + "/staged";
        std::vector<Bytes> bodies, packed;
        for (int k = 0; k < kDistinct; ++k) {
            bodies.push_back(Body(uint32_t(k) * 7919u + 1));
            packed.push_back(updtest::RawDeflate(bodies.back()));
        }

        gzFile gz = gzopen(tar_gz.c_str(), "wb6");
        std::vector<updtest::ZipEntry> entries;
        uint64_t offset = 0;
        for (int i = 0; i < kFiles; ++i) {
            const Bytes &body = bodies[i % kDistinct];
            updtest::TarEntry t{EntryName(i), body};
            const Bytes header = updtest::TarHeader(t);
            const Bytes pad((512 - body.size() % 512) % 512, 0);
            if (gzwrite(gz, header.data(), unsigned(header.size())) <= 0 ||
                gzwrite(gz, body.data(), unsigned(body.size())) <= 0 ||
                (!pad.empty() && gzwrite(gz, pad.data(), unsigned(pad.size())) <= 0))
                abort();

            updtest::ZipEntry z{EntryName(i)};
            z.packed = &packed[i % kDistinct];
            z.crc = updtest::Crc(body);
            z.size = int64_t(body.size());
            entries.push_back(z);
            offset += 30 + z.name.size();
            zip_entries.push_back({offset, z.packed->size()});
            offset += z.packed->size();
        }
        const Bytes end(1024, 0);
        if (gzwrite(gz, end.data(), unsigned(end.size())) <= 0 || gzclose(gz) != Z_OK)
            abort();
        if (!updtest::WriteFile(zip, updtest::Zip(entries)))
            abort();
    }
    ~bench_release_t() { UPD_RemoveTree(root.c_str()); }
};

// The machine is shared: the fastest of several repetitions is the figure to compare.
double Fastest(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

bench_release_t &Release() {
    static bench_release_t release;
    return release;
}

// Unpacks one archive per iteration; the removal of the unpacked tree is not timed.
void ExtractLoop(benchmark::State &state, const std::string &archive) {
    bench_release_t &r = Release();
    char error[256];
    for (auto _ : state) {
        if (!UPD_Extract(archive.c_str(), r.out.c_str(), error, sizeof(error)))
            state.SkipWithError(error);
        state.PauseTiming();
        UPD_RemoveTree(r.out.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kReleaseBytes);
}

void BM_Untar(benchmark::State &state) { ExtractLoop(state, Release().tar_gz); }
BENCHMARK(BM_Untar)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest);

// The whole gzip stream read into one 64 KiB scratch buffer, as the reader's gzread sees it.
void BM_GzreadBaseline(benchmark::State &state) {
    bench_release_t &r = Release();
    std::vector<unsigned char> scratch(UPD_PIECE);
    for (auto _ : state) {
        gzFile gz = gzopen(r.tar_gz.c_str(), "rb");
        gzbuffer(gz, 256 * 1024);
        while (gzread(gz, scratch.data(), unsigned(scratch.size())) > 0) {
        }
        gzclose(gz);
        benchmark::DoNotOptimize(scratch.data());
    }
    state.SetBytesProcessed(state.iterations() * kReleaseBytes);
}
BENCHMARK(BM_GzreadBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest);

void BM_Unzip(benchmark::State &state) { ExtractLoop(state, Release().zip); }
BENCHMARK(BM_Unzip)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest);

// Every entry's compressed bytes read in 64 KiB pieces and raw-inflated into a scratch buffer.
void BM_RawInflateBaseline(benchmark::State &state) {
    bench_release_t &r = Release();
    std::vector<unsigned char> in(UPD_PIECE), scratch(UPD_PIECE);
    for (auto _ : state) {
        const int fd = open(r.zip.c_str(), O_RDONLY);
        for (const auto &e : r.zip_entries) {
            z_stream z{};
            inflateInit2(&z, -15);
            for (size_t done = 0; done < e.packed;) {
                const size_t n = std::min(e.packed - done, in.size());
                if (pread(fd, in.data(), n, off_t(e.at + done)) != ssize_t(n))
                    abort();
                done += n;
                z.next_in = in.data();
                z.avail_in = uInt(n);
                do {
                    z.next_out = scratch.data();
                    z.avail_out = uInt(scratch.size());
                    inflate(&z, Z_NO_FLUSH);
                } while (z.avail_in > 0);
            }
            inflateEnd(&z);
        }
        close(fd);
        benchmark::DoNotOptimize(scratch.data());
    }
    state.SetBytesProcessed(state.iterations() * kReleaseBytes);
}
BENCHMARK(BM_RawInflateBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest);

}  // namespace
