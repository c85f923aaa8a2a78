// The view: interpolation helpers, the flag table, entity records and their index ranges, the
// second model, the build cursor's snapping and grid, scene configstrings, pause, the camera.
#include "view_fixture.h"

#include <cmath>

#include "common/cmodel.h"
#include "modules/quade/matrix4.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;

// The angles are radians. The end angle is first brought to 0 or above, then the start is moved by
// a full turn if that brings it nearer, so the result can lie outside 0 to 2 pi before the wrap.
// Callers must not compare results with the raw input angles.
TEST(ViewMath, LerpRotationTakesTheShortWayAcrossPi) {
    const struct {
        float a, b, t, expected;
    } cases[] = {
        {0, 1, 0.5f, 0.5f},
        {3.0f, -3.0f, 0.5f, kPi},                    // b below 0 gets 2 pi added: 3 -> 3.283, midway pi
        {-3.0f, 3.0f, 0.5f, kPi},                    // a + 2 pi (3.283) is nearest to 3
        {0.1f, -0.1f, 1, 2 * kPi - 0.1f},            // ends at b + 2 pi
        {2 * kPi - 0.1f, 0.1f, 0.5f, 0},             // a - 2 pi is nearest
        {1, 1, 0.7f, 1},
    };
    for (const auto &c : cases)
        EXPECT_NEAR(LerpRotation(c.a, c.b, c.t), c.expected, 1e-4f) << c.a << " -> " << c.b;
}

// The difference is wrapped to the short way, but the result is not. From 350 to 10 the difference
// -340 becomes +20, so halfway is 360 and not 0; from 10 to 350 it becomes -20, which gives 0. A
// difference of 810 loses two full turns and leaves 90.
TEST(ViewMath, GameLerpDegreesWrapsTheDifference) {
    EXPECT_FLOAT_EQ(CL_GameLerpDegrees(350, 10, 0.5f), 360);
    EXPECT_FLOAT_EQ(CL_GameLerpDegrees(10, 350, 0.5f), 0);
    EXPECT_FLOAT_EQ(CL_GameLerpDegrees(0, 90, 0.5f), 45);
    EXPECT_FLOAT_EQ(CL_GameLerpDegrees(0, 720 + 90, 1), 90);
}

TEST(ViewMath, MatricesInvertAndSlerpStaysOnTheArc) {
    float q[4], m[16], inv[16], product[16];
    const float angles[3] = {-34, 10, 75};
    Quaternion_fromEulerOrder5(q, angles);
    Matrix4_fromQuaternion(m, q);
    // Elements 12 to 14 hold the translation, so the inverse has to undo a move as well as a
    // rotation.
    m[12] = 5, m[13] = -7, m[14] = 3;
    ASSERT_TRUE(Matrix4_inverse(inv, m));
    Matrix4_multiply(product, m, inv);
    // In a 4 by 4 matrix stored flat, the indexes divisible by 5 (0, 5, 10, 15) are the diagonal,
    // so this compares the product with the identity.
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(product[i], i % 5 == 0 ? 1 : 0, 1e-5f) << i;
    // An all-zero matrix has no inverse; the function reports this by returning false, so callers
    // have to check the result.
    const float zero[16] = {};
    EXPECT_FALSE(Matrix4_inverse(inv, zero));

    // Order 5: x first, then y, then z about the fixed axes. 90 degrees about z turns +x into +y.
    const float yaw[3] = {0, 0, 90};
    Quaternion_fromEulerOrder5(q, yaw);
    Matrix4_fromQuaternion(m, q);
    const float x[3] = {1, 0, 0};
    float out[4];
    Matrix4_transform(out, m, x, 0);
    EXPECT_NEAR(out[0], 0, 1e-6f);
    EXPECT_NEAR(out[1], 1, 1e-6f);
    const float pitch_then_yaw[3] = {90, 0, 90};  // +y goes to +z by x, and stays there under z
    Quaternion_fromEulerOrder5(q, pitch_then_yaw);
    Matrix4_fromQuaternion(m, q);
    const float y[3] = {0, 1, 0};
    Matrix4_transform(out, m, y, 0);
    EXPECT_NEAR(out[2], 1, 1e-6f);

    // The half angles are 5 and 175 degrees, so the dot product of the two quaternions is
    // negative. Slerp has to flip one of them; without that, the midpoint would be a turn of 180
    // degrees about z instead of none.
    float a[4], b[4], mid[4];
    const float from[3] = {0, 0, 10}, to[3] = {0, 0, 350};  // 20 degrees apart the short way
    Quaternion_fromEulerOrder5(a, from);
    Quaternion_fromEulerOrder5(b, to);
    Quaternion_slerp(mid, a, b, 0.5f);
    const float expect[3] = {0, 0, 0};
    float e[4];
    Quaternion_fromEulerOrder5(e, expect);
    // A quaternion and its negative are the same rotation, so the absolute value of the dot
    // product is compared with 1.
    EXPECT_NEAR(std::fabs(mid[0] * e[0] + mid[1] * e[1] + mid[2] * e[2] + mid[3] * e[3]), 1, 1e-5f);
}

// The renderfx byte passes through unchanged, and each mapped entity flag is ORed in as its own
// renderer bit. For example, flags 0x3 with renderfx 0x80 give 0x200 | 0x400 | 0x80 = 0x680. The
// bits are not shifted by a fixed amount, so the table has to be checked entry by entry.
TEST(ViewMath, RendererFlagTable) {
    const struct {
        int32_t flags;
        uint8_t renderfx;
        uint32_t expected;
    } cases[] = {
        {0, 0x5A, 0x5A},
        {0x1, 0, 0x200},         {0x2, 0, 0x400},         {0x4, 0, 0x1000},       {0x10, 0, 0x20000},
        {0x20, 0, 0x40000},      {0x40, 0, 0x2000},       {0x80, 0, 0x80000},     {0x200, 0, 0x100000},
        {0x400, 0, 0x200000},    {0x800, 0, 0x400000},    {0x1000, 0, 0x800000},  {0x10000, 0, 0x1000000},
        {0x20000, 0, 0x2000000}, {0x40000, 0, 0x4000000}, {0x80000, 0, 0x10000000},
        {0x100000, 0, 0x20000000},
        {0x180000, 0, 0x30000000},
        {0x8 | 0x100 | 0x2000, 0, 0},  // unmapped bits give nothing
        {0x3, 0x80, 0x680},
    };
    for (const auto &c : cases)
        EXPECT_EQ(V_RendererFlags(c.flags, c.renderfx), c.expected) << std::hex << c.flags;
}

// Snapping floors to the grid and then adds 32 on each axis whose size has bit 2 set. At -70 with
// height 2, the floor gives -128 and the offset makes it -96; rounding toward zero would give -64
// and then -32.
TEST(ViewMath, BuildPointSnapping) {
    const struct {
        int width, height;
        float x, y, ex, ey;
    } cases[] = {
        {4, 4, 100, 150, 64, 128},   // 64-unit grid, no offset
        {3, 1, 100, 150, 96, 128},   // width & 2: +32 on x only
        {2, 2, -10, -70, -32, -96},  // +32 on both, the floor below zero
        {0, 4, 100, 150, 96, 128},   // a zero side: the 32-unit grid
        {4, 0, -1, 31, -32, 0},
    };
    for (const auto &c : cases) {
        const float ground[3] = {c.x, c.y, 0};
        float out[2];
        V_SnapBuildPoint(ground, c.width, c.height, out);
        // Exact comparison is fine here, because multiples of 32 in this range have no rounding
        // error as floats.
        EXPECT_EQ(out[0], c.ex) << c.width << "x" << c.height;
        EXPECT_EQ(out[1], c.ey) << c.width << "x" << c.height;
    }
}

// The field names cross over: the state's effect slot fills model2 of the entity's own record,
// while the state's model2 slot produces a separate record placed right after it. That second
// record keeps the splat, shadow and label but drops the number, skin, name, frame and stat.
TEST_F(ViewTest, EntityRecordCarriesItsStateAndSecondModelFollows) {
    cl.model_draw[1] = 101;
    cl.model_draw[2] = 102;
    cl.model_draw[3] = 103;
    cl.image_draw[4] = 204;
    cl.image_draw[5] = 205;
    cl.image_draw[6] = 206;
    // Name 10: the second cell of the second name configstring.
    memset(cl.configstrings[CS_NAMES + 1], 'x', 64);
    // Names count from 1, with eight 32-byte cells to a string: (10 - 1) / 8 is string 1, and the
    // remainder 1 is the cell at byte 32. The first cell is filled with x and has no NUL, so a
    // read from the wrong offset would show up.
    memcpy(cl.configstrings[CS_NAMES + 1] + 32, "Footman", 8);
    entity_state_t &s = Spawn(7, 1);
    s.effect = 2;
    s.model2 = 3;
    s.image = 4;
    s.name = 10;
    s.origin[0] = 100, s.origin[2] = 40;
    s.angle = 1.5f;
    s.radius = 20;
    s.renderfx = 0x80;
    s.flags = 0x200000 | 0x400 | 0x1;
    s.hover_value = 3;
    // The colour field starts at bit 3 and is stored one higher than the index, so 3 gives index
    // 2.
    s.effect_flags = 3 << 3;  // colour index 2
    s.player = 5;
    s.stats[1] = 9;
    // The high 16 bits are the splat size and the low 16 bits the image slot, so this is size 64
    // with image 5, drawn as handle 205.
    s.splat = (64 << 16) | 5;
    s.shadow = 6;
    // Each byte, lowest first, is one side of the rectangle in steps of 4 units: byte 1 becomes 4
    // and byte 4 becomes 16.
    s.shadow_rect = 0x04030201;
    s.frame = 12;
    Settle(7);
    const uint32_t value = 0xA1B2C3D4;
    memcpy(cl.entities[7].value, &value, 4);
    cl.entities[7].value_present = 1;
    V_RenderView();

    ASSERT_EQ(view_state.num_entities, 2u);
    const refentity_t &e = view_state.entities[0];
    EXPECT_EQ(e.number, 7u);
    EXPECT_EQ(e.model, 101u);
    EXPECT_EQ(e.model2, 102u);
    EXPECT_EQ(e.skin, 204u);
    EXPECT_STREQ(e.name, "Footman");
    EXPECT_EQ(e.label, 2);
    EXPECT_EQ(e.colour_index, 2);
    EXPECT_EQ(e.player, 5u);
    EXPECT_EQ(e.stat, 9);
    EXPECT_EQ(e.value, value);
    EXPECT_EQ(e.splat, 205u);
    EXPECT_EQ(e.splat_size, 64u);
    EXPECT_EQ(e.shadow, 206u);
    EXPECT_EQ(e.shadow_rect[0], 4);
    EXPECT_EQ(e.shadow_rect[3], 16);
    // 0x80 comes from renderfx, 0x200 from flag 0x1 and 0x200000 from flag 0x400. The entity's own
    // 0x200000 bit adds nothing here, although it has the same value as a renderer bit.
    EXPECT_EQ(e.flags, 0x80u | 0x200u | 0x200000u);
    EXPECT_FLOAT_EQ(e.angles[1], 1.5f);
    EXPECT_EQ(e.frame, 12u);

    const refentity_t &second = view_state.entities[1];
    EXPECT_EQ(second.model, 103u);
    EXPECT_EQ(second.number, 0u);
    EXPECT_EQ(second.skin, 0u);
    EXPECT_STREQ(second.name, "");
    EXPECT_EQ(second.frame, 0u);
    EXPECT_EQ(second.stat, 0);
    EXPECT_EQ(second.flags, 0x80u | 0x200u | 0x40u) << "0x200000 cleared, 0x40 set";
    // With renderfx 0x80 the second model is raised by 2.5 times the radius: 40 + 50 = 90.
    EXPECT_FLOAT_EQ(second.origin[2], 40 + 2.5f * 20);
    EXPECT_EQ(second.splat, 205u) << "splat, shadow and label stay";
    EXPECT_EQ(second.label, 2);

    // Without renderfx 0x80 the second model stays at the entity's height.
    cl.entities[7].current.renderfx = 0;
    Settle(7);
    cl.time += 50;
    V_RenderView();
    EXPECT_FLOAT_EQ(view_state.entities[1].origin[2], 40);
}

// Every slot gets a nonzero handle first, so a 0 in the record can only come from rejecting the
// index. The indexes tried are negative, just past the end, or far beyond it; the entity is still
// drawn in each case, only without that resource.
TEST_F(ViewTest, IndexesOutsideTheirPoolsAreNone) {
    for (int i = 0; i < MAX_MODELS; ++i)
        cl.model_draw[i] = 1000 + i;
    for (int i = 0; i < MAX_IMAGES; ++i)
        cl.image_draw[i] = 5000 + i;
    memset(cl.configstrings[CS_NAMES + 55], 'n', MAX_QPATH_CS);  // name 448's cell, with no NUL
    entity_state_t &s = Spawn(3, -3);
    s.image = 3000;
    // One past the last name, since 56 strings of eight cells hold names 1 to 448.
    s.name = 449;
    s.effect = -1;
    s.model2 = -2;
    s.splat = 0x7FFF;
    s.shadow = 2048;
    Settle(3);
    entity_state_t &t = Spawn(4, 512);
    t.name = 448;  // the last cell: 31 characters at most
    Settle(4);
    V_RenderView();
    // Two spawned entities give two records: the negative model2 must not add a second model.
    ASSERT_EQ(view_state.num_entities, 2u);
    const refentity_t *e = Find(3);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->model, 0u);
    EXPECT_EQ(e->model2, 0u);
    EXPECT_EQ(e->skin, 0u);
    EXPECT_EQ(e->splat, 0u);
    EXPECT_EQ(e->shadow, 0u);
    EXPECT_STREQ(e->name, "");
    EXPECT_EQ(e->label, -1);
    const refentity_t *f = Find(4);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->model, 0u);
    // The cell has no NUL, so the copy has to stop at 31 characters and terminate the text itself.
    EXPECT_EQ(std::string(f->name), std::string(31, 'n'));
}

TEST_F(ViewTest, InterpolatesBetweenThePreviousAndCurrentState) {
    entity_state_t &s = Spawn(9);
    cl.entities[9].previous.origin[0] = 0;
    cl.entities[9].previous.scale = 0;
    s.origin[0] = 100;
    s.scale = 0;
    cl.time = 1050;  // half a game frame after the frame's time
    V_RenderView();
    const refentity_t *e = Find(9);
    ASSERT_TRUE(e);
    EXPECT_FLOAT_EQ(cl.refdef.lerp, 0.5f);
    EXPECT_FLOAT_EQ(e->origin[0], 50);
    EXPECT_FLOAT_EQ(e->scale, 1) << "a scale not above 0 draws at 1";
    // Four game frames late. The fraction is capped at 1, so the entity waits at 100 instead of
    // running on to 400.
    cl.time = 1400;
    V_RenderView();
    EXPECT_FLOAT_EQ(cl.refdef.lerp, 1);
    EXPECT_FLOAT_EQ(Find(9)->origin[0], 100);
}

TEST_F(ViewTest, SceneFogAndColourFromConfigStrings) {
    testing::internal::CaptureStderr();
    SetConfigString(13, "1 2 3 4 5 6");  // six numbers
    // The malformed text is read again on each of these frames, but the message may appear only
    // once until the text is replaced.
    for (int frame = 0; frame < 200; ++frame) {
        cl.time += 16;
        V_RenderView();
    }
    std::string err = testing::internal::GetCapturedStderr();
    size_t count = 0;
    for (size_t at = err.find("CL: invalid scene fog configstring\n"); at != std::string::npos;
         at = err.find("CL: invalid scene fog configstring\n", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << err;
    EXPECT_EQ(cl.refdef.fog_on, 0);

    SetConfigString(13, "1 10 20 30 40 50 60");
    SetConfigString(14, "2 0.5 1.5 -1");
    testing::internal::CaptureStderr();
    V_RenderView();
    EXPECT_EQ(cl.refdef.fog_on, 1);
    // The text is an on switch and six numbers, of which the third (30) is not passed on.
    const float fog[5] = {10, 20, 40, 50, 60};
    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(cl.refdef.fog[i], fog[i]) << i;
    // Each colour component is clamped to 0 to 1, so 2 and 1.5 become 1 and -1 becomes 0.
    const float colour[4] = {1, 0.5f, 1, 0};
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(cl.refdef.colour[i], colour[i]) << i;
    // After a valid text a malformed one prints again; "0 ..." is valid and leaves fog off.
    SetConfigString(13, "bad");
    V_RenderView();
    SetConfigString(13, "0 1 2 3 4 5 6");
    V_RenderView();
    EXPECT_EQ(cl.refdef.fog_on, 0);
    // Two numbers are too few for a colour, so the 0.5 is not taken and the first component reads
    // 1.
    SetConfigString(14, "0.5 0.5");
    V_RenderView();
    EXPECT_FLOAT_EQ(cl.refdef.colour[0], 1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("CL: invalid scene fog configstring\n"), std::string::npos) << err;
}

// The text has to be digits only, at most three of them, with a value from 1 to 511. So "007" is
// slot 7, but "0005" is refused for its length. Slot 0 holds handle 1000 here, so the 0 expected
// for "0" is a refusal and not a lookup.
TEST_F(ViewTest, ConfigLightModelNeedsAWholeSlotNumber) {
    for (int i = 0; i < MAX_MODELS; ++i)
        cl.model_draw[i] = 1000 + i;
    const struct {
        const char *text;
        rhandle_t expected;
    } cases[] = {{"5", 1005}, {"511", 1511}, {"512", 0}, {"0", 0}, {"-5", 0}, {"5x", 0},
                 {" 5", 0},   {"", 0},       {"0005", 0}, {"007", 1007}};
    for (const auto &c : cases) {
        SetConfigString(9, c.text);
        EXPECT_EQ(V_ConfigLightModel(9), c.expected) << '"' << c.text << '"';
    }
}

TEST_F(ViewTest, ViewBlendFromThePlayerState) {
    rhandle_t images[MAX_IMAGES] = {};
    images[7] = 77;
    player_state_t ps;
    refblend_t blend;
    SCR_SetupViewBlend(&blend, &ps, images);
    EXPECT_EQ(blend.mode, 2);
    EXPECT_EQ(blend.alpha, 0);
    EXPECT_EQ(blend.uv[2], 1);
    // The fade is limited to 1 before it is scaled to 255; 0.5 gives 127.5, so alpha stays
    // fractional.
    ps.cinefade = 2.5f;
    SCR_SetupViewBlend(&blend, &ps, images);
    EXPECT_EQ(blend.alpha, 255);
    ps.cinefade = 0.5f;
    SCR_SetupViewBlend(&blend, &ps, images);
    EXPECT_FLOAT_EQ(blend.alpha, 127.5f);
    ps.cinefilter_color = static_cast<int32_t>(0x80102030);
    ps.cinefilter_image = 7;
    ps.cinefilter_blendmode = 3;
    // The state holds two corners, while the blend wants a start and a size: 0.75 - 0.25 and 1 -
    // 0.5 both give 0.5.
    const float uv[4] = {0.25f, 0.5f, 0.75f, 1};
    memcpy(ps.cinefilter_uv, uv, sizeof(uv));
    // Only the low two bits are kept, so 7 becomes 3.
    ps.cinefilter_texmapflags = 7;
    SCR_SetupViewBlend(&blend, &ps, images);
    EXPECT_EQ(blend.image, 77u);
    EXPECT_EQ(blend.colour, 0x80102030u);
    EXPECT_EQ(blend.mode, 3);
    EXPECT_FLOAT_EQ(blend.uv[2], 0.5f);
    EXPECT_FLOAT_EQ(blend.uv[3], 0.5f);
    EXPECT_EQ(blend.texmapflags, 3u);
    // A slot past the end must give no image instead of reading beyond the array.
    ps.cinefilter_image = 2048;
    SCR_SetupViewBlend(&blend, &ps, images);
    EXPECT_EQ(blend.image, 0u);
}

// Pausing freezes the render time and the entity list, while fog and the screen blend are still
// worked out on each draw. Entity 6 spawns during the pause and appears only once the pause ends.
TEST_F(ViewTest, PausedViewKeepsTheLastSceneButFollowsConfigStrings) {
    Spawn(5);
    V_RenderView();
    const uint32_t render_time = cl.refdef.time;
    ASSERT_EQ(view_state.num_entities, 1u);
    Cvar_Set("paused", "1");
    Spawn(6);
    SetConfigString(13, "1 1 2 3 4 5 6");
    cl.frame.ps.cinefade = 1;
    cl.time += 100;
    V_RenderView();
    EXPECT_EQ(cl.refdef.time, render_time);
    EXPECT_EQ(cl.refdef.frametime, 0u);
    EXPECT_EQ(cl.refdef.num_entities, 1u) << "the last list is drawn again";
    EXPECT_EQ(cl.refdef.fog_on, 1);
    EXPECT_EQ(cl.refdef.blend.alpha, 255);
    Cvar_Set("paused", "0");
    cl.time += 40;
    V_RenderView();
    // 140 ms have passed since the last unpaused frame, but only the 40 after the pause may count,
    // or animations would jump.
    EXPECT_EQ(cl.refdef.frametime, 40u) << "lastTime went on while paused";
    EXPECT_EQ(cl.refdef.time, render_time + 40);
    EXPECT_EQ(cl.refdef.num_entities, 2u);
    const auto frames = prask::Texts(4);
    // The frames drew 1, 1 and 2 entities, each listed on its own line below the frame's header.
    ASSERT_EQ(frames.size(), 3u + 4u);  // three headers, four entity lines
}

// When the client time drops, a plain difference from 5030 to 200 would be negative. The frame
// time becomes 0 instead, and the render time starts again from the new client time.
TEST_F(ViewTest, TimeGoingBackRestartsTheRenderTime) {
    cl.time = 5000;
    V_RenderView();
    cl.time = 5030;
    V_RenderView();
    EXPECT_EQ(cl.refdef.time, 5030u);
    cl.time = 200;
    V_RenderView();
    EXPECT_EQ(cl.refdef.frametime, 0u);
    EXPECT_EQ(cl.refdef.time, 200u);
}

// Both the spawned entity and the fog text are ignored without a world; the fixed scene has its
// own camera and flags.
TEST_F(ViewTest, WithoutAWorldTheFixedSceneIsDrawn) {
    Spawn(5);
    cl_world_loaded = false;
    SetConfigString(13, "1 1 2 3 4 5 6");
    V_RenderView();
    EXPECT_EQ(cl.refdef.flags, 13u);
    EXPECT_EQ(cl.refdef.num_entities, 0u);
    EXPECT_EQ(cl.refdef.fog_on, 0);
    EXPECT_FLOAT_EQ(cl.refdef.eye[0], 520);
    const float origin[3] = {0, 0, 0};
    float out[2];
    EXPECT_TRUE(SCR_ProjectWorldPoint(origin, out)) << "the origin is in the middle of the fixed view";
    EXPECT_NEAR(out[1], 0.3f, 1e-4f);
    ASSERT_EQ(prask::Texts(4).size(), 1u);
    EXPECT_EQ(prask::Texts(4)[0], "R_RenderFrame(entities=0 flags=13 fog=0 0 0 0 0 0 colour=1 1 1 1)");
}

TEST_F(ViewTest, CameraLooksAtTheTargetAndPointsBehindItDoNotProject) {
    // Previous and current views are set alike, so the interpolation fraction cannot move the
    // camera.
    cl.refdef.view.origin[0] = cl.refdef.previous_view.origin[0] = 1000;
    cl.refdef.view.angles[2] = cl.refdef.previous_view.angles[2] = 90;
    V_RenderView();
    EXPECT_FLOAT_EQ(cl.refdef.camera_origin[0], 1000);
    float out[2];
    EXPECT_TRUE(SCR_ProjectWorldPoint(cl.refdef.camera_origin, out));
    // The target sits in the middle of the world rectangle: y = 0.22 + 0.38 from the bottom.
    EXPECT_NEAR(out[0], 0.5f * canvas.rect[2], 1e-3f);
    // 0.6 from the bottom is 0.4 from the top, and the canvas is 0.6 high, so y is 0.4 * 0.6 =
    // 0.24.
    EXPECT_NEAR(out[1], (1 - 0.6f) * 0.6f, 1e-3f);
    // Behind the eye, away from the target.
    float behind[3];
    // This mirrors the target through the eye. Such a point still divides to plausible screen
    // coordinates, so projection has to reject it by its depth.
    for (int i = 0; i < 3; ++i)
        behind[i] = cl.refdef.eye[i] + (cl.refdef.eye[i] - cl.refdef.camera_origin[i]);
    EXPECT_FALSE(SCR_ProjectWorldPoint(behind, out));
    EXPECT_FALSE(SCR_ProjectWorldPoint(nullptr, out));
    const float aside[3] = {1000, 100000, 0};
    EXPECT_FALSE(SCR_ProjectWorldPoint(aside, out)) << "outside the visible rectangle";
    // Yaw 90 with the view looking along +y at yaw 0: the eye sits on the +x side of the target.
    EXPECT_GT(cl.refdef.eye[0], 1000);
    EXPECT_GT(cl.refdef.eye[2], 0);
}

TEST_F(ViewTest, CameraHeightFollowsTheTerrainWhenTheRendererSaysSo) {
    // The stand-in reports no point on the terrain: the interpolated origin stands.
    cl.refdef.previous_view.origin[2] = 100;
    cl.refdef.view.origin[2] = 300;
    cl.time = 1050;
    V_RenderView();
    EXPECT_FLOAT_EQ(cl.refdef.camera_origin[2], 200);
    float matrix[16];
    Matrix4_getCameraMatrix(matrix);
    // The function has to hand out exactly the matrix the frame was drawn with, hence the bytewise
    // comparison.
    EXPECT_EQ(memcmp(matrix, cl.refdef.camera_matrix, sizeof(matrix)), 0);
    cl_world_loaded = false;
    Matrix4_getCameraMatrix(matrix);
    EXPECT_EQ(matrix[0], 1);
    EXPECT_EQ(matrix[12], 0);
}

// The hooks are plain functions without a context argument, so their settings live in static
// members. These outlive a single test, and SetUp therefore resets them. MarkCell sets bit 0x20 in
// a cell's flags and CellBlocked reads it, so marking has to run before the blocking test.
struct BuildGrid : ViewTest {
    static void Pointer(float out[2]) { out[0] = 320, out[1] = 240; }
    static bool WholeBlocked(const float *) { return whole_blocked; }
    static bool CellBlocked(const float *point, uint32_t flags, uint32_t unbuildable, uint32_t required) {
        // Both masks are packed into one number, unbuildable in the low byte and required in the
        // next, so one comparison checks both.
        seen_masks = unbuildable | required << 8;
        return point[0] < blocked_below_x || (flags & 0x20);
    }
    static void MarkCell(const float *point, uint32_t *flags) {
        if (point[1] > mark_above_y)
            *flags |= 0x20;
    }
    static inline bool whole_blocked;
    static inline float blocked_below_x;
    static inline float mark_above_y;
    static inline uint32_t seen_masks;

    void SetUp() override {
        ViewTest::SetUp();
        whole_blocked = false;
        // These extreme limits switch both position rules off: no cell lies below -1e9 or above
        // 1e9.
        blocked_below_x = -1e9f;
        mark_above_y = 1e9f;
        static cl_view_input_t input{};
        input.pointer = Pointer;
        V_SetInputHooks(&input);
        static const cl_build_hooks_t build = {WholeBlocked, MarkCell, CellBlocked};
        V_SetBuildHooks(&build);
        const uint8_t cell = 0;
        // With a map in place the cells' flags can be read; with a 0 by 0 map every cell counts as
        // blocked.
        CM_SetupPathMap(1, 1, &cell);
        const float origin[3] = {100, 150, 1000}, down[3] = {0, 0, -1};
        PraskStandin_SetRay(origin, down);  // the ground under the pointer is (100, 150)
        cl.model_draw[4] = 44;
        // Zeroed memory means no size and no masks, so the grid stays empty until a test calls
        // Size.
        cl.cursor_entity = static_cast<entity_state_t *>(calloc(1, sizeof(entity_state_t)));
        cl.cursor_entity->model = 4;
        cl.cursor_entity->scale = 1;
    }
    void TearDown() override {
        // The path map is global and would otherwise carry over into later tests.
        CM_SetupPathMap(0, 0, nullptr);
        ViewTest::TearDown();
    }
    // Bits 16 to 23 of preview are the unbuildable mask and bits 24 to 31 the required mask; the
    // low bits name an entity to leave out of the obstacle test.
    void Size(int w, int h, uint32_t preview) {
        cl.cursor_entity->pathing_width = static_cast<int16_t>(w);
        cl.cursor_entity->pathing_height = static_cast<int16_t>(h);
        cl.cursor_entity->pathing_preview = static_cast<int32_t>(preview);
    }
    // One character per cell in list order, x for blocked, so a whole grid can be compared as
    // text.
    static std::string Cells() {
        std::string out;
        for (uint32_t i = 0; i < view_state.num_build_grid; ++i)
            out += view_state.build_grid[i].blocked ? 'x' : '.';
        return out;
    }
};

TEST_F(BuildGrid, CursorSnapsAndComesLast) {
    Spawn(5);
    Size(3, 1, 0x00010000);
    V_RenderView();
    ASSERT_EQ(view_state.num_entities, 2u);
    const refentity_t &cursor = view_state.entities[1];
    EXPECT_EQ(cursor.model, 44u);
    EXPECT_EQ(cursor.value, 0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(cursor.origin[0], 96);
    EXPECT_FLOAT_EQ(cursor.origin[1], 128);
    ASSERT_EQ(view_state.num_build_grid, 3u);
    const refbuildcell_t &first = view_state.build_grid[0];
    // The grid is centred on the snapped point with 32-unit cells: three across reach 48 to each
    // side, and one deep reaches 16.
    EXPECT_FLOAT_EQ(first.rect[0], 96 - 48);
    EXPECT_FLOAT_EQ(first.rect[1], 128 - 16);
    EXPECT_FLOAT_EQ(first.rect[3], 128 + 16);
    EXPECT_EQ(first.marker, 0xA600);
    EXPECT_EQ(first.allowed, 0xFF);
    EXPECT_EQ(seen_masks, 0x01u);

    Size(0, 4, 0x00010000);  // a zero side: 32-unit snap, no grid
    V_RenderView();
    EXPECT_FLOAT_EQ(view_state.entities[1].origin[0], 96);
    EXPECT_EQ(view_state.num_build_grid, 0u);
    Size(4, 4, 0);  // no mask in bytes 2 and 3: no grid
    V_RenderView();
    EXPECT_FLOAT_EQ(view_state.entities[1].origin[0], 64);
    EXPECT_EQ(view_state.num_build_grid, 0u);
    // 33 * 32 is 1056 cells. The grid is dropped as a whole, not cut off at 1024.
    Size(33, 32, 0x00010000);  // more than 1024 cells
    V_RenderView();
    EXPECT_EQ(view_state.num_build_grid, 0u);
}

TEST_F(BuildGrid, CellsBlockedByPathingByEntitiesAndAsAWhole) {
    // The point snaps to (64, 160): cells x 0..128, y 128..192; x outer, y inner: (i, j) at 2 i + j.
    Size(4, 2, 0xFF000000 | 12);
    blocked_below_x = 32;  // the first column (centre x 16)
    mark_above_y = 150;    // the upper row (centre y 176) is marked 0x20
    V_RenderView();
    // The first column is blocked by position in both rows. In the other columns only the upper
    // row is, through its mark, which gives ".x" three times.
    EXPECT_EQ(Cells(), "xx.x.x.x");
    EXPECT_EQ(seen_masks, 0xFF00u);

    blocked_below_x = -1e9f;
    mark_above_y = 1e9f;
    // The distance is measured to the cell's rectangle, not to its centre. The upper row starts at
    // y 160, 10 from the wall and within its radius of 12, so both cells of the column are
    // blocked. The neighbouring columns are 16 away and stay free.
    entity_state_t &wall = Spawn(20);  // inside the third column, 10 from the row boundary
    wall.collision = 12;
    wall.origin[0] = 80;
    wall.origin[1] = 150;
    Settle(20);
    entity_state_t &own = Spawn(12);  // the number in the preview's low bits is left out
    own.collision = 500;
    Settle(12);
    entity_state_t &ghost = Spawn(13);  // flag 0x80: not an obstacle
    ghost.collision = 500;
    ghost.flags = 0x80;
    Settle(13);
    entity_state_t &edge = Spawn(14);  // exactly at the radius: not strictly within
    edge.collision = 10;
    edge.origin[0] = 128 + 10;
    edge.origin[1] = 150;
    Settle(14);
    V_RenderView();
    EXPECT_EQ(Cells(), "....xx..");

    whole_blocked = true;  // every cell blocked; entities are not tested
    V_RenderView();
    EXPECT_EQ(Cells(), "xxxxxxxx");
    for (uint32_t i = 0; i < view_state.num_build_grid; ++i)
        EXPECT_EQ(view_state.build_grid[i].allowed, 0);
}

// The hooks block nothing here, so the result comes only from the failed flag lookup, which counts
// against building.
TEST_F(BuildGrid, CellsWhoseFlagsCannotBeReadAreBlocked) {
    CM_SetupPathMap(0, 0, nullptr);
    Size(2, 2, 0x00010000);
    V_RenderView();
    EXPECT_EQ(Cells(), "xxxx");
}

TEST_F(BuildGrid, CursorDecalAtTheGroundUnlessOverTheInterface) {
    cl.image_draw[9] = 99;
    cl.cursor_splat_image = 9;
    cl.cursor_splat_size = 128;
    V_RenderView();
    ASSERT_EQ(view_state.num_decals, 1u);
    // The cursor keeps its decal slot between frames. Hiding sets the slot's image to 0 and leaves
    // the count at 1, so the same slot is used again.
    EXPECT_EQ(cursor_decal_slot, 0);
    EXPECT_EQ(view_state.decals[0].image, 99u);
    EXPECT_EQ(view_state.decals[0].colour, 0xB4FFFFFFu);
    EXPECT_FLOAT_EQ(view_state.decals[0].origin[0], 100);
    static cl_view_input_t over{};
    over.pointer = Pointer;
    over.over_interface = [] { return true; };
    V_SetInputHooks(&over);
    V_RenderView();
    EXPECT_EQ(view_state.num_decals, 1u);
    EXPECT_EQ(view_state.decals[0].image, 0u) << "hidden";
    // A NaN size fails every ordered comparison, so a check for a size above 0 also turns it down.
    cl.cursor_splat_size = NAN;
    V_SetInputHooks(nullptr);
    V_RenderView();
    EXPECT_EQ(view_state.decals[0].image, 0u);
}

TEST_F(ViewTest, DebugLineForPausedRenderEntitiesAtMostOnceASecond) {
    Cvar_Set("cl_debug_entities", "1");
    entity_state_t &s = Spawn(8);
    s.flags = 0x80000;
    Settle(8);
    testing::internal::CaptureStderr();
    // Ten draws span 500 ms of real time, which allows one line. The extra 1000 ms below allow the
    // second, while cl.time stands still, so the limit runs on cl_realtime.
    for (int i = 0; i < 10; ++i) {
        cl.time += 50;
        cl_realtime += 50;
        V_RenderView();
    }
    cl_realtime += 1000;
    V_RenderView();
    const std::string err = testing::internal::GetCapturedStderr();
    size_t count = 0;
    for (size_t at = err.find("CL_BUILD paused-render ent=8 "); at != std::string::npos;
         at = err.find("CL_BUILD paused-render ent=8 ", at + 1))
        ++count;
    EXPECT_EQ(count, 2u) << err;
    EXPECT_NE(err.find("flags=0x10000000"), std::string::npos) << err;
}

TEST_F(ViewTest, SelectionBoxWhileTheSelectButtonIsHeld) {
    static cl_view_input_t held{};
    held.pointer = [](float out[2]) { out[0] = 50, out[1] = 60; };
    // The hook returns true while the button is held and fills in where it went down; the box runs
    // from there to the current pointer.
    held.select_box = [](float press[2]) {
        press[0] = 10, press[1] = 20;
        return true;
    };
    V_SetInputHooks(&held);
    V_RenderView();
    EXPECT_EQ(prask::Texts(28), std::vector<std::string>{"R_DrawSelectionBox(10 20 50 60, ff00ff00)"});
}

}  // namespace
