// Reading a 64 MiB single-unit member the way "mpqtool cat" does (64 KiB reads, the member
// opened once): encrypted against unencrypted, compressed and stored. An encrypted unit is
// decrypted once per open, so it is held to at least half the speed of the compressed one.
#include <benchmark/benchmark.h>

#include <vector>

#include <zlib.h>

#include "common/mpq_archive.h"
#include "common/mpq_crypt.h"
#include "common/mpq_read.h"
#include "tests/mpq/mpq_builder.h"

namespace {

using mpqtest::Bytes;
// Builds three archives around the same 64 MiB of text, one stored, one compressed and one
// encrypted, and times reading the member out of each. They are made once, on the first call to
// Data, before a timed loop starts. The three benchmarks share CatMember and differ just in the
// archive they pass, so a difference in speed comes from how the member is stored.
constexpr uint32_t kMember = 64u << 20;

struct Fixture {
    Bytes plain, packed, encrypted;
    Fixture() {
        const Bytes data = mpqtest::RepeatedText(kMember);
        plain = mpqtest::RawArchive({{"m.bin", data, kMember, MPQ_FILE_EXISTS | MPQ_FILE_SINGLE_UNIT}});

        // compressBound gives the worst-case size for the buffer, and compress2 then lowers n to
        // the bytes it really wrote. The resize drops the unused tail, so the archive gets the
        // packed bytes alone, while kMember still records the unpacked size.
        uLongf n = compressBound(kMember);
        Bytes z(n);
        compress2(z.data(), &n, data.data(), kMember, 1);
        z.resize(n);
        packed = mpqtest::RawArchive(
            {{"m.bin", z, kMember, MPQ_FILE_EXISTS | MPQ_FILE_COMPRESSED | MPQ_FILE_SINGLE_UNIT}});

        Bytes e = data;
        // Encrypts a copy in place. The key is made from the same name and size that the archive
        // entry below carries, so those must change together.
        Mpq_EncryptBlock(e.data(), e.size(), mpqtest::FileKey("m.bin", 0, kMember, false));
        encrypted = mpqtest::RawArchive({{"m.bin", e, kMember, MPQ_FILE_EXISTS | MPQ_FILE_ENCRYPTED | MPQ_FILE_SINGLE_UNIT}});
    }
};

const Fixture &Data() {
    static Fixture fixture;
    return fixture;
}

void CatMember(benchmark::State &state, const Bytes &archive) {
    mpq_archive_t *a = nullptr;
    SFileOpenArchiveFromMemory(archive.data(), uint32_t(archive.size()), 0, &a);
    std::vector<uint8_t> out(MPQ_EXTRACT_CHUNK);
    for (auto _ : state) {
        mpq_file_t *m = nullptr;
        // A fresh open per iteration makes every pass pay for work done once per open. A member
        // kept open would show that cost in the first pass alone.
        SFileOpenFileEx(a, "m.bin", 0, &m);
        uint64_t total = 0;
        uint32_t got = 0;
        while (SFileReadFile(m, out.data(), uint32_t(out.size()), &got) && got > 0) {
            benchmark::DoNotOptimize(out.data());
            total += got;
        }
        SFileCloseFile(m);
        // The read loop ends the same way on a failed read as at the end of the member, so the
        // total is what tells a full 67108864-byte pass from a broken one.
        if (total != kMember)
            state.SkipWithError("short read");
    }
    SFileCloseArchive(a);
    state.SetBytesProcessed(int64_t(state.iterations()) * kMember);
}

void BM_SingleUnitEncrypted(benchmark::State &state) { CatMember(state, Data().encrypted); }
void BM_SingleUnitCompressed(benchmark::State &state) { CatMember(state, Data().packed); }
void BM_SingleUnitStored(benchmark::State &state) { CatMember(state, Data().plain); }
BENCHMARK(BM_SingleUnitEncrypted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SingleUnitCompressed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SingleUnitStored)->Unit(benchmark::kMillisecond);

}  // namespace
