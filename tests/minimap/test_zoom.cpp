// The zoom range with the map's overrides, the preference cvars, zooming by command, key and
// pinch with their checks, the default distance, the preference record sent with "begin", and
// the camera command's forms.
#include "minimap_fixture.h"

namespace {

using Zoom = MinimapTest;

TEST_F(Zoom, PolicyFollowsPreferencesAndTheMapsOverrides) {
    // Flag 0x100000 brings in extra[0] as the default, 0x200000 extra[1] as the maximum and
    // 0x400000 extra[2] as the minimum. The first two count from format 32, the minimum from
    // format 33.
    const struct {
        const char *name;
        uint32_t format, flags, extra[3];
        float default_pref, max_pref;
        camera_zoom_t expect;
    } cases[] = {
        {"no overrides", 0, 0, {}, 1650, 3000, {1250, 1650, 3000}},
        {"preferences clamped", 0, 0, {}, 800, 5000, {1250, 1250, 3000}},
        {"default above maximum", 0, 0, {}, 2800, 1300, {1250, 2800, 2800}},
        {"map minimum", 33, 0x400000, {0, 0, 2000}, 1650, 3000, {2000, 2000, 3000}},
        {"format 32 has no minimum", 32, 0x400000, {0, 0, 2000}, 1650, 3000, {1250, 1650, 3000}},
        {"map minimum below the range", 33, 0x400000, {0, 0, 1000}, 1650, 3000, {1250, 1650, 3000}},
        {"map minimum capped", 33, 0x400000, {0, 0, 9000}, 1650, 2000, {3000, 3000, 3000}},
        {"map default", 32, 0x100000, {2500, 0, 0}, 1650, 3000, {1250, 2500, 3000}},
        {"map maximum", 32, 0x200000, {2500, 1500, 0}, 1650, 3000, {1250, 1500, 1500}},
        {"flags before format 32", 31, 0x700000, {2500, 1500, 2000}, 1650, 3000, {1250, 1650, 3000}},
        {"all three", 33, 0x700000, {2600, 2800, 1900}, 1650, 3000, {1900, 2600, 2800}},
    };
    // Conflicts are settled differently by source. Preferences of 2800 and 1300 raise the maximum
    // to 2800, but a map maximum of 1500 pulls the preferred 1650 down to 1500. A map minimum of
    // 9000 is cut to 3000 and then lifts both other values to it, even over a preferred maximum of
    // 2000.
    for (const auto &c : cases) {
        world.info.format_version = c.format;
        world.info.flags = c.flags;
        memcpy(world.info.extra, c.extra, sizeof(c.extra));
        const camera_zoom_t z = VR_CameraZoomPolicy(c.default_pref, c.max_pref);
        EXPECT_EQ(z.min, c.expect.min) << c.name;
        EXPECT_EQ(z.default_, c.expect.default_) << c.name;
        EXPECT_EQ(z.max, c.expect.max) << c.name;
    }
}

TEST_F(Zoom, PreferenceCvarsFallBackWhenUnusable) {
    const struct {
        const char *value;
        float expect;
    } cases[] = {{"2100", 2100}, {"nan", 1650}, {"-1", 1650}, {"inf", 1650}};
    // Both cvars get the same text, yet each has its own fallback, 1650 and 3000. The call still
    // succeeds on unusable text, so callers get usable numbers.
    for (const auto &c : cases) {
        Cvar_Set("vth_camera_default_distance", c.value);
        Cvar_Set("vth_camera_max_distance", c.value);
        float d = 0, m = 0;
        ASSERT_TRUE(CL_GameCameraPreferences(&d, &m));
        EXPECT_EQ(d, c.expect) << c.value;
        // An expected 1650 marks the fallback rows, where the maximum must be 3000 instead.
        EXPECT_EQ(m, c.expect == 1650 ? 3000 : c.expect) << c.value;
    }
    // The last row left "inf" in both cvars. Plain values are put back before the default camera
    // is read, and for whatever runs later.
    Cvar_Set("vth_camera_default_distance", "1650");
    Cvar_Set("vth_camera_max_distance", "3000");
    float d = 0;
    // A missing output pointer makes the call fail instead of being written through.
    EXPECT_FALSE(CL_GameCameraPreferences(&d, nullptr));
    EXPECT_FALSE(CL_GameCameraZoomPolicy(nullptr, 1650, 3000));
    float camera[CAMERA_DEFAULT_VALUES];
    ASSERT_TRUE(CL_GameDefaultCamera(camera));
    const float expect[CAMERA_DEFAULT_VALUES] = {0, 0, 0, 1650, 326, 0, 50, 100, 5000, 0};
    // The comparison is by bytes, so each value must match exactly, with no tolerance, and a
    // negative zero would count as different.
    EXPECT_EQ(0, memcmp(camera, expect, sizeof(expect)));
    EXPECT_EQ(CL_GameCanvasPolicy(), 2);
}

TEST_F(Zoom, CommandsClampAndHonourThePointer) {
    cl.refdef.view.distance = 1300;
    cl.refdef.view.angles[0] = 40;
    // A positive amount zooms in. From 1300 this step would pass the lower end of the range, so
    // 1250 is sent, together with the present angle of 40.
    Cmd_ExecuteString("zoom 100");
    const auto views = SentInputs(INPUT_VIEW);
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].values[0], 40);
    EXPECT_EQ(views[0].values[3], 1250);
    EXPECT_EQ(cl.view_override.pending, 1);

    Clear();
    cl.refdef.view.distance = 2000;
    Cvar_Set("zoom_speed", "50");
    minimap_test::FrameEverywhere() = true;
    // The amount is multiplied by zoom_speed, so -4 would add 200. Over a layout frame zoom does
    // nothing, while zoomkey ignores where the pointer is.
    Cmd_ExecuteString("zoom -4");
    EXPECT_TRUE(Distances().empty()) << "zoom over a layout frame";
    Cmd_ExecuteString("zoomkey -4");
    Cmd_ExecuteString("zoomkey");
    // 2000 + 4 * 50 = 2200, then zoomkey without an argument takes one step of 50 off. The second
    // command counts from the 2200 just asked for, not from the 2000 set above.
    EXPECT_EQ(Distances(), (std::vector<float>{2200, 2150}));

    Clear();
    // With the console taking the keys, neither the key zoom nor the return to the default may
    // send anything. The same zoomdefault works once the game has them again.
    cls.key_dest = key_console;
    Cmd_ExecuteString("zoomkey 1");
    Cmd_ExecuteString("zoomdefault");
    EXPECT_TRUE(Distances().empty()) << "gameplay input not ready";
    cls.key_dest = key_game;
    Cmd_ExecuteString("zoomdefault");
    EXPECT_EQ(Distances(), (std::vector<float>{1650}));
}

TEST_F(Zoom, PinchRaisesTheFactorToTheSensitivity) {
    const struct {
        const char *sensitivity;
        float factor, from;
        float expect;  // 0: nothing sent
    } cases[] = {
        {"0.3", 0.5f, 2000, 2000 * std::pow(0.5f, 0.3f)},
        {"10", 0.5f, 24000, 1500},  // the exponent stops at 4
        {"0.3", 1.00005f, 2000, 0},
        {"0", 0.5f, 2000, 0},
        {"-1", 0.5f, 2000, 0},
        {"nan", 0.5f, 2000, 0},
        {"0.3", -2, 2000, 0},
        {"0.3", INFINITY, 2000, 0},
    };
    // The new distance is the old one times the factor raised to the sensitivity: 2000 * 0.5^0.3
    // is about 1625. For a sensitivity of 10 the exponent is held at 4, so 24000 / 16 = 1500. An
    // exponent of 10 would give about 23 and end at the range's minimum, which is why the start is
    // so far out.
    for (const auto &c : cases) {
        Clear();
        Cvar_Set("cl_touch_pinch_sensitivity", c.sensitivity);
        cl.refdef.view.distance = c.from;
        pinch_motion = {1, c.factor};
        CL_FlushPinch(c.factor);
        // The pending mark is cleared even when nothing is sent, so a refused pinch is not tried
        // again on a later flush.
        EXPECT_EQ(pinch_motion.pending, 0) << c.sensitivity;
        const auto d = Distances();
        // A factor of 1.00005 would move the camera by about 0.03, too little to send. The other
        // silent rows have a sensitivity or factor that gives no usable distance.
        if (c.expect == 0) {
            EXPECT_TRUE(d.empty()) << c.sensitivity << " " << c.factor;
        } else {
            ASSERT_EQ(d.size(), 1u) << c.sensitivity;
            EXPECT_NEAR(d[0], c.expect, 0.01f) << c.sensitivity;
        }
    }
}

TEST_F(Zoom, CameraCommandForms) {
    const struct {
        const char *line;
        const char *edge;     // cl_camera_edge_scroll afterwards
        const char *printed;  // standard error
        const char *sent;     // string command, or null
    } cases[] = {
        {"camera edge 1", "1", "", nullptr},
        {"camera edge 0", "0", "", nullptr},
        {"camera edge 2", "0", "usage: camera edge <0|1>\n", nullptr},
        {"camera edge", "0", "usage: camera edge <0|1>\n", nullptr},
        {"camera", "0", "usage: camera <move <x> <y>|edge <0|1>|selected>\n", nullptr},
        {"camera move 10", "0", "usage: camera <move <x> <y>|edge <0|1>|selected>\n", nullptr},
        {"camera move 10 20", "0", "", "camera move 10 20"},
        {"camera selected", "0", "", "camera selected"},
    };
    // The rows depend on their order: the edge setting carries over from one to the next. The
    // refused "camera edge 2" must leave the 0 set by the row before it.
    for (const auto &c : cases) {
        Clear();
        testing::internal::CaptureStderr();
        Cmd_ExecuteString(c.line);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed) << c.line;
        EXPECT_STREQ(Cvar_String("cl_camera_edge_scroll", ""), c.edge) << c.line;
        // Move and selected are passed on to the server word for word. The edge forms and the
        // refused lines send nothing.
        EXPECT_EQ(SentCommands(), c.sent ? std::vector<std::string>{c.sent} : std::vector<std::string>{}) << c.line;
    }
}

TEST_F(Zoom, PreferencesGoOutBeforeBegin) {
    Cvar_Set("vth_camera_default_distance", "2000");
    testing::internal::CaptureStderr();
    CL_SendBegin();
    testing::internal::GetCapturedStderr();
    // The cvar is put back before the first assertion, since a failing ASSERT leaves the test at
    // once and would hand 2000 to later tests.
    Cvar_Set("vth_camera_default_distance", "1650");
    const auto sent = DecodeReliable();
    // Exactly two messages, in this order: the server has the preferences by the time it reads
    // "begin".
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_TRUE(sent[0].is_input);
    EXPECT_EQ(sent[0].input.kind, INPUT_CAMERA_PREFS);
    EXPECT_EQ(sent[0].input.values[0], 2000);
    EXPECT_EQ(sent[0].input.values[1], 3000);
    EXPECT_EQ(sent[1].text, "begin");
}

}  // namespace
