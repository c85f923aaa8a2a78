// Enumerating members through "(listfile)".
#include "common/mpq_find.h"
#include "tests/mpq/mpq_builder.h"

#include <gtest/gtest.h>

using namespace mpqtest;

namespace {

// Builds a small archive in memory with three members and an optional "(listfile)", then lists
// names through the find calls. The listed names come from the text of that member, so a test
// controls them by the string it passes in, and the sizes and flags come from the members
// themselves. The buffer is a field beside the handle, and the destructor closes the archive
// before the buffer goes away. Names runs a whole search from first to close, while some tests
// make the calls themselves to look at the other fields.
struct FindArchive {
    Bytes bytes;
    mpq_archive_t *archive = nullptr;
    explicit FindArchive(const std::string &listfile) {
        std::vector<RawMember> members = {
            {"units\\a.txt", Text("alpha!"), 6, MPQ_FILE_EXISTS},
            {"units\\b.txt", Text("bee"), 3, MPQ_FILE_EXISTS},
            {"maps\\x.vrm", Text("map"), 3, MPQ_FILE_EXISTS},
        };
        if (!listfile.empty())
            members.push_back({"(listfile)", Text(listfile), uint32_t(listfile.size()), MPQ_FILE_EXISTS});
        bytes = RawArchive(members);
        EXPECT_TRUE(SFileOpenArchiveFromMemory(bytes.data(), uint32_t(bytes.size()), 0, &archive));
    }
    ~FindArchive() { SFileCloseArchive(archive); }

    // A null find means no match, and there is then nothing to close.
    std::vector<std::string> Names(const char *mask) {
        std::vector<std::string> names;
        mpq_find_data_t data;
        mpq_find_t *find = SFileFindFirstFile(archive, mask, &data);
        if (!find)
            return names;
        // The first call has already filled `data`, so its name is taken before asking for the
        // next.
        do
            names.push_back(data.name);
        while (SFileFindNextFile(find, &data));
        EXPECT_TRUE(SFileFindClose(find));
        return names;
    }
};

// Covers a blank line, forward slashes at both ends, a name without a member, the same member in
// another case, and a last line without a line end.
const std::string kListfile = "units\\a.txt\r\n\r\n/units/b.txt/\r\nunits\\ghost.txt\r\nmaps\\x.vrm\r\nUNITS\\A.TXT";

}  // namespace

TEST(MpqFind, FindsListedNamesWithTheirMembers) {
    FindArchive a(kListfile);
    mpq_find_data_t data;
    mpq_find_t *find = SFileFindFirstFile(a.archive, "units\\*", &data);
    ASSERT_NE(find, nullptr);
    EXPECT_STREQ(data.name, "units\\a.txt");
    EXPECT_EQ(data.plain_name, data.name);
    // Block indexes follow the order in which FindArchive adds its members.
    EXPECT_EQ(data.block_index, 0u);
    EXPECT_EQ(data.file_size, 6u);
    EXPECT_EQ(data.stored_size, 6u);
    EXPECT_EQ(data.flags, MPQ_FILE_EXISTS);

    ASSERT_TRUE(SFileFindNextFile(find, &data));
    EXPECT_STREQ(data.name, "units\\b.txt");  // slashes turned and trimmed
    EXPECT_EQ(data.block_index, 1u);
    ASSERT_TRUE(SFileFindNextFile(find, &data));
    EXPECT_STREQ(data.name, "units\\ghost.txt");  // listed, but no such member
    EXPECT_EQ(data.file_size, 0u);
    EXPECT_EQ(data.flags, 0u);
    // The two lines after the ghost do not fit the mask: one is under maps, the other is in upper
    // case.
    EXPECT_FALSE(SFileFindNextFile(find, &data));
    EXPECT_TRUE(SFileFindClose(find));
}

TEST(MpqFind, MasksMatchCaseSensitively) {
    FindArchive a(kListfile);
    // Names come in listfile order, and the upper-case line counts as an entry of its own although
    // it leads to a member already listed.
    const std::vector<std::string> all = {"units\\a.txt", "units\\b.txt", "units\\ghost.txt", "maps\\x.vrm",
                                          "UNITS\\A.TXT"};
    EXPECT_EQ(a.Names("*"), all);
    EXPECT_EQ(a.Names(""), all);
    // "Units" fits neither the lower-case nor the upper-case lines.
    EXPECT_TRUE(a.Names("Units\\*").empty());
    EXPECT_EQ(a.Names("maps\\x.vrm"), std::vector<std::string>{"maps\\x.vrm"});
    EXPECT_TRUE(a.Names("maps\\x").empty());  // no star: the whole line must match
    // the upper-case line still finds its member, as member names are case-insensitive
    mpq_find_data_t data;
    mpq_find_t *find = SFileFindFirstFile(a.archive, "UNITS*", &data);
    ASSERT_NE(find, nullptr);
    EXPECT_EQ(data.file_size, 6u);
    SFileFindClose(find);
}

TEST(MpqFind, NoListfileOrNoMatchGivesNoFind) {
    FindArchive none("");
    mpq_find_data_t data;
    EXPECT_EQ(SFileFindFirstFile(none.archive, "*", &data), nullptr);
    // This listfile exists but holds only line ends, so there is no name to find.
    FindArchive blank("\r\n\n\r");
    EXPECT_EQ(SFileFindFirstFile(blank.archive, "*", &data), nullptr);
    // Null handles are accepted: no find is returned, closing succeeds and asking for the next
    // name fails.
    EXPECT_EQ(SFileFindFirstFile(nullptr, "*", &data), nullptr);
    EXPECT_TRUE(SFileFindClose(nullptr));
    EXPECT_FALSE(SFileFindNextFile(nullptr, &data));
}
