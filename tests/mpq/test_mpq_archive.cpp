// Opening archives (header search, leniency, refusals) and looking members up.
#include <gtest/gtest.h>

#include <fcntl.h>

#include "tests/mpq/mpq_builder.h"

using namespace mpqtest;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Builds small archives, damages chosen header or table fields, and checks whether they open, what
// is reported on stderr and which members can be found. SmallArchive makes a good archive with the
// project's writer and returns its bytes; RawArchive supplies the shapes the writer does not make.
// Tests then patch header fields by byte offset: 4 header size, 12 format, 14 sector shift, 16
// hash table offset, 24 slot count, 28 block count. A buffer is kept alive until the archive
// opened from it is closed, and stderr is captured around the call under test.
Bytes SmallArchive(const Bytes &prefix = {}) {
    TempDir dir;
    WriteArchive(dir / "s.mpq", {{"a.txt", Text("alpha")}, {"b.txt", Text("beta")}}, prefix);
    return ReadAll(dir / "s.mpq");
}

// Opens and closes the archive again, returning only the verdict and, on request, the stderr text.
// The handle starts as null, so the close after a failed open receives null unless the open call
// set it.
bool OpensFromMemory(const Bytes &file, std::string *err = nullptr) {
    mpq_archive_t *a = nullptr;
    CaptureStderr();
    const bool ok = SFileOpenArchiveFromMemory(file.data(), uint32_t(file.size()), 0, &a);
    const std::string e = GetCapturedStderr();
    if (err)
        *err = e;
    SFileCloseArchive(a);
    return ok;
}

}  // namespace

TEST(MpqArchive, HeaderSearchWithinTheFirstKilobyte) {
    struct Case {
        uint32_t prefix;
        // The four magic bytes must lie within the first 1024: at 1020 they end exactly at 1024,
        // at 1021 they would spill over. An offset of 700 shows that the header need not sit on a
        // 512-byte boundary.
        bool opens;
    } cases[] = {{0, true}, {700, true}, {1020, true}, {1021, false}};
    for (const Case &c : cases) {
        Bytes file = SmallArchive(Bytes(c.prefix, 'x'));
        EXPECT_EQ(OpensFromMemory(file), c.opens) << c.prefix;
        if (c.opens) {
            mpq_archive_t *a = nullptr;
            ASSERT_TRUE(SFileOpenArchiveFromMemory(file.data(), uint32_t(file.size()), 0, &a));
            EXPECT_EQ(a->archive_offset, c.prefix);
            Bytes got;
            EXPECT_TRUE(ReadMember(a, "b.txt", got));
            EXPECT_EQ(got, Text("beta"));
            SFileCloseArchive(a);
        }
    }
}

TEST(MpqArchive, FirstMagicWithBadHeaderFailsEvenBeforeAGoodOne) {
    Bytes prefix = {'M', 'P', 'Q', 0x1A};
    prefix.resize(64, 0);  // a header of zeros after the first magic: the block table is gone
    Bytes file = SmallArchive(prefix);
    // These offsets count from the start of the file, so they change the false header; the good
    // archive begins at byte 64 and stays intact. If the search went on after a bad header, the
    // open would succeed.
    Set32(file, 4, 32);
    Set32(file, 24, 16);
    Set32(file, 16, 0x7FFFFFF0);  // hash table past the end
    std::string err;
    EXPECT_FALSE(OpensFromMemory(file, &err));
    EXPECT_NE(err.find("starts past the end of the file"), std::string::npos) << err;
    // A magic too close to the end for a full header fails without a message.
    Bytes cut = {'M', 'P', 'Q', 0x1A, 32, 0};
    EXPECT_FALSE(OpensFromMemory(cut, &err));
    EXPECT_EQ(err, "");
}

TEST(MpqArchive, LenientHeaderReports) {
    Bytes base = SmallArchive();
    {
        Bytes f = base;
        // Header size 44 is the 0x2c of the report. Both odd fields are named in a single line,
        // and the archive still opens.
        Set32(f, 4, 44);
        Set16(f, 12, 1);
        std::string err;
        EXPECT_TRUE(OpensFromMemory(f, &err));
        EXPECT_EQ(err, "MPQ: <memory>: read as Vorthane reads it: header size 0x2c and format 1 ignored\n");
    }
    {
        Bytes f = base;
        // Only the low byte counts: 0x0103 & 0xFF = 3, the usual shift, so the archive opens with
        // a report.
        Set16(f, 14, 0x0103);
        std::string err;
        EXPECT_TRUE(OpensFromMemory(f, &err));
        EXPECT_EQ(err, "MPQ: <memory>: read as Vorthane reads it: sector shift 0x0103 read as 3\n");
    }
    {
        Bytes f = base;
        // Here the low byte itself is 16, one above the largest shift, so nothing usable remains
        // and the open fails.
        Set16(f, 14, 16);
        std::string err;
        EXPECT_FALSE(OpensFromMemory(f, &err));
        EXPECT_EQ(err, "MPQ: unsupported wSectorSizeShift 16 (max 15)\n");
    }
}

TEST(MpqArchive, DiskOpenNamesTheFileInReports) {
    // Makes the same two header edits as LenientHeaderReports, but opens from disk, where the path
    // takes the place of <memory>.
    TempDir dir;
    Bytes f = SmallArchive();
    Set32(f, 4, 44);
    Set16(f, 12, 1);
    WriteAll(dir / "h.mpq", f);
    mpq_archive_t *a = nullptr;
    CaptureStderr();
    EXPECT_TRUE(SFileOpenArchive((dir / "h.mpq").c_str(), 0, 0, &a));
    EXPECT_EQ(GetCapturedStderr(),
              "MPQ: " + (dir / "h.mpq") + ": read as Vorthane reads it: header size 0x2c and format 1 ignored\n");
    SFileCloseArchive(a);
    EXPECT_FALSE(SFileOpenArchive((dir / "none.mpq").c_str(), 0, 0, &a));
    EXPECT_FALSE(SFileOpenArchive(nullptr, 0, 0, &a));
    EXPECT_FALSE(SFileOpenArchiveFromMemory(f.data(), 0, 0, &a));
}

TEST(MpqArchive, CutTablesKeepTheHeaderMaskAndAnswerAtOnce) {
    // The writer puts the hash table before the block table, so a huge claimed slot count
    // loads the 16 real slots plus the block table's bytes.
    Bytes f = SmallArchive();
    Set32(f, 24, 0x80000000u);
    std::string err;
    mpq_archive_t *a = nullptr;
    CaptureStderr();
    ASSERT_TRUE(SFileOpenArchiveFromMemory(f.data(), uint32_t(f.size()), 0, &a));
    err = GetCapturedStderr();
    // Read back from the archive instead of being fixed here: a slot and a block entry both take
    // 16 bytes, so 16 slots and 3 blocks give 19.
    const uint32_t fits = a->hash_entries;
    EXPECT_EQ(err, "MPQ: <memory>: read as Vorthane reads it: hash table of 2147483648 slots holds " +
                       std::to_string(fits) + " in the file\n");
    EXPECT_EQ(a->header.hash_table_size, 0x80000000u);
    // The header keeps the claimed count, so the start slot is still taken with the mask
    // 0x7FFFFFFF. The lookup has to end at the loaded slots and must not walk two billion of them.
    EXPECT_EQ(Mpq_LookupBlock(a, "no such member"), MPQ_NOT_FOUND);
    SFileCloseArchive(a);

    Bytes g = SmallArchive();
    Set32(g, 28, 1000);
    CaptureStderr();
    ASSERT_TRUE(SFileOpenArchiveFromMemory(g.data(), uint32_t(g.size()), 0, &a));
    EXPECT_EQ(GetCapturedStderr(), "MPQ: <memory>: read as Vorthane reads it: block table of 1000 entries cut to the 3 in the file\n");
    // Unlike the slot count, the block count in the header is replaced by the number that fits.
    EXPECT_EQ(a->header.block_table_size, 3u);
    Bytes got;
    EXPECT_TRUE(ReadMember(a, "a.txt", got));
    SFileCloseArchive(a);
}

TEST(MpqArchive, EmptyArchiveOpensAndHoldsNothing) {
    Bytes f = RawArchive({});
    // With no slots, a mask of slots - 1 would wrap to 0xFFFFFFFF, so the lookup has to answer
    // before it indexes the table.
    Set32(f, 24, 0);
    mpq_archive_t *a = nullptr;
    ASSERT_TRUE(SFileOpenArchiveFromMemory(f.data(), uint32_t(f.size()), 0, &a));
    EXPECT_EQ(Mpq_LookupBlock(a, "x"), MPQ_NOT_FOUND);
    SFileCloseArchive(a);
}

TEST(MpqArchive, RefusesArchivesOf4GiB) {
    TempDir dir;
    const std::string path = dir / "big.mpq";
    WriteAll(path, SmallArchive());
    // Grows the file to 2^32 bytes, the first size that no longer fits in 32 bits. The added part
    // is a hole on file systems that support it; where the call fails the test is skipped.
    if (truncate(path.c_str(), off_t(0x100000000ll)) != 0)
        GTEST_SKIP() << "no sparse files here";
    mpq_archive_t *a = nullptr;
    CaptureStderr();
    EXPECT_FALSE(SFileOpenArchive(path.c_str(), 0, 0, &a));
    EXPECT_EQ(GetCapturedStderr(),
              "MPQ: " + path + ": archives of 4 GiB or more are not supported (4294967296 bytes)\n");
}

TEST(MpqArchive, LookupRulesOfTheHashTable) {
    const Bytes one = Text("first"), two = Text("second");
    // Two slots with the same name: the later one in the probe wins. A foreign locale or
    // platform is never matched, even when it is the only entry.
    Bytes f = RawArchive({{"dup.txt", one, 5, 0x80000000},
                          {"dup.txt", two, 6, 0x80000000},
                          {"loc.txt", one, 5, 0x80000000, 0x0409},
                          {"plat.txt", one, 5, 0x80000000, 0, 1}});
    mpq_archive_t *a = nullptr;
    ASSERT_TRUE(SFileOpenArchiveFromMemory(f.data(), uint32_t(f.size()), 0, &a));
    Bytes got;
    // The upper-case spelling hashes to the same slot, since hashing folds case.
    ASSERT_TRUE(ReadMember(a, "DUP.TXT", got));
    EXPECT_EQ(got, two);
    EXPECT_FALSE(ReadMember(a, "loc.txt", got));
    EXPECT_FALSE(ReadMember(a, "plat.txt", got));
    EXPECT_FALSE(ReadMember(a, "", got));
    // A name made of separators alone counts as no name, like the empty one above.
    EXPECT_FALSE(ReadMember(a, "\\/", got));
    mpq_file_t *m = nullptr;
    EXPECT_FALSE(SFileOpenFileEx(a, "dup.txt", 1, &m));  // only scope 0 is searched
    SFileCloseArchive(a);
}

TEST(MpqArchive, PathCacheServesTheSecondSpelling) {
    TempDir dir;
    WriteArchive(dir / "c.mpq", {{"Units\\Foo.txt", Text("foo")}});
    mpq_archive_t *a = nullptr;
    ASSERT_TRUE(SFileOpenArchive((dir / "c.mpq").c_str(), 0, 0, &a));
    // Tracing is switched on after the open and off again after the reads, so the captured text
    // covers these three lookups alone.
    setenv("CW_MPQ_TRACE", "1", 1);
    CaptureStderr();
    Bytes one, two;
    EXPECT_TRUE(ReadMember(a, "Units/Foo.TXT", one));
    EXPECT_TRUE(ReadMember(a, "units\\foo.txt", two));
    EXPECT_FALSE(ReadMember(a, "units\\bar.txt", two));
    const std::string err = GetCapturedStderr();
    unsetenv("CW_MPQ_TRACE");
    // The mask 15 relies on the writer giving this archive 16 slots.
    const uint32_t start = HashString("units\\foo.txt", 0) & 15;
    const uint32_t miss = HashString("units\\bar.txt", 0) & 15;
    // Three reads leave two lines: the second spelling is answered without a search of the hash
    // table. The lines show the folded name, and a miss is logged as block -1.
    EXPECT_EQ(err, "MPQ lookup: units\\foo.txt start=" + std::to_string(start) + " block=0\n" +
                       "MPQ lookup: units\\bar.txt start=" + std::to_string(miss) + " block=-1\n");
    EXPECT_EQ(one, Text("foo"));
    SFileCloseArchive(a);
}

TEST(MpqArchive, NestedArchivePaths) {
    TempDir dir;
    // The eight bytes of prefix put the inner header at offset 8, so opening the nested archive
    // also depends on the header search.
    ASSERT_TRUE(WriteArchive(dir / "inner.vrx", {{"vornmap.vri", Text("inner info")}}, Text("HMRV....")));
    const Bytes inner = ReadAll(dir / "inner.vrx");
    ASSERT_TRUE(WriteArchive(dir / "outer.mpq", {{"Maps\\a.vrx", inner}, {"Maps\\b.mpq", Text("not an archive")}}));
    mpq_archive_t *a = nullptr;
    ASSERT_TRUE(SFileOpenArchive((dir / "outer.mpq").c_str(), 0, 0, &a));
    Bytes got;
    ASSERT_TRUE(ReadMember(a, "Maps\\a.vrx\\vornmap.vri", got));
    EXPECT_EQ(got, Text("inner info"));
    ASSERT_TRUE(ReadMember(a, "maps/A.VRX//VornMap.vri", got));
    EXPECT_EQ(got, Text("inner info"));
    ASSERT_TRUE(ReadMember(a, "Maps\\a.vrx\\", got));  // the trailing separator is trimmed
    EXPECT_EQ(got, inner);
    // Three ways to fail: no such member inside, a container that is not an archive, and a
    // container that does not exist.
    EXPECT_FALSE(ReadMember(a, "Maps\\a.vrx\\missing", got));
    EXPECT_FALSE(ReadMember(a, "Maps\\b.mpq\\x", got));
    EXPECT_FALSE(ReadMember(a, "Maps\\c.vrx\\x", got));
    SFileCloseArchive(a);

    // From a buffer: on success the member owns the buffer; on failure the caller keeps it.
    uint8_t *buffer = static_cast<uint8_t *>(malloc(inner.size()));
    memcpy(buffer, inner.data(), inner.size());
    mpq_file_t *m = nullptr;
    // The failed call must leave the buffer alone, because the same pointer is handed over again
    // on the next line.
    EXPECT_FALSE(SFileOpenFileFromArchiveMemory(buffer, uint32_t(inner.size()), "nothing", 0, &m));
    ASSERT_TRUE(SFileOpenFileFromArchiveMemory(buffer, uint32_t(inner.size()), "VORNMAP.VRI", 0, &m));
    got.assign(10, 0);
    uint32_t n = 0;
    EXPECT_TRUE(SFileReadFile(m, got.data(), 10, &n));
    EXPECT_EQ(got, Text("inner info"));
    // The member took the buffer over when it opened, so there is no free here.
    EXPECT_TRUE(SFileCloseFile(m));
}

TEST(MpqArchive, MembersWithImpossibleSizesAreRefusedOrCut) {
    const Bytes body = Text("0123456789");
    Bytes f = RawArchive({{"huge.plain", body, 0xFFFFFFFF, 0x80000000},
                          {"huge.sectors", body, 0xFFFFFFFF, 0x80000200},
                          {"huge.single", body, 0xFFFFFFFF, 0x81000200},
                          {"huge.encrypted", body, 0xFFFFFFFF, 0x81010000},
                          {"empty.sectors", body, 0, 0x80000200},
                          {"far.plain", body, 16, 0x80000000}});
    // far.plain's data offset sits near the top of the 32-bit range: its sum must not wrap.
    mpq_archive_t *a = nullptr;
    ASSERT_TRUE(SFileOpenArchiveFromMemory(f.data(), uint32_t(f.size()), 0, &a));
    // In 32 bits 0xFFFFFFF8 + 16 wraps to 8, which would pass for a place inside the file.
    a->block_table[5].offset = 0xFFFFFFF8;
    mpq_file_t *m = nullptr;
    ASSERT_TRUE(SFileOpenFileEx(a, "huge.plain", 0, &m));
    std::vector<uint8_t> buf(64);
    uint32_t n = 0;
    EXPECT_TRUE(SFileReadFile(m, buf.data(), 64, &n));
    EXPECT_LE(n, f.size());  // cut at the end of the buffer
    char *s = nullptr;
    SFileSetFilePointer(m, 0, nullptr, 0);
    // No length bounds this call, so it has to stop at the end of the archive although the member
    // claims almost 4 GiB.
    const uint32_t len = SFileReadString(m, &s);
    EXPECT_LT(len, f.size());
    free(s);
    SFileCloseFile(m);
    // These are turned away on opening, before a caller can size a buffer by the claimed length.
    for (const char *name : {"huge.sectors", "huge.single", "huge.encrypted", "empty.sectors"})
        EXPECT_FALSE(SFileOpenFileEx(a, name, 0, &m)) << name;
    ASSERT_TRUE(SFileOpenFileEx(a, "far.plain", 0, &m));
    EXPECT_FALSE(SFileReadFile(m, buf.data(), 16, &n));
    // The count still held the result of the earlier read, so a failed read must clear it.
    EXPECT_EQ(n, 0u);
    SFileCloseFile(m);
    SFileCloseArchive(a);
}
