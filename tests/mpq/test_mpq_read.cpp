// Reading members: the plain, encrypted, single-unit and sector paths, sector fallbacks,
// and the seek, extract and string utilities.
#include <gtest/gtest.h>

#include <zlib.h>

#include "tests/mpq/mpq_builder.h"

using namespace mpqtest;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Builds members whose stored bytes are compressed, encrypted or damaged by hand, then reads them
// back through the public calls. Zlib, Encrypt and SectorBody shape the stored bytes, RawArchive
// places them, and Opened keeps the file buffer and the archive handle together for a test.
// Compression comes before encryption, and a sector table is encrypted last, after the sector
// sizes are final. Reads are checked whole, across unit edges and in small pieces, because a
// position can start or end inside a unit.
Bytes Zlib(const Bytes &in, bool mask = true) {
    uLongf n = compressBound(in.size());
    Bytes out(n);
    compress2(out.data(), &n, in.data(), in.size(), 9);
    out.resize(n);
    if (mask)
        out.insert(out.begin(), 0x02);
    return out;
}

// The caller must keep from + n within the data; nothing is clipped.
Bytes Slice(const Bytes &b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

// Takes its input by value, so the caller's plain bytes stay usable for comparison.
Bytes Encrypt(Bytes b, uint32_t key) {
    Mpq_EncryptBlock(b.data(), b.size(), key);
    return b;
}

// Opens an archive in memory for the length of a test. The buffer is a member, so it is still
// alive when the destructor closes the archive. A failed open leaves no error but a null handle,
// which is why the tests assert it first.
struct Opened {
    Bytes file;
    mpq_archive_t *a = nullptr;
    explicit Opened(std::vector<RawMember> members) : file(RawArchive(std::move(members))) {
        SFileOpenArchiveFromMemory(file.data(), uint32_t(file.size()), 0, &a);
    }
    ~Opened() { SFileCloseArchive(a); }
    uint32_t OffsetOf(size_t i) const { return a->block_table[i].offset; }
};

}  // namespace

TEST(MpqRead, EncryptedPlainAndSectorMembers) {
    const Bytes data = RepeatedText(9000);  // three 4096-byte units, the last one short
    const uint32_t header_and_offset = MPQ_HEADER_SIZE;
    // Plain encrypted units with the adjusted key: offset of the first member is the header size.
    const uint32_t k1 = FileKey("Units\\Plain.bin", header_and_offset, 9000, true);
    Bytes plain;
    for (uint32_t u = 0; u < 3; u++) {
        // Units are encrypted separately, with the key rising by one: k1, k1 + 1, k1 + 2. The last
        // unit holds 9000 - 8192 = 808 bytes.
        const Bytes unit = Encrypt(Slice(data, u * 4096, std::min<size_t>(4096, 9000 - u * 4096)), k1 + u);
        plain.insert(plain.end(), unit.begin(), unit.end());
    }
    // Sector-split zlib with encrypted sectors and an encrypted table (key - 1).
    std::vector<Bytes> sectors;
    for (uint32_t s = 0; s < 3; s++)
        sectors.push_back(Zlib(Slice(data, s * 4096, std::min<size_t>(4096, 9000 - s * 4096))));
    // Without the adjustment FileKey ignores offset and size, so zeros will do.
    const uint32_t k2 = FileKey("sect.bin", 0, 0, false);
    for (uint32_t s = 0; s < 3; s++)
        sectors[s] = Encrypt(sectors[s], k2 + s);
    Bytes body = SectorBody(sectors);
    // Three sectors need four offsets, the last marking the end, so the table takes 4 * 4 = 16
    // bytes.
    Bytes table = Encrypt(Slice(body, 0, 16), k2 - 1);
    std::copy(table.begin(), table.end(), body.begin());
    // A single unit, encrypted after compression.
    const uint32_t k3 = FileKey("one.bin", 0, 0, false);
    // A plain single unit, encrypted whole with the key itself.
    const uint32_t k4 = FileKey("unit.bin", 0, 0, false);
    Opened o({{"Units\\Plain.bin", plain, 9000, 0x80030000},
              {"sect.bin", body, 9000, 0x80010200},
              {"one.bin", Encrypt(Zlib(data), k3), 9000, 0x81010200},
              {"unit.bin", Encrypt(data, k4), 9000, 0x81010000}});
    ASSERT_TRUE(o.a);
    // k1 was worked out from this offset before the archive existed; if the builder placed the
    // member elsewhere, the key would be wrong.
    ASSERT_EQ(o.OffsetOf(0), header_and_offset);
    for (const char *name : {"units/plain.bin", "sect.bin", "ONE.BIN", "unit.bin"}) {
        Bytes got;
        ASSERT_TRUE(ReadMember(o.a, name, got)) << name;
        EXPECT_EQ(got, data) << name;
        // Small reads across unit and sector edges.
        mpq_file_t *f = nullptr;
        ASSERT_TRUE(SFileOpenFileEx(o.a, name, 0, &f));
        Bytes piece(300);
        uint32_t n = 0;
        // Bytes 4000 to 4299 cross the edge at 4096: 96 come from the first unit and 204 from the
        // second.
        EXPECT_EQ(SFileSetFilePointer(f, 4000, nullptr, 0), 4000u);
        ASSERT_TRUE(SFileReadFile(f, piece.data(), 300, &n));
        EXPECT_EQ(n, 300u);
        EXPECT_EQ(piece, Slice(data, 4000, 300)) << name;
        // Read again from the start in odd pieces: a kept unit serves every later read.
        SFileSetFilePointer(f, 0, nullptr, 0);
        Bytes again;
        // 116 reads of 77 bytes give 8932, the next one the last 68, and a count of zero ends the
        // loop.
        while (SFileReadFile(f, piece.data(), 77, &n) && n > 0)
            again.insert(again.end(), piece.begin(), piece.begin() + n);
        EXPECT_EQ(again, data) << name;
        SFileCloseFile(f);
    }
}

TEST(MpqRead, SectorFallbacks) {
    const Bytes first = RepeatedText(4096), tail = Text("tail bytes");
    // Mask 0x02 with a broken stream and more stored than expected: the first expected bytes.
    Bytes broken = {0x02};
    const Bytes junk = Pattern(20, 9);
    broken.insert(broken.end(), junk.begin(), junk.end());
    // Mask 0x10 is not supported: shorter than expected, so the read stops before it.
    Bytes odd = {0x10, 1, 2, 3};
    Opened o({{"broken.bin", SectorBody({Zlib(first), broken}), 4096 + 10, 0x80000200},
              {"odd.bin", SectorBody({Zlib(first), odd}), 4096 + 10, 0x80000200},
              {"stored.bin", SectorBody({first, tail}), 4096 + 10, 0x80000200},
              {"raw.bin", SectorBody({Zlib(first, false), tail}), 4096 + 10, 0x80000200}});
    ASSERT_TRUE(o.a);
    Bytes got;
    ASSERT_TRUE(ReadMember(o.a, "broken.bin", got));
    // 21 bytes are stored where 10 are expected, so the sector is taken as it stands, with the
    // mask byte 0x02 as its first byte.
    EXPECT_EQ(Slice(got, 4096, 10), Slice(broken, 0, 10));
    EXPECT_EQ(Slice(got, 0, 4096), first);

    mpq_file_t *f = nullptr;
    // Opened by hand, since ReadMember treats a short read as a failure. Here the read succeeds
    // with the 4096 bytes of the first sector.
    ASSERT_TRUE(SFileOpenFileEx(o.a, "odd.bin", 0, &f));
    Bytes buf(5000);
    uint32_t n = 0;
    CaptureStderr();
    EXPECT_TRUE(SFileReadFile(f, buf.data(), 5000, &n));
    EXPECT_EQ(GetCapturedStderr(), "MPQ: unsupported sector compression mask 0x10\n");
    EXPECT_EQ(n, 4096u);
    SFileCloseFile(f);

    // Both sectors are stored at exactly their expected sizes, 4096 and 10, and come back
    // unchanged.
    ASSERT_TRUE(ReadMember(o.a, "stored.bin", got));
    EXPECT_EQ(Slice(got, 4096, 10), tail);
    ASSERT_TRUE(ReadMember(o.a, "raw.bin", got));  // a zlib stream without the mask byte
    EXPECT_EQ(Slice(got, 0, 4096), first);
}

TEST(MpqRead, BadSectorTablesAreRefused) {
    const Bytes s = Zlib(Text("abc"));
    // One sector has a table of two offsets, so data begins at byte 8. The three cases start
    // inside the table at 0, end at 2 before the start, and claim 4097 bytes for a sector of at
    // most 4096.
    Bytes zero_first = SectorBody({s});
    Set32(zero_first, 0, 0);
    Bytes descending = SectorBody({s});
    Set32(descending, 4, 2);
    Bytes too_far = SectorBody({s});
    Set32(too_far, 4, 8 + 4097);
    Opened o({{"a", zero_first, 3, 0x80000200}, {"b", descending, 3, 0x80000200}, {"c", too_far, 3, 0x80000200}});
    ASSERT_TRUE(o.a);
    mpq_file_t *f = nullptr;
    for (const char *name : {"a", "b", "c"})
        EXPECT_FALSE(SFileOpenFileEx(o.a, name, 0, &f)) << name;
}

TEST(MpqRead, PositionsAndSeeks) {
    Opened o({{"m", Text("0123456789abcdef"), 16, 0x80000000}});
    ASSERT_TRUE(o.a);
    mpq_file_t *f = nullptr;
    ASSERT_TRUE(SFileOpenFileEx(o.a, "m", 0, &f));
    // Starts at a value other than zero, to show that the call writes the high half; n below does
    // the same.
    uint32_t high = 7;
    EXPECT_EQ(SFileGetFileSize(f, &high), 16u);
    EXPECT_EQ(high, 0u);
    Bytes buf(10);
    uint32_t n = 99;
    EXPECT_EQ(SFileSetFilePointer(f, 12, nullptr, 0), 12u);
    EXPECT_TRUE(SFileReadFile(f, buf.data(), 10, &n));
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(Slice(buf, 0, 4), Text("cdef"));
    // A read at the end succeeds with a count of zero, while a request for zero bytes is refused.
    EXPECT_TRUE(SFileReadFile(f, buf.data(), 10, &n));
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(SFileReadFile(f, buf.data(), 0, &n));
    // Origin 2 counts from the end: 0xFFFFFFF6 is -10 as a signed value, and 16 - 10 = 6. Origin 1
    // then moves from there, 6 - 2 = 4.
    EXPECT_EQ(SFileSetFilePointer(f, int32_t(0xFFFFFFF6), nullptr, 2), 6u);
    EXPECT_EQ(SFileSetFilePointer(f, -2, nullptr, 1), 4u);
    // 0xFFFFFFFF reports a failed seek, here for a position past the end and then for an unknown
    // origin.
    EXPECT_EQ(SFileSetFilePointer(f, 17, nullptr, 0), 0xFFFFFFFFu);
    EXPECT_EQ(SFileSetFilePointer(f, 0, nullptr, 3), 0xFFFFFFFFu);
    EXPECT_EQ(SFileSetFilePointer(f, 0, nullptr, 1), 4u);  // failures left the position alone
    SFileCloseFile(f);
    EXPECT_EQ(SFileGetFileSize(nullptr, nullptr), 0u);
    EXPECT_TRUE(SFileCloseFile(nullptr));
}

TEST(MpqRead, StringsAndExtraction) {
    TempDir dir;
    const Bytes big = RepeatedText(70000);
    // The explicit length of 12 keeps the embedded NUL, at which the string constructor would
    // otherwise stop.
    ASSERT_TRUE(WriteArchive(dir / "s.mpq", {{"strings", Text(std::string("first\0second", 12))},
                                             {"big.txt", big}, {"empty", {}}}));
    mpq_archive_t *a = nullptr;
    ASSERT_TRUE(SFileOpenArchive((dir / "s.mpq").c_str(), 0, 0, &a));
    mpq_file_t *f = nullptr;
    ASSERT_TRUE(SFileOpenFileEx(a, "strings", 0, &f));
    // The length counts the NUL, 5 + 1 = 6, and leaves the position alone; the read that follows
    // returns 5 and moves past the NUL.
    EXPECT_EQ(SFileReadStringLength(f), 6u);
    char *s = nullptr;
    EXPECT_EQ(SFileReadString(f, &s), 5u);
    EXPECT_STREQ(s, "first");
    // The string is allocated for the caller, who frees it after each read.
    free(s);
    EXPECT_EQ(SFileReadString(f, &s), 6u);  // no NUL before the end
    EXPECT_STREQ(s, "second");
    free(s);
    SFileCloseFile(f);

    EXPECT_TRUE(SFileExtractFile(a, "big.txt", (dir / "big.out").c_str()));
    EXPECT_EQ(ReadAll(dir / "big.out"), big);
    // A member without data still produces an output file, whereas a missing member must not leave
    // one behind.
    EXPECT_TRUE(SFileExtractFile(a, "empty", (dir / "empty.out").c_str()));
    EXPECT_TRUE(std::filesystem::exists(dir / "empty.out"));
    EXPECT_FALSE(SFileExtractFile(a, "missing", (dir / "missing.out").c_str()));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.out"));
    EXPECT_FALSE(SFileExtractFile(a, "big.txt", (dir / "no/such/dir").c_str()));
    SFileCloseArchive(a);
}
