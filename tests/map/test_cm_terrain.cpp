// The terrain and path map readers and the height, water, cliff and pathing accessors.
#include "common/cmodel.h"
#include "tests/map/map_builder.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

using namespace maptest;

namespace {

// Opens the map's bytes as a memory archive and runs readers over it, with a clean world.
class MapReaders : public testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override {
        Close();
        Reset();
    }
    // The world, the path map and the water offset are globals shared by every test in the binary,
    // so this runs both before and after each test, and also between cases inside a test, where a
    // terrain left by one case could satisfy the next.
    static void Reset() {
        world = cm_world_t{};
        CM_SetupPathMap(0, 0, nullptr);
        CM_VRSetWaterHeight(0.0f);
    }
    // The old archive is closed before bytes_ is replaced, so an archive still reading from the
    // buffer cannot outlive it. An ASSERT that fails here leaves only this function; the calling
    // test runs on.
    void Open(const Map &map) {
        Close();
        bytes_ = map.Build();
        ASSERT_FALSE(bytes_.empty());
        ASSERT_TRUE(SFileOpenArchiveFromMemory(bytes_.data(), uint32_t(bytes_.size()), 0, &archive_));
    }
    // Nulling the pointer makes a second call harmless, which matters because Open and TearDown
    // both call this.
    void Close() {
        if (archive_)
            SFileCloseArchive(archive_);
        archive_ = nullptr;
    }
    // Runs the terrain reader and returns what it printed.
    std::string ReadTerrain(const Bytes &vre) {
        Open(Map().Add("vornmap.vre", vre));
        // Capture starts after Open, so the returned text holds only what the reader itself
        // printed. An empty result is how the tests recognise success.
        testing::internal::CaptureStderr();
        CM_ReadHeightmap(archive_);
        return testing::internal::GetCapturedStderr();
    }
    // Borrowed from the global world: null while no terrain is attached, and dangling after Reset
    // or another read.
    const cm_heightmap_t *Loaded() const { return world.heightmap.get(); }

    Bytes bytes_;
    mpq_archive_t *archive_ = nullptr;
};

}  // namespace

// The ground is the stored word minus 8192, divided by 4 as an integer, plus 128 per cliff level,
// minus 256: 49152 gives 10240 - 256 = 9984. The water is the same offset and quarter scale but in
// floating point, so 0x3FFF keeps its fraction: 8191 / 4 = 2047.75.
TEST(CmVertex, HeightAndWaterFollowTheStoredWords) {
    struct Case {
        uint16_t height;
        uint8_t cliff;
        uint16_t water;
        // Passed to CM_VRSetWaterHeight, a global offset rather than part of the vertex: 0x2004
        // gives 1, and 1.5 layers add 192, making 193.
        float layers;
        float ground, waterHeight;
    };
    const Case cases[] = {
        {0x1FFF, 2, 0x2000, 0.0f, 0.0f, 0.0f},          // (8191 - 8192) / 4 truncates to 0
        {0xC000, 0, 0x3FFF, 0.0f, 9984.0f, 2047.75f},   // unsigned: 49152, not negative
        {0x0000, 0, 0x0000, 0.0f, -2304.0f, -2048.0f},
        {0x1FFD, 1, 0x2004, 1.5f, -128.0f, 193.0f},     // water layers count 128 each
        {0xFFFF, 15, 0x2000, -1.0f, 15999.0f, -128.0f},  // 57343 / 4 = 14335, + 1920 - 256
    };
    for (const Case &c : cases) {
        cm_vertex_t v{};
        v.height = c.height;
        v.cliff_level = c.cliff;
        v.water = c.water;
        CM_VRSetWaterHeight(c.layers);
        EXPECT_FLOAT_EQ(CM_GetVornMapVertexHeight(&v), c.ground) << std::hex << c.height;
        EXPECT_FLOAT_EQ(CM_GetVornMapVertexWaterHeight(&v), c.waterHeight) << std::hex << c.water;
    }
    // No fixture resets the offset for this test, and the last case leaves it at -1.
    CM_VRSetWaterHeight(0.0f);
}

// Versions 11 and 12 pack a vertex differently, yet both must unpack to the same fields, so one
// set of expectations serves both passes of the loop.
TEST_F(MapReaders, UnpacksBothVertexLayouts) {
    auto vertex = [](uint32_t r, uint32_t c) {
        Vertex v;
        // Each vertex gets its own height, so reading with a wrong row stride shows up: row 1,
        // column 1 holds 0x2000 + 16 + 1 = 0x2011.
        v.height = uint16_t(0x2000 + r * 16 + c);
        v.water = 0x2ABC;
        v.edge = c == 1;
        // The values differ from field to field and use high bits (17 needs five, 9 and 12 need
        // four), so a narrow mask or two swapped fields change a result.
        v.ground_texture = 9;
        v.flags = 0b0101;
        v.ground_detail = 17;
        v.cliff_detail = 5;
        v.cliff_level = 3;
        v.cliff_texture = 12;
        return v;
    };
    for (uint32_t version : {11u, 12u}) {
        EXPECT_EQ(ReadTerrain(Terrain(version, 3, 2, 64.0f, -128.0f, vertex)), "") << version;
        ASSERT_NE(Loaded(), nullptr);
        ASSERT_EQ(Loaded()->vertices.size(), 6u);
        EXPECT_EQ(Loaded()->version, version);
        EXPECT_EQ(Loaded()->ground_tile_count, 2u);
        EXPECT_EQ(Loaded()->ground_tiles[1], 0x41646973u);
        EXPECT_EQ(Loaded()->cliff_tiles.size(), 1u);
        EXPECT_EQ(Loaded()->width, 3u);
        EXPECT_EQ(Loaded()->height, 2u);
        EXPECT_FLOAT_EQ(Loaded()->origin_x, 64.0f);
        const cm_vertex_t &v = Loaded()->vertices[1 * 3 + 1];  // row 1, column 1
        EXPECT_EQ(v.height, 0x2011);
        EXPECT_EQ(v.water, 0x2ABC);
        EXPECT_EQ(v.edge, 1);
        EXPECT_EQ(v.ground_texture, 9);
        // The four single-bit fields are weighted back into the number that was written; 0b0101
        // means flag1 and flag3 are set and their neighbours are clear.
        EXPECT_EQ(v.flag1 + 2 * v.flag2 + 4 * v.flag3 + 8 * v.flag4, 0b0101);
        EXPECT_EQ(v.ground_detail, 17);
        EXPECT_EQ(v.cliff_detail, 5);
        EXPECT_EQ(v.cliff_level, 3);
        EXPECT_EQ(v.cliff_texture, 12);
        // Without this, version 12 could pass on the terrain left by version 11.
        Reset();
    }
}

// The reader reports failures in two stages. A header that is cut short or lists too many ground
// tiles gets the header message; a wrong version, a wrong size or missing vertex bytes get the
// vertex block message.
TEST_F(MapReaders, RefusesBadTerrainsWithTheirLine) {
    const std::string vertexBlock = "CM_ReadHeightmap: invalid or truncated VRE vertex block\n";
    const std::string header = "CM_ReadHeightmap: invalid VRE header\n";
    Bytes cut = Terrain(12, 4, 4);
    // One byte less leaves only the last vertex incomplete, the smallest possible shortage.
    cut.resize(cut.size() - 1);
    Bytes cutHeader = Terrain(11, 2, 2);
    cutHeader.resize(20);
    struct Case {
        const char *what;
        Bytes vre;
        std::string message;
    };
    // 2049 x 512 is 1049088 vertices, 512 more than the 1024 x 1024 that is accepted in
    // AcceptsTheLargestSquareTerrain.
    const Case cases[] = {
        {"version 13", Terrain(13, 4, 4), vertexBlock},
        {"version 10", Terrain(10, 4, 4), vertexBlock},
        {"2049 x 512", Terrain(11, 2049, 512, 0, 0, nullptr), vertexBlock},
        {"width 1", Terrain(11, 1, 4), vertexBlock},
        {"height 2050", Terrain(11, 2, 2050), vertexBlock},
        {"one byte short", cut, vertexBlock},
        {"257 ground tiles", Terrain(11, 2, 2, 0, 0, nullptr, 257), header},
        {"cut header", cutHeader, header},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ReadTerrain(c.vre), c.message) << c.what;
        ASSERT_NE(Loaded(), nullptr) << c.what;  // attached at once, left without vertices
        EXPECT_TRUE(Loaded()->vertices.empty()) << c.what;
        Reset();
    }
    Open(Map().Add("other", "x"));
    testing::internal::CaptureStderr();
    CM_ReadHeightmap(archive_);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "CM_ReadHeightmap: missing vornmap.vre\n");
    // With no terrain file nothing is attached at all, unlike the cases above, where an empty
    // heightmap stays behind. Code that tests only the pointer would take those for loaded.
    EXPECT_EQ(Loaded(), nullptr);
}

TEST_F(MapReaders, AcceptsTheLargestSquareTerrain) {
    EXPECT_EQ(ReadTerrain(Terrain(11, 1024, 1024)), "");
    ASSERT_NE(Loaded(), nullptr);
    EXPECT_EQ(Loaded()->vertices.size(), 1024u * 1024u);
}

// Vertices lie 128 units apart, so three of them span 0 to 256. Points outside are moved to the
// nearest edge before sampling.
TEST_F(MapReaders, SamplesBilinearlyAndClampsToTheEdges) {
    // 3 x 3 vertices from (0, 0); heights 0, 128, 256 along x, plus 512 per row along y
    auto vertex = [](uint32_t r, uint32_t c) {
        Vertex v;
        v.cliff_level = 2;
        // Multiplied by 4 because the accessor divides by 4, while cliff level 2 cancels the fixed
        // -256; the ground therefore equals c * 128 + r * 512 exactly.
        v.height = uint16_t(0x2000 + (c * 128 + r * 512) * 4);
        v.water = uint16_t(0x2000 + r * 4);
        return v;
    };
    ASSERT_EQ(ReadTerrain(Terrain(12, 3, 3, 0.0f, 0.0f, vertex)), "");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float x, y, height, water;
        int cliff;
    };
    // (192, 192) lies 1.5 cells in on both axes: 1.5 * 128 + 1.5 * 512 = 960, and water halfway
    // between rows 1 and 2 is 1.5. NaN samples as 0, and the infinities clamp like any far point.
    const Case cases[] = {
        {0, 0, 0, 0, 2},
        {128, 0, 128, 0, 2},
        {64, 0, 64, 0, 2},
        {192, 192, 192 + 768, 1.5f, 2},  // between four vertices
        {-5000, 0, 0, 0, 2},             // clamped to the edge, not the default
        {5000, 5000, 256 + 1024, 2, 2},
        {nan, nan, 0, 0, 2},
        {inf, -inf, 256, 0, 2},
    };
    for (const Case &c : cases) {
        EXPECT_FLOAT_EQ(CM_GetHeightAtPoint(c.x, c.y), c.height) << c.x << "," << c.y;
        EXPECT_FLOAT_EQ(CM_GetWaterHeightAtPoint(c.x, c.y), c.water) << c.x << "," << c.y;
        EXPECT_EQ(CM_GetCliffLevelAtPoint(c.x, c.y), c.cliff);
    }
    float mins[2], maxs[2];
    CM_GetWorldBounds(mins, maxs);
    EXPECT_EQ(mins[0], 0.0f);
    EXPECT_EQ(maxs[0], 256.0f);
    EXPECT_EQ(maxs[1], 256.0f);
    float u, v, x, y;
    // Positions are fractions of the bounds: 64 / 256 = 0.25, and the far edge is 1. The call
    // below is the inverse.
    CM_GetNormalizedMapPosition(64.0f, 256.0f, &u, &v);
    EXPECT_FLOAT_EQ(u, 0.25f);
    EXPECT_FLOAT_EQ(v, 1.0f);
    CM_GetDenormalizedMapPosition(0.5f, 0.25f, &x, &y);
    EXPECT_FLOAT_EQ(x, 128.0f);
    EXPECT_FLOAT_EQ(y, 64.0f);
}

TEST_F(MapReaders, WithoutTerrainEveryQueryGivesItsDefault) {
    EXPECT_EQ(CM_GetHeightAtPoint(10, 10), 0.0f);
    EXPECT_EQ(CM_GetWaterHeightAtPoint(10, 10), -FLT_MAX);
    EXPECT_EQ(CM_GetWaterHeightAtPoint(10, 10), -3.4028235e38f);
    EXPECT_EQ(CM_GetCliffLevelAtPoint(10, 10), 0);
    // Set to 1 first, so the zeros checked below must have been written by the calls.
    float mins[2] = {1, 1}, maxs[2] = {1, 1}, u = 1, v = 1;
    CM_GetWorldBounds(mins, maxs);
    EXPECT_EQ(mins[0] + mins[1] + maxs[0] + maxs[1], 0.0f);
    CM_GetNormalizedMapPosition(5, 5, &u, &v);
    EXPECT_EQ(u + v, 0.0f);
    EXPECT_EQ(CM_GetCameraHeightOffset(), -48.0f);
}

TEST_F(MapReaders, ReadsThePathMapAndAnswersPathingQueries) {
    // Each cell holds its own index, row * 8 + column, so the returned flags name the cell that
    // was read.
    Bytes cells(8 * 4);
    for (size_t i = 0; i < cells.size(); ++i)
        cells[i] = uint8_t(i);
    Open(Map().Add("vornmap.wpm", PathMap(8, 4, cells)).Add("vornmap.vre", Terrain(11, 5, 5)));
    CM_ReadPathMap(archive_);
    CM_ReadHeightmap(archive_);
    ASSERT_EQ(cl_path.width, 8u);
    // the terrain spans 0..512 on both axes
    struct Case {
        float x, y;
        bool ok;
        uint8_t flags;
    };
    // 8 x 4 cells over 512 units makes each cell 64 wide and 128 high: (300, 200) falls in column
    // 4, row 1, which is 12. The far edge is excluded, so 511 hits the last cell and 512 none.
    const Case cases[] = {
        {0, 0, true, 0},         {511, 0, true, 7},   {0, 511, true, 24},  {300, 200, true, 8 + 4},
        {512, 0, false, 0},      {-1, 0, false, 0},   {0, 600, false, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0, false, 0},
    };
    for (const Case &c : cases) {
        const float point[2] = {c.x, c.y};
        // A junk start value proves that a refused query still writes 0.
        uint8_t flags = 0xEE;
        EXPECT_EQ(CM_GetPathingFlagsAt(point, &flags), c.ok) << c.x << "," << c.y;
        EXPECT_EQ(flags, c.flags) << c.x << "," << c.y;
    }
}

TEST_F(MapReaders, RefusesAPathMapLargerThanItsBytes) {
    // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits; a size check done that way would let
    // this map through with its 64 bytes.
    Open(Map().Add("vornmap.wpm", PathMap(65536, 65536, Bytes(64, 1))));
    testing::internal::CaptureStderr();
    CM_ReadPathMap(archive_);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "CM_ReadPathMap: vornmap.wpm of 65536x65536 cells does not fit its 64 bytes\n");
    EXPECT_TRUE(cl_path.cells.empty());

    Open(Map().Add("vornmap.wpm", PathMap(0, 5, {})));
    CM_ReadPathMap(archive_);
    EXPECT_TRUE(cl_path.cells.empty());
}

TEST_F(MapReaders, WithoutAPathMapEveryPathingQueryIsFalse) {
    Open(Map().Add("vornmap.vre", Terrain(11, 4, 4)));
    CM_ReadPathMap(archive_);  // runs before the terrain, as in a load
    CM_ReadHeightmap(archive_);
    const float point[2] = {10, 10};
    uint8_t flags = 1;
    EXPECT_FALSE(CM_GetPathingFlagsAt(point, &flags));
    EXPECT_EQ(flags, 0);
    CM_ReadPathMap(archive_);  // with a terrain loaded, the terrain's size, all clear
    // The width is the terrain's count of vertices, 4, not its 3 tiles.
    EXPECT_EQ(cl_path.width, 4u);
    EXPECT_TRUE(CM_GetPathingFlagsAt(point, &flags));
    EXPECT_EQ(flags, 0);
}
