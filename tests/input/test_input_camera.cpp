// Camera moves from input: edge and key scrolling with its step cap and the camera's yaw, the
// clamp to the terrain, mouse-look's view record and pitch limits, the short-look command, and
// dragging the ground under the pointer.
#include <cmath>

#include "common/cmodel.h"
#include "input_fixture.h"

namespace {

uint64_t Window800x600() { return 800u | (uint64_t{600} << 32); }
uint32_t picked;
bool Pick(const refdef_t *, int, int, uint32_t *entity) {
    *entity = picked;
    return picked != 0;
}
// The ground under pixel (x, y) is (x, y, 0): a drag by (dx, dy) moves the camera by (-dx, -dy).
bool TraceFlat(const refdef_t *, int x, int y, float out[3]) {
    out[0] = static_cast<float>(x);
    out[1] = static_cast<float>(y);
    out[2] = 0;
    return true;
}
bool OverFrame(float, float) { return true; }

class InputCamera : public InputTest {
protected:
    void SetUp() override {
        InputTest::SetUp();
        re.R_GetWindowSize = Window800x600;
        re.R_PointOnTerrain = nullptr;
        re.R_PickEntity = Pick;
        re.R_TraceGround = TraceFlat;
        picked = 0;
        cl.refdef.view.distance = 1650;
    }
    void TearDown() override {
        world.heightmap.reset();
        Cvar_Set("cl_camera_edge_margin", "6");
        Cvar_Set("cl_camera_far_edge_margin", "2");
        Cvar_Set("cl_camera_min_pitch", "-85");
        Cvar_Set("cl_camera_max_pitch", "85");
        InputTest::TearDown();
    }
    static std::vector<std::pair<float, float>> Cameras() {
        std::vector<std::pair<float, float>> out;
        for (const client_input_t &c : SentInputs(INPUT_CAMERA))
            out.emplace_back(c.values[0], c.values[1]);
        return out;
    }
    // Scroll steps of the given lengths, after the first step that only starts the clock.
    static void Steps(std::initializer_list<uint32_t> ms) {
        Pass({});
        Clear();
        for (uint32_t step : ms) {
            TestTicks() += step;
            Pass({});
        }
    }
    using points_t = std::vector<std::pair<float, float>>;
};

TEST_F(InputCamera, EdgeScrollMovesAtMouseSpeedCappedPerStep) {
    Cvar_Set("cl_camera_edge_scroll", "1");
    Pass({Motion(797, 300)});  // w - 3: within the far margin, which takes the larger left margin
    Steps({100, 100, 500});
    EXPECT_EQ(Cameras(), (points_t{{140, 0}, {280, 0}, {420, 0}}));
    EXPECT_EQ(cl.camera_override.scrolled, 1);
    Pass({Motion(400, 3)});  // top edge: +y
    Steps({100});
    EXPECT_EQ(Cameras(), (points_t{{420, 140}}));
    Pass({Motion(400, 300)});
    Steps({100});
    EXPECT_TRUE(Cameras().empty());
    EXPECT_EQ(cl.camera_override.scrolled, 0);
}

TEST_F(InputCamera, KeyScrollFollowsTheYawAndItsSpeed) {
    Cmd_ExecuteString("+camwest");
    Steps({100});
    EXPECT_TRUE(Cameras().empty()) << "speed 0 keeps the keys still";
    Cvar_Set("cl_camera_scroll_speed", "500");
    cl.refdef.view.angles[2] = 90;
    Steps({100});
    ASSERT_EQ(Cameras().size(), 1u);
    EXPECT_NEAR(Cameras()[0].first, 0, 1e-3);
    EXPECT_NEAR(Cameras()[0].second, -50, 1e-3);  // west turned a quarter: -y
    Cmd_ExecuteString("-camwest");
    Steps({100});
    EXPECT_TRUE(Cameras().empty());
}

TEST_F(InputCamera, TargetsAreClampedToTheTerrain) {
    auto map = std::make_unique<cm_heightmap_t>();
    map->origin_x = -256;
    map->origin_y = 100;
    map->width = 5;   // x in [-256, 256]
    map->height = 2;  // y in [100, 228]
    world.heightmap = std::move(map);
    CL_SetCameraPosition(1000, -1000);
    CL_SetCameraPosition(-300, 150);
    EXPECT_EQ(Cameras(), (points_t{{256, 100}, {-256, 150}}));
    EXPECT_EQ(cl.refdef.view.origin[0], -256);
    EXPECT_EQ(cl.refdef.previous_view.origin[1], 150);
    EXPECT_EQ(cl.camera_override.pending, 1);
    world.heightmap->width = 1;  // no extent on x: left as asked
    CL_SetCameraPosition(5000, 5000);
    EXPECT_EQ(Cameras().back(), std::make_pair(5000.0f, 228.0f));
}

TEST_F(InputCamera, MouseLookTurnsTheViewWithinThePitchLimits) {
    Cmd_ExecuteString("+look");
    ASSERT_EQ(input.look, 1);
    Pass({Motion(400, 300, 10, 0)});
    auto views = SentInputs(INPUT_VIEW);
    ASSERT_EQ(views.size(), 1u);
    EXPECT_NEAR(views[0].values[2], -1.8f, 1e-5);
    EXPECT_EQ(views[0].values[3], 1650);
    EXPECT_NEAR(cl.refdef.view.angles[2], -1.8f, 1e-5);
    Clear();
    Pass({Motion(400, 300, 0, 1000)});
    views = SentInputs(INPUT_VIEW);
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].values[0], 85);
    Cvar_Set("cl_camera_min_pitch", "-10");
    Clear();
    Pass({Motion(400, 300, 0, -5000)});
    EXPECT_EQ(SentInputs(INPUT_VIEW).at(0).values[0], -10);
    Cmd_ExecuteString("-look");
    EXPECT_EQ(input.look, 0);
}

TEST_F(InputCamera, AShortLookSendsTheLookCommandForThePickedEntity) {
    Cvar_Set("cl_look_command", "inspect");
    picked = 5;
    Cmd_ExecuteString("+look");
    Pass({Motion(400, 300, 6, 8)});  // 10 pixels: still a click
    Cmd_ExecuteString("-look");
    EXPECT_EQ(SentCommands(), std::vector<std::string>{"inspect 5"});
    Clear();
    Cmd_ExecuteString("+look");
    Pass({Motion(400, 300, 8, 7)});
    Cmd_ExecuteString("-look");
    EXPECT_TRUE(SentCommands().empty()) << "moved past the threshold";
    picked = 0;
    cl.selection[0] = 12;
    cl.selection_count = 1;
    Cmd_ExecuteString("+look");
    Cmd_ExecuteString("-look");
    EXPECT_EQ(SentCommands(), std::vector<std::string>{"inspect 12"});
    cl.selection_count = 0;
    Clear();
    const cl_input_hooks_t over{nullptr, nullptr, OverFrame, nullptr, nullptr};
    CL_SetInputHooks(&over);
    Cmd_ExecuteString("+look");
    EXPECT_EQ(input.look, 0) << "no look over the interface";
}

TEST_F(InputCamera, PanKeepsTheGrabbedGroundUnderThePointer) {
    cl.refdef.view.origin[0] = 1000;
    cl.refdef.view.origin[1] = 2000;
    Pass({Motion(100, 100)});
    Cmd_ExecuteString("+pan");
    ASSERT_TRUE(CL_MouseCaptured());
    Clear();
    Pass({Motion(110, 90), Motion(130, 95)});  // applied once, at the end of the pass
    EXPECT_EQ(Cameras(), (points_t{{970, 2005}}));
    Cmd_ExecuteString("-pan");
    EXPECT_FALSE(CL_MouseCaptured());
    Clear();
    Pass({Motion(200, 200)});
    EXPECT_TRUE(Cameras().empty());
}

}  // namespace
