// Build placement: the pathing test over its unbuildable (U) and required (R) masks and cell bits,
// water above ground, the blocker distance of the cursor test, and the terrain mask's bit.
#include <cmath>

#include "client/cl_view.h"
#include "common/cmodel.h"
#include "select_fixture.h"

namespace {

class BuildPlacement : public SelectTest {
protected:
    // cl and world outlive each test, so what the tests put there is taken out before the base
    // fixture's own clean-up. Deleting a null cursor is harmless, which covers the tests that set
    // none.
    void TearDown() override {
        delete cl.cursor_entity;
        cl.cursor_entity = nullptr;
        cl.num_active_entities = 0;
        // The mask may still point at a test's local cell array, which no longer exists by now.
        cl.terrain_mask = {};
        world.heightmap.reset();
        SelectTest::TearDown();
    }
};

TEST_F(BuildPlacement, PathingTestOverTheMasksAndCellBits) {
    struct row_t {
        uint32_t cell, u, r;
        bool blocked;
        const char *why;
    };
    const float dry[3] = {0, 0, 0};
    // Bit 0x80 in a mask is a rule and not a cell bit: no cell here has 0x80, yet R 0x80 is met by
    // 0x42. It takes 0x02 and 0x40 together, so either alone is blocked.
    const row_t rows[] = {
        {0x00, 0x00, 0x00, false, "nothing asked"},
        {0x10, 0x10, 0x00, true, "a forbidden bit"},
        {0x01, 0x01, 0x00, false, "bit 0x01 is never forbidden by itself"},
        {0x08, 0x09, 0x00, true, "0x08 forbidden on dry land"},
        {0x0A, 0x00, 0x02, false, "required bit present"},
        {0x08, 0x00, 0x02, true, "required bit missing"},
        {0x02, 0x80, 0x00, false, "U 0x80, cell 0x02, nothing missing"},
        {0x42, 0x80, 0x00, true, "U 0x80, cell 0x02 with 0x40"},
        {0x02, 0x80, 0x80, true, "U 0x80, R 0x80"},
        {0x00, 0x80, 0x00, false, "U 0x80, cell without 0x02, nothing missing"},
        {0x00, 0x80, 0x04, true, "U 0x80, cell without 0x02, missing"},
        {0x42, 0x00, 0x80, false, "R 0x80 with 0x02 and 0x40"},
        {0x02, 0x00, 0x80, true, "R 0x80 without 0x40"},
        {0x40, 0x00, 0x80, true, "R 0x80 without 0x02"},
    };
    for (const row_t &r : rows)
        EXPECT_EQ(CL_GameBuildPathingBlocked(dry, r.cell, r.u, r.r), r.blocked) << r.why;

    // Water above the ground frees the 0x08 cell when U asks for bit 0x01.
    auto map = std::make_unique<cm_heightmap_t>();
    map->width = map->height = 2;
    map->vertices.assign(4, cm_vertex_t{});
    for (cm_vertex_t &v : map->vertices) {
        v.height = 0x2000;
        v.water = 0x3000;
    }
    world.heightmap = std::move(map);
    const float wet[3] = {10, 10, 0};
    // Height and water are stored as raw numbers, so the premise is checked on the converted
    // heights the code works with. Were the water not higher, the next check would test dry land.
    ASSERT_GT(CM_GetWaterHeightAtPoint(10, 10), CM_GetHeightAtPoint(10, 10));
    // U 0x09 is 0x08 with 0x01, so the water exception applies. The same cell and mask were
    // blocked on dry land in the table.
    EXPECT_FALSE(CL_GameBuildPathingBlocked(wet, 0x08, 0x09, 0));
    EXPECT_TRUE(CL_GameBuildPathingBlocked(wet, 0x08, 0x08, 0)) << "without 0x01 in U the water does not count";
    EXPECT_TRUE(CL_GameBuildPathingBlocked(wet, 0x0C, 0x0D, 0)) << "0x04 keeps 0x08 forbidden";
}

TEST_F(BuildPlacement, CursorIsBlockedWithin512UnitsOfABlocker) {
    // The test allocates the cursor and TearDown deletes it, so it is freed even if an expectation
    // fails.
    cl.cursor_entity = new entity_state_t{};
    cl.cursor_entity->flags = 0x4000;
    Living(40, 1, 0, 0);
    cl.entities[40].current.flags = 0x2000;
    cl.entities[40].serverframe = cl.frame.serverframe;
    cl.active_entities[0] = 40;
    cl.num_active_entities = 1;
    const float inside[3] = {static_cast<float>(std::sqrt(262143.0)), 0, 0};  // squared: 262143
    const float edge[3] = {512, 0, 0};
    // The limit squared is 512 * 512 = 262144. This makes sure that float rounding did not lift
    // the inside point onto it. The edge point lies exactly on the limit and is free, so the
    // comparison is strict.
    EXPECT_EQ(inside[0] * inside[0], 262143.0f);
    EXPECT_TRUE(CL_GameBuildCursorBlocked(inside));
    EXPECT_FALSE(CL_GameBuildCursorBlocked(edge));
    cl.entities[40].current.flags |= 0x80;
    EXPECT_FALSE(CL_GameBuildCursorBlocked(inside)) << "a hidden blocker does not count";
    // Makes the blocker visible again, so the last check differs from the first in the cursor's
    // flag alone.
    cl.entities[40].current.flags = 0x2000;
    cl.cursor_entity->flags = 0;
    EXPECT_FALSE(CL_GameBuildCursorBlocked(inside)) << "the cursor does not ask for room";
}

TEST_F(BuildPlacement, TerrainMaskSetsOrClearsItsBit) {
    uint8_t cells[6] = {0, 1, 0, 0, 0, 1};  // 3 x 2
    // Three columns and two rows of 32 units from (100, 200), covering x 100 to 196 and y 200 to
    // 264.
    cl.terrain_mask = {3, 2, 100, 200, 32, cells, 1};
    uint32_t flags = 0x01;
    const float on[3] = {100 + 32 * 1.5f, 210, 0}, last[3] = {100 + 96, 200 + 64, 0}, off[3] = {99, 210, 0};
    // x is 148, so the column is 48 / 32 = 1 and the row 0. Cell 1 is set, and 0x20 joins the 0x01
    // already there.
    CL_GameModifyBuildPathing(on, &flags);
    EXPECT_EQ(flags, 0x21u);
    // 96 / 32 = 3 and 64 / 32 = 2 lie one past the grid. Clamped to column 2 and row 1 they give
    // index 1 * 3 + 2 = 5, which is set.
    CL_GameModifyBuildPathing(last, &flags);  // the far edge is clamped into the grid
    EXPECT_EQ(flags, 0x21u);
    CL_GameModifyBuildPathing(off, &flags);
    EXPECT_EQ(flags, 0x01u);
    // The bit starts out set, so the result shows that an empty mask clears it.
    flags = 0x20;
    cl.terrain_mask = {};
    CL_GameModifyBuildPathing(on, &flags);
    EXPECT_EQ(flags, 0u);
}

}  // namespace
