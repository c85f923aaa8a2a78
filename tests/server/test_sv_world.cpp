// The area grid: cell or oversize list by radius, clamping of origins and bounds, box queries
// with touching edges and their count limit, clearing, and relinks of an unchanged box.
#include "sv_fixture.h"

#include <cmath>
#include <limits>

namespace svtest {
namespace {

// Bounds handed out by TestBounds. The module's hook is a plain function pointer without room for
// data, so a test passes its values through this global and must fill it before SV_ClearWorld asks
// for them.
float g_bounds[4];
void TestBounds(float *out) {
    for (int i = 0; i < 4; ++i)
        out[i] = g_bounds[i];
}

// Places edicts in the area grid and reads them back with box queries. Unit sets an edict's origin
// and radius and links it; Query returns edict numbers in the order the grid yields them. That
// order is part of what is tested, since it shows which list an edict sits in and whether a link
// moved it.
class SvWorld : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        Cvar_Set("stub_entities", "");
        SV_Map(kTestMap);  // the stand-in builds the grid over 0..4096 in LoadMap
        ASSERT_EQ(sv.state, ss_game);
    }
    // A unit at (x, y) in edict n, linked.
    static edict_t *Unit(int n, float x, float y, float radius = 8) {
        edict_t *e = SV_EdictNum(n);
        e->inuse = 1;
        e->radius = radius;
        e->s.origin[0] = x;
        e->s.origin[1] = y;
        SV_LinkEntity(e);
        return e;
    }
    // Here max is both the size of the result array and the limit given to the server, so a small
    // value provokes the overflow.
    static std::vector<int> Query(float x0, float y0, float x1, float y1, int max = 64) {
        const float box[4] = {x0, y0, x1, y1};
        std::vector<edict_t *> out(static_cast<size_t>(max));
        const int n = SV_AreaEdicts(box, out.data(), max, nullptr);
        std::vector<int> numbers;
        for (int i = 0; i < n; ++i)
            numbers.push_back(SV_EdictIndex(out[i]));
        return numbers;
    }
};

TEST_F(SvWorld, RadiusChoosesCellOrOversizeList) {
    // Cells are 128 wide, so 1000 falls in cell 7, from 896 to 1024. The box is one unit larger
    // than the radius on each side: 1000 - 127 - 1 = 872. A radius of 127 thus just reaches the
    // cell size, and 127.5 exceeds it.
    const edict_t *fits = Unit(100, 1000, 1000, 127);
    EXPECT_EQ(fits->area_cell, 7 + 7 * SV_AreaGridWidth());
    EXPECT_EQ(fits->cell_box[0], 896.0f);
    EXPECT_EQ(fits->cell_box[3], 1024.0f);
    EXPECT_EQ(fits->absmin[0], 872.0f);
    const edict_t *large = Unit(101, 1000, 1000, 127.5f);
    EXPECT_EQ(large->area_cell, -1);
    EXPECT_EQ(large->cell_box[2], 4096.0f) << "the world bounds";
    EXPECT_EQ(Query(1100, 1100, 1110, 1110), (std::vector<int>{101, 100})) << "the oversize list comes first";
}

TEST_F(SvWorld, OriginsOutsideTheBoundsUseTheEdgeCell) {
    const int w = SV_AreaGridWidth(), h = SV_AreaGridHeight();
    // Each axis is clamped by itself: x = -5000 gives column 0 and y = 9000 the last row, hence (h
    // - 1) * w. NaN goes to column 0 and infinity to the last one.
    struct {
        float x, y;
        int cell;
    } cases[] = {
        {-5000, 9000, (h - 1) * w},
        {1e30f, -1e30f, w - 1},
        {std::numeric_limits<float>::quiet_NaN(), 50, 0},
        {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(), w * h - 1},
    };
    int n = 200;
    for (const auto &c : cases) {
        const edict_t *e = Unit(n++, c.x, c.y);
        EXPECT_EQ(e->area_cell, c.cell) << c.x << " " << c.y;
    }
    EXPECT_EQ(Query(-5010, 8990, -4990, 9010), std::vector<int>{200}) << "still found far outside";
    // Edict 201 sits in the first row and 200 in the last, so 201 is found first. Clamping affects
    // just the cell; the overlap test still uses the real box.
    EXPECT_EQ(Query(-1e38f, -1e38f, 1e38f, 1e38f), (std::vector<int>{201, 200}))
        << "NaN and infinite boxes overlap no finite query";
}

TEST_F(SvWorld, TouchingBoxesCountAndQueriesReachNeighbourCells) {
    Unit(100, 500, 500);  // box 491..509
    EXPECT_EQ(Query(509, 509, 600, 600), std::vector<int>{100}) << "corner touch";
    EXPECT_TRUE(Query(509.01f, 400, 600, 600).empty());
    // Linked in cell 4 (512..640) by its origin, its box reaches back into cell 3.
    Unit(101, 515, 300, 100);
    EXPECT_EQ(Query(414, 300, 415, 301), std::vector<int>{101});
}

TEST_F(SvWorld, GridSizeFollowsTheBoundsAndClamps) {
    // The hook is replaced in the shared module table and has to be put back. The checks in
    // between are non-fatal, so a failing one cannot skip the restore.
    void (*saved)(float *) = ge->GetWorldBounds;
    ge->GetWorldBounds = TestBounds;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct {
        float bounds[4];
        int width, height;
    } cases[] = {
        {{0, 0, 100, 100}, 2, 2},
        {{-100000, 0, 100000, 300}, 1024, 4},
        {{0, 0, 1e30f, -1e30f}, 1024, 2},
        {{nan, 0, nan, 128}, 2, 2},
    };
    for (const auto &c : cases) {
        memcpy(g_bounds, c.bounds, sizeof(g_bounds));
        SV_ClearWorld();
        EXPECT_EQ(SV_AreaGridWidth(), c.width) << c.bounds[2];
        EXPECT_EQ(SV_AreaGridHeight(), c.height) << c.bounds[2];
        Unit(100, 50, 50);
        EXPECT_EQ(Query(0, 0, 60, 60), std::vector<int>{100});
    }
    ge->GetWorldBounds = saved;
}

TEST_F(SvWorld, ClearWorldUnlinksEveryEdict) {
    // One edict goes into a cell and one, with radius 500, onto the oversize list, so clearing has
    // to empty both.
    Unit(100, 10, 10);
    Unit(101, 10, 10, 500);
    ASSERT_EQ(Query(0, 0, 20, 20).size(), 2u);
    SV_ClearWorld();
    EXPECT_TRUE(Query(0, 0, 20, 20).empty());
    // The box has not changed since the first link, yet the edict must be linked again: the
    // shortcut for an unchanged box may apply only while it is in a list.
    SV_LinkEntity(SV_EdictNum(100));
    EXPECT_EQ(Query(0, 0, 20, 20), std::vector<int>{100}) << "linked again by the module";
    SV_EdictNum(100)->inuse = 0;
    SV_LinkEntity(SV_EdictNum(100));
    EXPECT_TRUE(Query(0, 0, 20, 20).empty()) << "an edict not in use is only unlinked";
}

TEST_F(SvWorld, UnchangedBoxKeepsItsPlaceInTheList) {
    Unit(100, 10, 10);
    Unit(101, 20, 20);
    SV_LinkEntity(SV_EdictNum(100));
    EXPECT_EQ(Query(0, 0, 30, 30), (std::vector<int>{100, 101})) << "no relink: still first";
    Unit(100, 11, 10);
    EXPECT_EQ(Query(0, 0, 30, 30), (std::vector<int>{101, 100})) << "moved: joined at the tail";
    SV_UnlinkEntity(SV_EdictNum(101));
    // A second unlink of the same edict must do nothing and leave the rest of the list intact.
    SV_UnlinkEntity(SV_EdictNum(101));
    EXPECT_EQ(Query(0, 0, 30, 30), std::vector<int>{100});
}

TEST_F(SvWorld, FullQueryPrintsMaxcountAndEnds) {
    for (int i = 0; i < 5; ++i)
        Unit(100 + i, 10 + i, 10);
    testing::internal::CaptureStdout();
    // Five units overlap the box but three fit, so the first three linked are returned and the
    // message appears once.
    const std::vector<int> got = Query(0, 0, 30, 30, 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SV_AreaEdicts: MAXCOUNT\n");
    EXPECT_EQ(got, (std::vector<int>{100, 101, 102}));
    testing::internal::CaptureStdout();
    EXPECT_EQ(Query(0, 0, 30, 30, 5).size(), 5u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "exactly max is no overflow";
}

}  // namespace
}  // namespace svtest
