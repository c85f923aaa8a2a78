// The whole map load: checksum, progress, the priority archive and the failing cases.
#include "common/cm_readers.h"
#include "common/cmodel.h"
#include "common/files.h"
#include "tests/map/map_builder.h"

#include <gtest/gtest.h>
#include <zlib.h>

using namespace maptest;

namespace {

// Runs the complete map load against a temporary game folder and checks the global state it leaves
// behind. Put writes an archive below Maps/ and returns its game path, which Load hands to
// CM_LoadMap with a callback that counts progress in this global. The tests then look at world,
// the checksum, the loaded name and the priority archive. The folder is shared by the whole suite,
// while the counter is reset before each test and the map data is cleared after it.
int progress_calls = 0;
void CountProgress() { ++progress_calls; }

class MapLoad : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new mpqtest::TempDir;
        // Captured and thrown away, so that what adding the folder prints stays out of the test
        // log.
        testing::internal::CaptureStderr();
        FS_AddGameDirectory(dir_->path.c_str());
        testing::internal::GetCapturedStderr();
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override { progress_calls = 0; }
    // Runs after failed loads too, so no map or priority archive reaches the next test.
    void TearDown() override { CM_VRClearMapData(); }

    // Writes the map under Maps/ in the game folder; returns its game path.
    std::string Put(const std::string &name, const Bytes &bytes) {
        std::filesystem::create_directories(dir_->path / "Maps");
        mpqtest::WriteAll(*dir_ / ("Maps/" + name), bytes);
        return "Maps/" + name;
    }
    // Loads the map; returns what the load printed.
    std::string Load(const std::string &path, bool *ok) {
        testing::internal::CaptureStderr();
        *ok = CM_LoadMap(path.c_str(), CountProgress);
        return testing::internal::GetCapturedStderr();
    }

    // Exists only between the set-up and tear-down of the suite. The tests share the folder, so a
    // file name used twice would overwrite the earlier map.
    static mpqtest::TempDir *dir_;
};
mpqtest::TempDir *MapLoad::dir_ = nullptr;

}  // namespace

TEST_F(MapLoad, AGoodMapLoadsAndStaysThePriorityArchiveUntilCleared) {
    const Bytes bytes = Map::Playable().Build();
    const std::string path = Put("two.vrm", bytes);
    bool ok = false;
    Load(path, &ok);
    ASSERT_TRUE(ok);
    // The checksum is the CRC-32 of the map file's raw bytes, as zlib computes it from a start
    // value of 0, and not of the unpacked members.
    EXPECT_EQ(CM_GetMapChecksum(), uint32_t(crc32(0, bytes.data(), uInt(bytes.size()))));
    // A full load reports 16 times, against 3 when the terrain fails and 1 when the file is
    // absent. Adding or removing a reporting step changes these numbers.
    EXPECT_EQ(progress_calls, 16);
    EXPECT_TRUE(CM_IsMapLoaded(path.c_str()));
    EXPECT_FALSE(CM_IsMapLoaded("maps/two.vrm"));  // compared exactly
    ASSERT_NE(CM_MapArchive(), nullptr);
    EXPECT_EQ(FS_GetPriorityArchive(), CM_MapArchive());
    EXPECT_EQ(world.info.name, "Two Rivers");
    EXPECT_EQ(world.info.strings.size(), 1u);
    EXPECT_NE(CM_MapScript(), nullptr);
    float point[2] = {0, 0};
    uint8_t flags = 0;
    EXPECT_TRUE(CM_GetPathingFlagsAt(point, &flags));
    EXPECT_EQ(flags, 0x08);

    // the map's members are read through the layered reads while it is loaded
    uint32_t size = 0;
    void *script = FS_ReadFile("vornmap.j", &size);
    EXPECT_NE(script, nullptr);
    FS_FreeFile(script);

    // TearDown clears once more after this, so clearing with nothing loaded has to work.
    CM_VRClearMapData();
    EXPECT_EQ(FS_GetPriorityArchive(), nullptr);
    EXPECT_EQ(CM_MapArchive(), nullptr);
    EXPECT_EQ(world.heightmap, nullptr);
    EXPECT_TRUE(world.info.name.empty());
}

TEST_F(MapLoad, BadTerrainsFailTheLoad) {
    struct Case {
        const char *name;
        Map map;
        std::string line;
    };
    // The terrain is the second member of the playable map. Both broken maps rely on that
    // position, so a new member order in Map::Playable has to be followed here.
    Map v13 = Map::Playable();
    v13.members[1].second = Terrain(13, 9, 9);
    Map noTerrain = Map::Playable();
    noTerrain.members.erase(noTerrain.members.begin() + 1);
    const Case cases[] = {
        {"v13.vrm", v13, "CM_ReadHeightmap: invalid or truncated VRE vertex block\n"},
        {"none.vrm", noTerrain, "CM_ReadHeightmap: missing vornmap.vre\n"},
    };
    for (const Case &c : cases) {
        progress_calls = 0;
        // Starts as true, so a load that failed without writing its result would be noticed.
        bool ok = true;
        EXPECT_EQ(Load(Put(c.name, c.map.Build()), &ok), c.line) << c.name;
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(progress_calls, 3) << c.name;  // before the archive, after info and pathing
        // A failed load must leave nothing half set: no checksum, no map name, no priority archive
        // and no heightmap.
        EXPECT_EQ(CM_GetMapChecksum(), 0u) << c.name;
        EXPECT_STREQ(cm_loaded_map, "") << c.name;
        EXPECT_EQ(FS_GetPriorityArchive(), nullptr) << c.name;
        EXPECT_EQ(world.heightmap, nullptr) << c.name;
    }
}

TEST_F(MapLoad, UnreadableAndNonArchiveMaps) {
    bool ok = true;
    EXPECT_EQ(Load("Maps/absent.vrm", &ok),
              "CM_LoadMap: unable to read map bytes for checksum Maps/absent.vrm\n"
              "CM_LoadMap: failed to read map Maps/absent.vrm\n");
    EXPECT_FALSE(ok);
    EXPECT_EQ(progress_calls, 1);

    // This file can be read, so the checksum message does not appear and the failure comes from
    // opening the archive. The checksum still has to end up as 0.
    const std::string junk = Put("junk.vrm", mpqtest::Text("not an archive at all"));
    EXPECT_EQ(Load(junk, &ok), "CM_LoadMap: failed to open map archive Maps/junk.vrm\n");
    EXPECT_FALSE(ok);
    EXPECT_EQ(CM_GetMapChecksum(), 0u);
}

TEST_F(MapLoad, ReadsADescriptionWithoutLoading) {
    Map map = Map::Playable();
    const std::string path = Put("desc.vrm", map.Build());
    // The description goes into the caller's record. The null heightmap checked below shows that
    // no terrain was loaded along the way.
    cm_mapinfo_t info;
    EXPECT_TRUE(CM_ReadMapInfo(path.c_str(), &info));
    EXPECT_EQ(info.name, "Two Rivers");
    EXPECT_TRUE(info.upgrades.empty());  // tables are skipped
    ASSERT_EQ(info.strings.size(), 1u);
    EXPECT_EQ(info.strings[0].text, "Two Rivers");
    EXPECT_EQ(info.is_signed, 0);
    EXPECT_EQ(world.heightmap, nullptr);

    map.members.erase(map.members.begin());  // no vornmap.vri
    const std::string bare = Put("bare.vrm", map.Build());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(CM_ReadMapInfo(bare.c_str(), &info));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "CM_ReadMapInfo: missing map info in Maps/bare.vrm\n");
    // The same record held one string from the first read, so a failed read must empty it rather
    // than leave the old map's description in place.
    EXPECT_TRUE(info.strings.empty());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(CM_ReadMapInfo("Maps/absent.vrm", &info));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "CM_ReadMapInfo: cannot open Maps/absent.vrm\n");
}

TEST_F(MapLoad, TheDemoMapLoadsWithEverySection) {
    const std::string path = Put("demo.vrm", Map::Demo().Build());
    bool ok = false;
    EXPECT_EQ(Load(path, &ok), "");
    ASSERT_TRUE(ok);
    EXPECT_EQ(world.heightmap->width, 33u);
    // Doodads, terrain doodads and units share this one list, so the total of 18 spans more than
    // one reader.
    EXPECT_EQ(CM_GetDoodads().size(), 12u + 2u + 4u);
    EXPECT_EQ(world.objects[0].base.size(), 1u);
    EXPECT_EQ(world.weather.size(), 1u);
    EXPECT_EQ(world.info.strings.size(), 2u);
    float point[2] = {0, -1000};
    uint8_t flags = 0;
    EXPECT_TRUE(CM_GetPathingFlagsAt(point, &flags));
    EXPECT_EQ(flags, 0x40);
}
