// The archive writer: layout of created archives and what reads back from them.
#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/mpq/mpq_builder.h"

using namespace mpqtest;

namespace {
// A name that is not found gives a zeroed entry, so the caller's comparison fails instead of the
// block table being indexed with MPQ_NOT_FOUND.
mpq_block_entry_t BlockOf(mpq_archive_t *a, const char *name) {
    const uint32_t b = Mpq_LookupBlock(a, name);
    return b == MPQ_NOT_FOUND ? mpq_block_entry_t{} : a->block_table[b];
}
}  // namespace

TEST(MpqWrite, ThreeMembersRoundTrip) {
    TempDir dir;
    const Bytes text = RepeatedText(10000), random = Pattern(4), empty;
    ASSERT_TRUE(WriteArchive(dir / "a.mpq", {{"Units/Text.txt", text}, {"rand.bin", random}, {"empty", empty}}));
    mpq_archive_t *a = nullptr;
    ASSERT_TRUE(SFileOpenArchive((dir / "a.mpq").c_str(), 0, 0, &a));
    // Three members and the listfile make 4 entries. Two slots for each would be 8, yet the table
    // has 16.
    EXPECT_EQ(a->header.hash_table_size, 16u);
    EXPECT_EQ(SFileCountFiles(a), 4u);

    Bytes list;
    ASSERT_TRUE(ReadMember(a, "(listfile)", list));
    EXPECT_EQ(std::string(list.begin(), list.end()), "Units\\Text.txt\nrand.bin\nempty\n(listfile)\n");

    const mpq_block_entry_t t = BlockOf(a, "units\\text.txt");
    // Bit 0x200 appears here, where the stored size shrank, and is absent from the random and
    // empty members, which are stored as they are.
    EXPECT_EQ(t.flags, 0x80000200u);
    EXPECT_LT(t.stored_size, 10000u);
    EXPECT_EQ(BlockOf(a, "rand.bin").flags, 0x80000000u);
    EXPECT_EQ(BlockOf(a, "empty").flags, 0x80000000u);

    Bytes got;
    ASSERT_TRUE(ReadMember(a, "Units/Text.txt", got));
    EXPECT_EQ(got, text);
    mpq_file_t *f = nullptr;
    ASSERT_TRUE(SFileOpenFileEx(a, "Units/Text.txt", 0, &f));
    // 10000 bytes fill two sectors of 4096 and leave 1808 for a third.
    EXPECT_EQ(f->sector_count, 3u);
    SFileCloseFile(f);
    ASSERT_TRUE(ReadMember(a, "rand.bin", got));
    EXPECT_EQ(got, random);
    // The buffer still holds the 4 random bytes, so an empty result shows that the read replaced
    // them.
    ASSERT_TRUE(ReadMember(a, "empty", got));
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(SFileCloseArchive(a));
}

TEST(MpqWrite, RefusesDuplicatesEmptyNamesAndWrongHandles) {
    TempDir dir;
    mpq_archive_t *a = nullptr;
    ASSERT_TRUE(SFileCreateArchive((dir / "d.mpq").c_str(), 0, 2, &a));
    const Bytes x = Text("x");
    EXPECT_TRUE(SFileAddFileFromBuffer(a, "units\\a.txt", x.data(), 1));
    // Same name as the line before once case and slashes are levelled, hence a duplicate.
    EXPECT_FALSE(SFileAddFileFromBuffer(a, "Units/A.txt", x.data(), 1));
    EXPECT_FALSE(SFileAddFileFromBuffer(a, "//", x.data(), 1));
    EXPECT_EQ(SFileCountFiles(a), 0u);  // an archive being created counts nothing
    mpq_file_t *f = nullptr;
    // A handle that is being written cannot open members, not even one just added.
    EXPECT_FALSE(SFileOpenFileEx(a, "units\\a.txt", 0, &f));
    // The refusals above do not spoil the archive: it can still be finished.
    EXPECT_TRUE(SFileCloseArchive(a));
    // A null prefix with a length of 4 is refused, and so is a path whose directory does not
    // exist.
    EXPECT_FALSE(SFileCreateArchiveWithPrefix((dir / "p.mpq").c_str(), nullptr, 4, 0, &a));
    EXPECT_FALSE(SFileCreateArchive((dir / "missing/x.mpq").c_str(), 0, 0, &a));
}

TEST(MpqWrite, PrefixAndSizedHashTable) {
    TempDir dir;
    Bytes prefix = Text("HMRV");
    // Zero padding brings the prefix to 512 bytes, a boundary at which readers look for an archive
    // header.
    prefix.resize(512, 0);
    std::vector<std::pair<std::string, Bytes>> members;
    for (int i = 0; i < 20; i++)
        members.push_back({"f" + std::to_string(i), Text(std::to_string(i))});
    ASSERT_TRUE(WriteArchive(dir / "m.vrx", members, prefix));
    const Bytes file = ReadAll(dir / "m.vrx");
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 512), prefix);
    mpq_archive_t *a = nullptr;
    ASSERT_TRUE(SFileOpenArchive((dir / "m.vrx").c_str(), 0, 0, &a));
    EXPECT_EQ(a->archive_offset, 512u);
    // The size is a power of two: 32 is below 42, so 64 is next.
    EXPECT_EQ(a->header.hash_table_size, 64u);  // 21 entries need at least 42 slots
    // The recorded size counts from the archive header, so the 512 prefix bytes are left out.
    EXPECT_EQ(a->header.archive_size, file.size() - 512);
    Bytes got;
    for (int i = 0; i < 20; i++) {
        ASSERT_TRUE(ReadMember(a, ("F" + std::to_string(i)).c_str(), got));
        EXPECT_EQ(got, Text(std::to_string(i)));
    }
    SFileCloseArchive(a);
}

TEST(MpqWrite, AddFileTakesTheFileName) {
    TempDir dir;
    WriteAll(dir / "Loose.TXT", Text("hello"));
    mpq_archive_t *a = nullptr;
    ASSERT_TRUE(SFileCreateArchive((dir / "f.mpq").c_str(), 0, 1, &a));
    // With a null name the member is called after the file, without its directory; a given name is
    // used instead.
    EXPECT_TRUE(SFileAddFile(a, (dir / "Loose.TXT").c_str(), nullptr));
    EXPECT_TRUE(SFileAddFile(a, (dir / "Loose.TXT").c_str(), "Sub\\Named.txt"));
    EXPECT_FALSE(SFileAddFile(a, (dir / "nope").c_str(), nullptr));
    // A file no 32-bit member can hold is refused before any of it is read.
    const std::string huge = dir / "huge.bin";
    WriteAll(huge, Text("x"));
    // Grows the file to 4 GiB, one byte more than 32 bits can count, without writing data. Where
    // the file system refuses that, the check is skipped.
    if (truncate(huge.c_str(), off_t(0x100000000ll)) == 0) {
        EXPECT_FALSE(SFileAddFile(a, huge.c_str(), nullptr));
    }
    // Reading needs a fresh handle, so the archive is closed before it is opened again. The
    // refused files must not make the close fail.
    ASSERT_TRUE(SFileCloseArchive(a));
    ASSERT_TRUE(SFileOpenArchive((dir / "f.mpq").c_str(), 0, 0, &a));
    Bytes got;
    EXPECT_TRUE(ReadMember(a, "loose.txt", got));
    EXPECT_TRUE(ReadMember(a, "sub/named.txt", got));
    EXPECT_EQ(got, Text("hello"));
    SFileCloseArchive(a);
}
