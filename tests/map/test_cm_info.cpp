// The map information file, the string table and the map script.
#include "common/cm_readers.h"
#include "common/cmodel.h"
#include "tests/map/map_builder.h"

#include <gtest/gtest.h>

using namespace maptest;

namespace {

// Builds small map archives in memory, runs one reader at a time on the open archive and compares
// the global world record, and often the text sent to stderr, with a table of expected results.
// ReadInfo and Strings reset world, open a fresh archive and call the reader, so one case can not
// leak into the next. The script tests open the archive themselves and reset world by hand between
// their parts. Only one archive is open at a time, and it stays paired with the bytes it was
// opened from.
class MapText : public testing::Test {
protected:
    void SetUp() override { world = cm_world_t{}; }
    void TearDown() override {
        Close();
        world = cm_world_t{};
        // This name lies outside world, so resetting world does not clear it. The script test
        // writes to it, and a name left behind would show up in a later test's messages.
        cm_loaded_map[0] = '\0';
    }
    void Open(const Map &map) {
        // Closing comes first so that a test may open several maps in turn, and so that bytes_ is
        // not replaced while an archive opened from it is still in use.
        Close();
        bytes_ = map.Build();
        // A failed ASSERT returns from Open only. The caller runs on, with whatever archive_ holds
        // by then.
        ASSERT_TRUE(SFileOpenArchiveFromMemory(bytes_.data(), uint32_t(bytes_.size()), 0, &archive_));
    }
    void Close() {
        if (archive_)
            SFileCloseArchive(archive_);
        // The null makes a second Close harmless, which TearDown and the Close inside Open rely
        // on.
        archive_ = nullptr;
    }
    // Reads the information file into a fresh record; returns what was printed.
    std::string ReadInfo(const Info &info) {
        // Fields that a format does not carry are expected to be zero or empty. Without the reset
        // they would still hold the values of the previous case.
        world = cm_world_t{};
        Open(Map().Add("vornmap.vri", InfoFile(info)));
        // Capturing starts after Open, so the returned text is what CM_ReadInfo printed.
        testing::internal::CaptureStderr();
        CM_ReadInfo(archive_);
        return testing::internal::GetCapturedStderr();
    }
    std::vector<std::pair<int, std::string>> Strings(const std::string &wts) {
        world = cm_world_t{};
        Open(Map().Add("vornmap.wts", wts));
        CM_ReadStrings(archive_);
        std::vector<std::pair<int, std::string>> out;
        for (const cm_string_t &s : world.info.strings)
            out.emplace_back(s.id, s.text);
        return out;
    }

    // A member rather than a local of Open, so the buffer exists for as long as the archive opened
    // over it.
    Bytes bytes_;
    mpq_archive_t *archive_ = nullptr;
};

}  // namespace

// Each row says which groups of fields its format brings. A field outside its format must stay at
// zero, and the tables further on must still be found, which fails if a field is read for the
// wrong format.
TEST_F(MapText, InfoFieldsFollowTheFormat) {
    struct Case {
        uint32_t format;
        bool loadingModel, gameVersion, language, modes, extra2, extra3, itemTables;
    };
    const Case cases[] = {
        {18, false, false, false, false, false, false, false},
        {25, true, false, false, false, false, false, true},
        {28, true, true, true, false, false, false, true},
        {31, true, true, true, true, false, false, true},
        {32, true, true, true, true, true, false, true},
        {33, true, true, true, true, true, true, true},
    };
    for (const Case &c : cases) {
        Info in;
        in.format = c.format;
        EXPECT_EQ(ReadInfo(in), "") << c.format;
        const cm_mapinfo_t &i = world.info;
        EXPECT_EQ(i.format_version, c.format);
        EXPECT_EQ(i.saves, 3u);
        EXPECT_EQ(i.name, "Two Rivers");
        EXPECT_EQ(i.players_recommended, "2-4");
        EXPECT_EQ(i.playable_width, 96u);
        EXPECT_EQ(i.background_number, 7u);
        EXPECT_EQ(i.loading_subtitle, "Loading subtitle");
        EXPECT_EQ(i.prologue_subtitle, "Prologue subtitle");
        EXPECT_EQ(i.loading_model, c.loadingModel ? "loading.mdx" : "") << c.format;
        EXPECT_EQ(i.prologue_model, c.loadingModel ? "prologue.mdx" : "") << c.format;
        // The value 42 moves between two fields: format 18 gives it to loading_screen_number, and
        // from 25 on it goes to game_data_set while the screen number stays 0.
        EXPECT_EQ(i.loading_screen_number, c.loadingModel ? 0u : 42u) << c.format;
        EXPECT_EQ(i.game_data_set, c.loadingModel ? 42u : 0u) << c.format;
        EXPECT_EQ(i.fog_end, c.loadingModel ? 3000u : 0u) << c.format;
        EXPECT_EQ(i.sound_environment, c.loadingModel ? "Forest" : "") << c.format;
        EXPECT_EQ(i.water_tint[3], c.loadingModel ? 4 : 0) << c.format;
        EXPECT_EQ(i.game_version[3], c.gameVersion ? 18820u : 0u) << c.format;
        EXPECT_EQ(i.script_language, c.language ? 1u : 0u) << c.format;
        EXPECT_EQ(i.supported_modes, c.modes ? 3u : 0u) << c.format;
        EXPECT_EQ(i.players[1].enemy_high, c.modes ? 0xE1u : 0u) << c.format;
        EXPECT_EQ(i.extra[1], c.extra2 ? 0x320Bu : 0u) << c.format;
        EXPECT_EQ(i.extra[2], c.extra3 ? 0x330Cu : 0u) << c.format;
        // players, forces and the tables after them sit where they should
        EXPECT_EQ(i.players[1].name, "Player 1") << c.format;
        EXPECT_FLOAT_EQ(i.players[1].start[0], 100.0f);
        ASSERT_EQ(i.forces.size(), 1u);
        EXPECT_EQ(i.forces[0].name, "Force 1");
        ASSERT_EQ(i.upgrades.size(), 1u) << c.format;
        EXPECT_EQ(i.upgrades[0].availability, 2u);
        ASSERT_EQ(i.random_unit_tables.size(), 1u) << c.format;
        EXPECT_EQ(i.random_unit_tables[0].name, "Creeps");
        ASSERT_EQ(i.random_unit_tables[0].lines.size(), 1u);
        EXPECT_EQ(i.random_unit_tables[0].lines[0].ids[1], 0x6e667331u);
        // An ASSERT, since the lines below index the table. For format 18 the expected size is 0
        // and that indexing is skipped.
        ASSERT_EQ(i.random_item_tables.size(), c.itemTables ? 1u : 0u) << c.format;
        if (c.itemTables) {
            EXPECT_EQ(i.random_item_tables[0].sets[0].items[1].id, 0x726e6564u);
        }
        EXPECT_EQ(i.more_than_12_players, 0);
    }
}

// A player's own number picks the slot, not its place in the list: the first entry is number 12
// and lands in players[12], while players[0] stays unused.
TEST_F(MapText, PlayerNumbersPickTheirSlots) {
    Info in;
    in.players = {{12, 1}, {25, 1}, {3, 2}};  // 25 is read and dropped
    ReadInfo(in);
    const cm_mapinfo_t &i = world.info;
    EXPECT_EQ(i.more_than_12_players, 1);
    EXPECT_EQ(i.players[12].name, "Player 12");
    EXPECT_EQ(i.players[3].name, "Player 3");  // read at the right place after the dropped one
    EXPECT_EQ(i.players[3].type, 2u);
    EXPECT_EQ(i.players[0].present, 0);
    // Forces are read after the players, so finding exactly one shows that the dropped entry was
    // stepped over by its full length.
    EXPECT_EQ(i.forces.size(), 1u);
    // Player 3 has the lower number but type 2. The answer 12 shows that the lowest occupied slot
    // is not simply taken.
    EXPECT_EQ(CM_GetLocalPlayerNumber(), 12);
}

// Players, forces, upgrades and unit tables are read in that order, and a bad count stops the read
// there. A bad upgrade count therefore leaves one force and no upgrades, and a bad unit table
// count leaves one of each.
TEST_F(MapText, WildCountsEndTheReadAndKeepWhatCameBefore) {
    struct Case {
        const char *what;
        Info info;
        std::string message;
        size_t forces, upgrades;
    };
    Info players, forces, upgrades, tables;
    players.player_count = 0xFFFFFFFF;
    forces.force_count = 0xFFFFFFFF;
    upgrades.upgrade_count = 0xFFFFFFFF;
    // Times any element size divisible by four, this count wraps to 0 in 32 bits, so a size check
    // done in 32 bits would let it through.
    tables.unit_table_count = 0x40000000;
    const Case cases[] = {
        {"players", players, "CM_ReadInfo: invalid vornmap.vri player count 4294967295", 0, 0},
        {"forces", forces, "CM_ReadInfo: invalid vornmap.vri force count 4294967295", 0, 0},
        {"upgrades", upgrades, "CM_ReadInfo: invalid vornmap.vri upgrade availability count 4294967295", 1, 0},
        {"unit tables", tables, "CM_ReadInfo: invalid vornmap.vri random unit table count 1073741824", 1, 1},
    };
    for (const Case &c : cases) {
        const std::string printed = ReadInfo(c.info);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test and the rest of the line is left open.
        EXPECT_EQ(printed.rfind(c.message, 0), 0u) << c.what << ": " << printed;
        // The first line break must be the last character, so one line was printed. Empty output
        // would pass here too, as both sides become npos; the prefix test above rules that out.
        EXPECT_EQ(printed.find('\n'), printed.size() - 1) << c.what;
        EXPECT_EQ(world.info.name, "Two Rivers") << c.what;
        EXPECT_EQ(world.info.forces.size(), c.forces) << c.what;
        EXPECT_EQ(world.info.upgrades.size(), c.upgrades) << c.what;
        EXPECT_TRUE(world.info.random_unit_tables.empty()) << c.what;
    }
}

TEST_F(MapText, StringTableEntries) {
    using Entries = std::vector<std::pair<int, std::string>>;
    const std::string longLine(1500, 'x');
    struct Case {
        const char *what;
        std::string wts;
        Entries entries;
    };
    const Case cases[] = {
        {"lines joined", "STRING 7\r\n{\r\nfirst\r\n\r\nsecond\r\n}\r\n", {{7, "firstsecond"}}},
        {"no closing brace", "STRING 7\n{\nfirst", {{7, "first"}}},
        {"byte order mark", "\xEF\xBB\xBFSTRING 2\n{\nx\n}\n", {{2, "x"}}},
        {"white space", "\t STRING 4\n  {\n  indented \t\n}", {{4, "  indented"}}},
        {"newest first", "STRING 1\n{\na\n}\nSTRING 2\n{\nb\n}\n", {{2, "b"}, {1, "a"}}},
        {"no block", "STRING 1\nSTRING 2\n{\nb\n}\nSTRING 3\n", {{2, "b"}}},
        {"brace without entry", "{\nloose\n}\n", {}},
        {"long lines cut", "STRING 5\n{\n" + longLine + "\nmore\n}\n", {{5, longLine.substr(0, 1023)}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Strings(c.wts), c.entries) << c.what;
}

// The mark is removed in place and the result tells which one it was: 1 for UTF-8, 2 for FF FE, 3
// for FE FF, 0 for none and 4 for a null pointer. A lone EF is only part of a mark and stays in
// the text.
TEST(MapTextBom, RemovesEachMark) {
    struct Case {
        std::string text;
        int kind;
        std::string rest;
    };
    const Case cases[] = {
        {"\xEF\xBB\xBFhi", 1, "hi"}, {"\xEF\xBB\xBF", 1, ""}, {"\xFF\xFEhi", 2, "hi"},
        {"\xFE\xFFhi", 3, "hi"},     {"hi", 0, "hi"},         {"\xEF", 0, "\xEF"},
    };
    for (const Case &c : cases) {
        // The call edits the buffer, so it gets a copy. The string's own size does not follow the
        // edit, which is why the result is compared as a C string.
        std::string buf = c.text;
        EXPECT_EQ(PF_TextRemoveBom(buf.data()), c.kind);
        EXPECT_STREQ(buf.c_str(), c.rest.c_str());
    }
    EXPECT_EQ(PF_TextRemoveBom(nullptr), 4);
}

TEST_F(MapText, MapScriptComesFromEitherMember) {
    Open(Map().Add("scripts\\vornmap.j", "function main takes nothing returns nothing\nendfunction\n"));
    CM_ReadMapScript(archive_);
    ASSERT_NE(CM_MapScript(), nullptr);
    EXPECT_EQ(std::string(CM_MapScript()).rfind("function main", 0), 0u);

    // Without this reset, the script kept from the part above could pass for the result of this
    // one.
    world = cm_world_t{};
    Open(Map().Add("vornmap.j", "// top").Add("scripts\\vornmap.j", "// nested"));
    CM_ReadMapScript(archive_);
    EXPECT_STREQ(CM_MapScript(), "// top");

    world = cm_world_t{};
    Open(Map().Add("other", "x"));
    // With no map name set, the message has to say "(unknown)" instead of ending in a blank.
    for (const char *loaded : {"", "Maps/two.vrm"}) {
        snprintf(cm_loaded_map, sizeof(cm_loaded_map), "%s", loaded);
        testing::internal::CaptureStderr();
        CM_ReadMapScript(archive_);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("CM_ReadMapScript: missing vornmap.j / scripts\\vornmap.j in ") +
                      (loaded[0] ? loaded : "(unknown)") + "\n");
    }
    EXPECT_EQ(CM_MapScript(), nullptr);
}

// A member whose second sector can not be unpacked is read as far as it goes, as a short read:
// the text of its first sector counts, and "vornmap.j" is not taken for missing.
TEST_F(MapText, AMemberWithABrokenSectorKeepsWhatCameBefore) {
    // Makes a member of 8192 bytes in two sectors. In the MPQ format a sector stored at its full
    // 4096 bytes is plain, while a shorter one begins with a compression mask, here one that is
    // not known.
    auto member = [](const std::string &name, const std::string &text) {
        // Filling up with line breaks adds only blank lines after the text, and these change
        // neither the strings nor the start of the script.
        Bytes first(4096, '\n');
        std::copy(text.begin(), text.end(), first.begin());
        const Bytes broken = {0x10, 1, 2, 3};  // unknown mask, shorter than its 4096 bytes
        return mpqtest::RawMember{name, mpqtest::SectorBody({first, broken}), 8192,
                                  MPQ_FILE_EXISTS | MPQ_FILE_COMPRESSED};
    };
    bytes_ = mpqtest::RawArchive({member("vornmap.j", "// top\n"), member("scripts\\vornmap.j", "// nested\n"),
                                  member("vornmap.wts", "STRING 1\n{\nhello\n}\nSTRING 2\n{\nopen")});
    ASSERT_TRUE(SFileOpenArchiveFromMemory(bytes_.data(), uint32_t(bytes_.size()), 0, &archive_));
    testing::internal::CaptureStderr();
    CM_ReadMapScript(archive_);
    CM_ReadStrings(archive_);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed.find("CM_ReadMapScript"), std::string::npos) << printed;
    ASSERT_NE(CM_MapScript(), nullptr);
    EXPECT_EQ(std::string(CM_MapScript()).rfind("// top\n", 0), 0u);
    // The newest entry comes first, so the unfinished STRING 2 is at index 0 and STRING 1 at index
    // 1.
    ASSERT_EQ(world.info.strings.size(), 2u);
    EXPECT_EQ(world.info.strings[1].text, "hello");
    EXPECT_EQ(world.info.strings[0].text, "open");  // the block still open at the end
}
