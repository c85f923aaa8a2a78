// Reading a 16 MiB zlib member in 4 KiB sectors through the archive, against inflating the
// same sectors directly with one reused zlib stream (the floor the read path is held to).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <zlib.h>

#include "common/mpq_archive.h"
#include "common/mpq_read.h"
#include "common/mpq_write.h"

namespace {

// Builds one archive in memory and times two ways of getting the same 16 MiB out of it. The
// fixture has the library write the archive to a temporary file, loads that file back, then uses
// the opened member's offset table to cut out the stored sectors. One benchmark opens, reads and
// closes the member through the archive calls, and the other feeds the cut sectors to a single
// zlib stream. Both report the same byte count per iteration, so their rates compare directly.
constexpr uint32_t kMemberBytes = 16u << 20;
constexpr uint32_t kSector = 4096;

struct Fixture {
    std::vector<uint8_t> archive;               // the whole archive file in memory
    std::vector<std::vector<uint8_t>> sectors;  // the member's stored sectors, mask byte first
    Fixture() {
        // Text-like data that zlib packs to about a third: words from a small vocabulary.
        static const char *words[] = {"footman ", "archer ", "peasant ", "tower ", "grunt ", "wolf ",
                                      "ballista ", "gryphon ", "\n", "1200 ", "-3.5 ", "Maps\\"};
        std::vector<uint8_t> data;
        data.reserve(kMemberBytes);
        // The fixed seed gives the same text on every run. The generator wraps at 32 bits, and its
        // upper half picks the word because the low bits of such a generator repeat after short
        // periods.
        uint32_t seed = 12345;
        while (data.size() < kMemberBytes) {
            seed = seed * 1103515245u + 12345u;
            const char *w = words[(seed >> 16) % 12];
            // The size test inside the word loop cuts the last word short, so data ends at exactly
            // kMemberBytes.
            for (const char *p = w; *p && data.size() < kMemberBytes; p++)
                data.push_back(uint8_t(*p));
        }
        // This has to be a writable array, because mkstemp replaces the X characters in place.
        char path[] = "/tmp/qlm-bench-mpq-XXXXXX";
        const int fd = mkstemp(path);
        close(fd);
        mpq_archive_t *a = nullptr;
        SFileCreateArchive(path, 0, 1, &a);
        SFileAddFileFromBuffer(a, "big.txt", data.data(), kMemberBytes);
        // Closed before the file is read back, so the copy is taken of a finished archive.
        SFileCloseArchive(a);
        FILE *f = fopen(path, "rb");
        uint8_t chunk[65536];
        size_t n;
        while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
            archive.insert(archive.end(), chunk, chunk + n);
        fclose(f);
        unlink(path);

        mpq_archive_t *r = nullptr;
        SFileOpenArchiveFromMemory(archive.data(), uint32_t(archive.size()), 0, &r);
        mpq_file_t *m = nullptr;
        SFileOpenFileEx(r, "big.txt", 0, &m);
        // The block table's offset counts from the start of the archive, so the archive's own
        // position is added to index the memory copy.
        const uint64_t base = r->archive_offset + r->block_table[m->block_index].offset;
        // Sector s runs from offset s to offset s + 1, so the table needs one entry more than
        // there are sectors: 4096 sectors of 4 KiB use 4097 offsets. The bytes are copied, so they
        // outlive the handles closed below.
        for (uint32_t s = 0; s < m->sector_count; s++) {
            const uint8_t *p = archive.data() + base + m->sector_offsets[s];
            sectors.emplace_back(p, p + (m->sector_offsets[s + 1] - m->sector_offsets[s]));
        }
        SFileCloseFile(m);
        SFileCloseArchive(r);
    }
};

const Fixture &Data() {
    static Fixture fixture;
    return fixture;
}

void BM_ArchiveSectorRead(benchmark::State &state) {
    const Fixture &fx = Data();
    mpq_archive_t *a = nullptr;
    SFileOpenArchiveFromMemory(fx.archive.data(), uint32_t(fx.archive.size()), 0, &a);
    std::vector<uint8_t> out(kSector);
    for (auto _ : state) {
        mpq_file_t *m = nullptr;
        // Opening inside the timed loop starts each pass at the first byte and charges it for the
        // open as well as the reads.
        SFileOpenFileEx(a, "big.txt", 0, &m);
        uint32_t got = 0;
        while (SFileReadFile(m, out.data(), kSector, &got) && got > 0)
            benchmark::DoNotOptimize(out.data());
        SFileCloseFile(m);
    }
    SFileCloseArchive(a);
    state.SetBytesProcessed(int64_t(state.iterations()) * kMemberBytes);
}
BENCHMARK(BM_ArchiveSectorRead)->Unit(benchmark::kMillisecond);

void BM_PlainInflateSectors(benchmark::State &state) {
    const Fixture &fx = Data();
    z_stream s = {};
    inflateInit(&s);
    std::vector<uint8_t> out(kSector);
    for (auto _ : state) {
        for (const auto &sector : fx.sectors) {
            // Each sector is a zlib stream of its own. Resetting keeps the state already
            // allocated, so no sector pays for a new inflateInit.
            inflateReset(&s);
            // Skips the mask byte, which is not part of the zlib data. The cast is there because
            // next_in may be declared without const; inflate does not write to its input.
            s.next_in = const_cast<Bytef *>(sector.data() + 1);
            s.avail_in = uInt(sector.size() - 1);
            s.next_out = out.data();
            s.avail_out = kSector;
            inflate(&s, Z_FINISH);
            benchmark::DoNotOptimize(out.data());
        }
    }
    inflateEnd(&s);
    state.SetBytesProcessed(int64_t(state.iterations()) * kMemberBytes);
}
BENCHMARK(BM_PlainInflateSectors)->Unit(benchmark::kMillisecond);

}  // namespace
