// Doodads, terrain doodads, units and items, object overrides and weather regions.
#include "common/cm_readers.h"
#include "common/cmodel.h"
#include "tests/map/map_builder.h"

#include <gtest/gtest.h>

using namespace maptest;

namespace {

// Runs the placement, object and weather readers one at a time over archives that hold a single
// member, then checks what they printed and the global records they filled. Run opens the map,
// captures stderr and calls the reader. Placements pile up in one shared list with the newest
// first, which List turns round to file order. The records are therefore cleared around each test,
// and tests that read several files clear or reset between them where old records would mix with
// new ones.
class Placements : public testing::Test {
protected:
    void SetUp() override { CM_ClearMapRecords(); }
    void TearDown() override { CM_ClearMapRecords(); }

    // Runs `reader` over a map of the given members; returns what it printed.
    template <typename Reader>
    std::string Run(Reader reader, const Map &map) {
        // A local, so it is gone when Run returns. The records checked afterwards must not depend
        // on the open archive.
        OpenMap m(map);
        // Run returns a string, and the ASSERT macros work only in functions returning void, hence
        // EXPECT.
        EXPECT_NE(m.archive, nullptr);
        testing::internal::CaptureStderr();
        reader(m.archive);
        return testing::internal::GetCapturedStderr();
    }
    std::vector<cm_placement_t> List() const {  // oldest first
        // The two iterators come from separate calls, which works only while CM_GetDoodads returns
        // a reference to the same list. The result is a copy and stays valid after the list is
        // cleared.
        return {CM_GetDoodads().rbegin(), CM_GetDoodads().rend()};
    }
    void LoadTerrain(uint32_t width, uint32_t height) {
        OpenMap m(Map().Add("vornmap.vre", Terrain(11, width, height, -256.0f, -128.0f)));
        CM_ReadHeightmap(m.archive);
    }
};

}  // namespace

TEST_F(Placements, Version13EmptySlotsDoNotCount) {
    std::vector<Doodad> doodads;
    for (int i = 0; i < 13; ++i) {
        Doodad d;
        // Type 0 is what makes a slot empty. With 2, 5 and 11 left out, the kept values of i are
        // 0, 1, 3, 4, 6, 7, 8, 9, 10 and 12, so list[2] was built with i = 3 and list[9] with i =
        // 12.
        d.type = (i == 2 || i == 5 || i == 11) ? 0 : 0x4c546c74 + i;
        d.x = float(i);
        doodads.push_back(d);
    }
    EXPECT_EQ(Run(CM_ReadDoodads, Map().Add("vornmap.doo", DoodadFile(13, 0, doodads))),
              "CM_ReadDoodads: skipped 3 empty version-13 placement slots\n");
    const auto list = List();
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list[2].type_id, 0x4c546c74u + 3);
    EXPECT_EQ(list[2].position[0], 3.0f);
    EXPECT_EQ(list[0].color, 0x45585452u);  // the version-13 extra id
    EXPECT_EQ(list[9].editor_id, 109u);
    EXPECT_EQ(list[9].life, 80);
}

TEST_F(Placements, DefaultsAndTerrainDoodads) {
    // The terrain has to be loaded before the doodads, because its width and height decide which
    // terrain doodads are kept and its origin decides where they stand.
    LoadTerrain(4, 3);
    Doodad withItems;
    withItems.item_sets = {{{0x726e6563, 50}, {0x726e6564, 50}}, {}};
    // The terrain doodads are given as id, column and row. In a 4 by 3 terrain, (1, 2) and (3, 2)
    // fit while (4, 0) and (3, 3) do not, which leaves two of them behind the two ordinary
    // doodads.
    const Map map = Map().Add("vornmap.doo", DoodadFile(8, 0, {Doodad{}, withItems},
                                                        {{0x4c54, 1, 2}, {0x4c55, 4, 0}, {0x4c56, 3, 3}, {0x4c57, 3, 2}}));
    for (uint32_t format : {25u, 28u}) {
        // Only the placements are dropped here. The terrain loaded before the loop is still needed
        // in the second pass.
        CM_ClearPlacements();
        world.info.format_version = format;
        EXPECT_EQ(Run(CM_ReadDoodads, map), "");
        const auto list = List();
        ASSERT_EQ(list.size(), 4u);  // column 4 == width and row 3 == height are dropped
        // Format 28 moves the default owner from 15 to 27. Ordinary and terrain doodads get the
        // same defaults.
        const uint32_t owner = format >= 28 ? 27 : 15;
        for (const cm_placement_t &p : list) {
            EXPECT_EQ(p.owner, owner);
            EXPECT_EQ(p.gold, 12500u);
            EXPECT_EQ(p.target_acquisition, -1.0f);
            EXPECT_EQ(p.hit_points, -1);
        }
        EXPECT_EQ(list[1].dropped_set_count, 2u);
        EXPECT_EQ(list[1].dropped_sets[0].items[1].item_id, 0x726e6564u);
        const cm_placement_t &t = list[2];
        EXPECT_EQ(t.type_id, 0x4c54u);
        EXPECT_EQ(t.terrain_doodad, 1);
        EXPECT_EQ(t.life, 100);
        EXPECT_EQ(t.flags, 2);
        EXPECT_EQ(t.item_table, -1);
        EXPECT_EQ(t.scale[2], 1.0f);
        // Origin plus cell times 128: column 1 gives -256 + 128 = -128, and row 2 gives -128 + 256
        // = 128.
        EXPECT_EQ(t.position[0], -256.0f + 128.0f);
        EXPECT_EQ(t.position[1], -128.0f + 256.0f);
        EXPECT_EQ(list[3].type_id, 0x4c57u);
    }
    world.info.format_version = 25;  // the more-than-12 flag alone moves the owner
    world.info.more_than_12_players = 1;
    CM_ClearPlacements();
    Run(CM_ReadDoodads, map);
    EXPECT_EQ(List()[0].owner, 27u);
}

TEST_F(Placements, PlacementFilesWithBadHeaders) {
    Bytes magic = DoodadFile(8, 0, {});
    // The magic is printed as a little-endian number, so this first byte, 0x58, shows up as the
    // last two digits of 0x6f645258.
    magic[0] = 'X';
    struct Case {
        const char *what;
        Bytes bytes;
        std::string doodads, units;
    };
    const Case cases[] = {
        {"short", Bytes{'V', 'R', 'd', 'o', 8, 0},
         "CM_ReadPlacementHeader: short vornmap.doo header\n",
         "CM_ReadPlacementHeader: short vornmapUnits.doo header\n"},
        {"magic", magic, "CM_ReadPlacementHeader: invalid vornmap.doo magic 0x6f645258\n",
         "CM_ReadPlacementHeader: invalid vornmapUnits.doo magic 0x6f645258\n"},
        {"version 9", DoodadFile(9, 4, {}), "CM_ReadPlacementHeader: unsupported vornmap.doo version 9 subversion 4\n",
         "CM_ReadPlacementHeader: unsupported vornmapUnits.doo version 9 subversion 4\n"},
    };
    // Both readers get the same bytes, since they share the header check; the messages differ only
    // in the file name.
    for (const Case &c : cases) {
        EXPECT_EQ(Run(CM_ReadDoodads, Map().Add("vornmap.doo", c.bytes)), c.doodads) << c.what;
        EXPECT_EQ(Run(CM_ReadUnitDoodads, Map().Add("vornmapUnits.doo", c.bytes)), c.units) << c.what;
    }
    EXPECT_EQ(Run(CM_ReadDoodads, Map().Add("x", "y")), "CM_ReadDoodads: missing vornmap.doo\n");
    EXPECT_EQ(Run(CM_ReadUnitDoodads, Map().Add("x", "y")), "CM_ReadUnitDoodads: missing vornmapUnits.doo\n");
    EXPECT_TRUE(CM_GetDoodads().empty());
}

// Subversions above 10 add the item table and the hero attributes. For subversion 9 the table must
// read -1, meaning none, and the attributes 0. Records vary in length, so correct values in the
// second unit also show that the first was read to its exact end.
TEST_F(Placements, UnitsFollowTheirSubversion) {
    Unit a, b;
    a.gold = 900;
    a.inventory = {{0, 0x6b657931}, {5, 0x6b657932}};
    // The kind decides which random data follows: 2 brings a list of choices, 1 a position.
    a.random_kind = 2;
    b.owner = 3;
    b.random_kind = 1;
    for (uint32_t sub : {9u, 11u}) {
        CM_ClearPlacements();
        EXPECT_EQ(Run(CM_ReadUnitDoodads, Map().Add("vornmapUnits.doo", UnitFile(8, sub, {a, b}))), "");
        const auto list = List();
        ASSERT_EQ(list.size(), 2u) << sub;
        const cm_placement_t &u = list[0];
        EXPECT_EQ(u.item_table, sub > 10 ? 5 : -1) << sub;
        EXPECT_EQ(u.strength, sub > 10 ? 21u : 0u) << sub;
        EXPECT_EQ(u.intelligence, sub > 10 ? 23u : 0u) << sub;
        EXPECT_EQ(u.gold, 900u);  // zero-filled records: no doodad defaults
        EXPECT_EQ(u.mana, 77);
        EXPECT_EQ(u.unit_bytes[1], 0x22);
        EXPECT_EQ(u.target_acquisition, 512.0f);
        ASSERT_EQ(u.inventory.size(), 2u);
        // The slot is stored with the item and is not its index: the second entry sits in slot 5.
        EXPECT_EQ(u.inventory[1].slot, 5u);
        EXPECT_EQ(u.abilities[0].level, 2u);
        EXPECT_EQ(u.random_choices[0].chance, 100u);
        EXPECT_EQ(u.editor_id, 500u);
        EXPECT_EQ(list[1].owner, 3u);
        EXPECT_EQ(list[1].random_position, 9u);
        EXPECT_EQ(list[1].editor_id, 501u);
    }
    // version 13 units carry a skin id
    CM_ClearPlacements();
    EXPECT_EQ(Run(CM_ReadUnitDoodads, Map().Add("vornmapUnits.doo", UnitFile(13, 11, {a}))), "");
    ASSERT_EQ(List().size(), 1u);
    EXPECT_EQ(List()[0].editor_id, 500u);
}

TEST_F(Placements, AnInventoryCountPastTheBytesEndsTheUnits) {
    Unit good, bad, after;
    // A thousand entries of 8 bytes need 8000 bytes, far more than the file holds. The bad unit is
    // not kept, and the one after it is not read either, since its start can no longer be found.
    bad.inventory_count = 1000;
    const std::string printed =
        Run(CM_ReadUnitDoodads, Map().Add("vornmapUnits.doo", UnitFile(8, 11, {good, bad, after})));
    // Units are counted from 0, so the second is unit 1. The number after "max=" is left out of
    // the check, and the end of the line is tested on its own below.
    EXPECT_EQ(printed.rfind("CM_ReadCount: invalid vornmapUnits.doo unit 1 inventory count 1000 max=", 0), 0u)
        << printed;
    EXPECT_NE(printed.find(" elem=8\n"), std::string::npos) << printed;
    ASSERT_EQ(List().size(), 1u);
    EXPECT_EQ(List()[0].editor_id, 500u);
}

TEST_F(Placements, ObjectOverrides) {
    // A modification is given as id, value type and raw bytes. Type 0 takes four bytes, here 300
    // with the lowest byte first; type 3 is a string that keeps its closing NUL; type 4 has one
    // byte here.
    const ObjectMod life{0x75686974, 0, {0x2C, 0x01, 0, 0}};
    const ObjectMod name{0x756e616d, 3, {'B', 'i', 'g', 0}};
    const ObjectMod flag{0x75666c67, 4, {1}};
    const Bytes good = ObjectFile(2, false, {{0x68666f6f, 0, {life, name}}}, {{0x68666f6f, 0x68303031, {flag}}});
    EXPECT_EQ(Run(CM_ReadUnits, Map().Add("vornmap.vru", good)), "");
    // Each reader has a fixed index in world.objects: units 0, items 1, abilities 2, upgrades 5
    // and doodads 6.
    const cm_object_tables_t &units = world.objects[0];
    ASSERT_EQ(units.base.size(), 1u);
    ASSERT_EQ(units.custom.size(), 1u);
    EXPECT_EQ(units.base[0].mod_count, 2);
    EXPECT_EQ(units.base[0].mods[1].value, (Bytes{'B', 'i', 'g', 0}));
    EXPECT_EQ(units.custom[0].new_id, 0x68303031u);
    EXPECT_EQ(units.custom[0].mods[0].value, Bytes{1});

    // abilities always read levels; doodads from format 2 on
    const ObjectMod leveled{0x61646d31, 2, {0, 0, 0x80, 0x3F}};
    EXPECT_EQ(Run(CM_ReadAbilities, Map().Add("vornmap.vra", ObjectFile(1, true, {{0x41487462, 0, {leveled}}}, {}))), "");
    EXPECT_EQ(world.objects[2].base[0].mods[0].level, 1u);
    EXPECT_EQ(Run(CM_ReadDoodadOverrides, Map().Add("vornmap.vrd", ObjectFile(1, false, {{0x4c54, 0, {life}}}, {}))), "");
    EXPECT_EQ(world.objects[6].base.size(), 1u);
    // Without the reset, base[0] could still be the object from the format 1 file, which has no
    // level.
    world.objects[6] = {};
    EXPECT_EQ(Run(CM_ReadDoodadOverrides, Map().Add("vornmap.vrd", ObjectFile(2, true, {{0x4c54, 0, {life}}}, {}))), "");
    EXPECT_EQ(world.objects[6].base[0].mods[0].level, 1u);
}

// The tables are kept only if the whole file parses. In the first case the base table is good, yet
// it must be dropped along with the broken custom one.
TEST_F(Placements, MalformedObjectFilesKeepNeitherTable) {
    const ObjectMod life{0x75686974, 0, {1, 0, 0, 0}};
    // a good base table, then one custom object whose type-3 string runs to the end unterminated
    Bytes noNul = ObjectFile(2, false, {{0x68666f6f, 0, {life}}}, {});
    // Cuts off the zero count of the empty custom table, so that the values below can take its
    // place: one object, its base id and new id, one modification, the modification's id and value
    // type 3.
    noNul.resize(noNul.size() - 4);
    for (uint32_t v : {1u, 0x68666f6fu, 0x68303031u, 1u, 0x756e616du, 3u})
        mpqtest::Put32(noNul, v);
    noNul.insert(noNul.end(), {'N', 'o', 'N', 'u', 'l'});
    struct Case {
        const char *what;
        Bytes bytes;
        std::string message;
    };
    // The size of a value of type 22 is not known, so nothing after it could be found. The huge
    // count is followed by no data at all. Formats 0 and 4 lie just outside 1 to 3, which other
    // tests here read.
    const Case cases[] = {
        {"string without NUL", noNul, "CM_ReadObjectData: malformed vornmap.vrt object overrides\n"},
        {"value type 22", ObjectFile(2, false, {{1, 0, {{5, 22, {}}}}}, {}),
         "CM_ReadObjectData: malformed vornmap.vrt object overrides\n"},
        {"huge object count", Bytes{2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
         "CM_ReadObjectData: malformed vornmap.vrt object overrides\n"},
        {"format 4", ObjectFile(4, false, {}, {}), "CM_ReadObjectData: invalid or unsupported vornmap.vrt version\n"},
        {"format 0", ObjectFile(0, false, {}, {}), "CM_ReadObjectData: invalid or unsupported vornmap.vrt version\n"},
    };
    for (const Case &c : cases) {
        world.objects[1] = {};
        EXPECT_EQ(Run(CM_ReadItems, Map().Add("vornmap.vrt", c.bytes)), c.message) << c.what;
        EXPECT_TRUE(world.objects[1].base.empty()) << c.what;
        EXPECT_TRUE(world.objects[1].custom.empty()) << c.what;
    }
    EXPECT_EQ(Run(CM_ReadItems, Map().Add("x", "y")), "");  // a missing file is skipped quietly
}

TEST_F(Placements, SetFlagsAreReportedWithPrintableIds) {
    // The id is printed from its lowest byte up: 0x32, 0x33 and 0x5b give "23[", and the escape
    // byte 0x1b becomes "?", so an id from a map can not send control codes to the terminal.
    Object o{0x6f6f6668, 0x1b5b3332, {{0x756e616d, 4, {1}}}, 0x4};  // new id holds ESC [
    EXPECT_EQ(Run(CM_ReadUpgrades, Map().Add("vornmap.vrq", ObjectFile(3, true, {}, {o}))),
              "CM_ReadObjectData: 23[? set 0 has flag 0x4; applying its modifications\n");
    ASSERT_EQ(world.objects[5].custom.size(), 1u);
    EXPECT_EQ(world.objects[5].custom[0].mod_count, 1);
}

TEST_F(Placements, WeatherRegionsWithAnEffectStayInOrder) {
    const Map map = Map().Add("vornmap.vrr", RegionFile(5, {{0x52414e44, "Rain"}, {0, "Plain"}, {0x534e4f57, "Snow"}}));
    EXPECT_EQ(Run(CM_ReadWeather, map), "");
    // The region with effect id 0 is left out, so index 1 is the third region. Unlike placements,
    // these stay in file order.
    ASSERT_EQ(world.weather.size(), 2u);
    EXPECT_EQ(world.weather[0].weather_id, 0x52414e44u);
    EXPECT_EQ(world.weather[1].weather_id, 0x534e4f57u);
    EXPECT_EQ(world.weather[1].rect[3], 402.0f);

    Bytes truncated = RegionFile(5, {{0x52414e44, "Rain"}, {0x534e4f57, "Snow"}});
    // Two missing bytes damage only the last region, but the complete first one must not be kept
    // either.
    truncated.resize(truncated.size() - 2);
    for (const Bytes &bad : {truncated, RegionFile(4, {{0x52414e44, "Rain"}})}) {
        world.weather.clear();
        Run(CM_ReadWeather, Map().Add("vornmap.vrr", bad));
        EXPECT_TRUE(world.weather.empty());
    }
}
