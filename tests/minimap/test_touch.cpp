// Touch gestures with injected event times on an 800x600 window (s = 600, tap radius 12 pixels):
// the one-finger left button, the two-finger tap, pinch and pan, and what keeps a gesture from
// starting (the interface under the first finger, a real button held, another device).
#include "minimap_fixture.h"

namespace {

using minimap_test::Down;
using minimap_test::Move;
using minimap_test::Offered;
using minimap_test::offered_t;
using minimap_test::Up;
using offers_t = std::vector<offered_t>;

// Presses and releases the layouts were offered (imitated or real), without the motions.
offers_t Buttons() {
    // Kind 0 is a pointer motion, 1 a press and 2 a release, with the button number in detail.
    // Motions are dropped so that a test can compare clicks alone.
    offers_t out;
    for (const offered_t &o : Offered())
        if (o.kind != 0)
            out.push_back(o);
    return out;
}

using Touch = MinimapTest;

TEST_F(Touch, OneFingerIsTheLeftButton) {
    // Landing offers a motion to the finger's place before the press, so the layouts have the
    // pointer at 100, 200 when the button goes down.
    Pass({Down(7, 100, 200, 1000)});
    EXPECT_TRUE(CL_TouchHoldsLeft());
    // Five pixels is inside the radius of 12, so moved stays false, yet the motion is still
    // offered. The next step lies 50 pixels from the landing (40 across, 30 down) and sets it.
    Pass({Move(7, 105, 200, 1010)});
    EXPECT_FALSE(touch_pan.moved) << "within the tap radius";
    Pass({Move(7, 140, 230, 1020)});
    EXPECT_TRUE(touch_pan.moved);
    Pass({Up(7, 150, 240, 1100)});
    EXPECT_EQ(Offered(), (offers_t{{0, 100, 200, 0}, {1, 100, 200, 1}, {0, 105, 200, 0}, {0, 140, 230, 0},
                                   {2, 150, 240, 1}}));
    EXPECT_FALSE(CL_TouchHoldsLeft());
    EXPECT_EQ(mouse.x, 150);
    EXPECT_EQ(mouse_button_keys[1], 0) << "the imitated press reached the bindings and was let go";
}

TEST_F(Touch, RealMouseEventsWaitWhileTheFingerHoldsTheButton) {
    Pass({Down(7, 100, 200, 1000)});
    // Drops what the finger itself offered, so anything found below would come from the real
    // mouse.
    Offered().clear();
    Pass({Motion(300, 300), ButtonEvent(true, SDL_BUTTON_RIGHT, 300, 300)});
    EXPECT_TRUE(Offered().empty());
    // The real press is not recorded as held either, while the imitated left button is down.
    EXPECT_EQ(touch_pan.buttons_held, 0u);
}

TEST_F(Touch, TwoFingerTapIsARightClickWhenQuick) {
    const struct {
        uint32_t lift_ms;
        bool click;
    } cases[] = {{300, true}, {350, true}, {400, false}};
    // The last finger lifts lift_ms after the first one landed: 350 still clicks, 400 does not.
    // Both the lifts and the small drift stay inside the tap radius, so only the time differs
    // between the cases.
    for (const auto &c : cases) {
        Offered().clear();
        Pass({Down(1, 300, 300, 1000), Down(2, 500, 300, 1050)});
        EXPECT_TRUE(CL_TouchTwoFingerActive());
        Pass({Move(2, 505, 303, 1100), Up(1, 302, 300, 1000 + c.lift_ms - 10), Up(2, 505, 303, 1000 + c.lift_ms)});
        // The first finger's left press is let go when the second finger lands.
        const offers_t left{{1, 300, 300, 1}, {2, 300, 300, 1}};
        // The click falls on the midpoint of the landings, (300 + 500) / 2 = 400, and not on that
        // of the lifted fingers, which would be 403.5. A slow tap leaves just the left press and
        // its release.
        const offers_t expect = c.click ? offers_t{left[0], left[1], {1, 400, 300, 3}, {2, 400, 300, 3}} : left;
        EXPECT_EQ(Buttons(), expect) << c.lift_ms;
        EXPECT_FALSE(CL_TouchTwoFingerActive());
    }
}

TEST_F(Touch, FingerBeyondTheTapRadiusOrARealPressEndsTheTap) {
    // The second finger goes 15 pixels, past the radius of 12. All is over 200 ms after the first
    // landing, so time cannot be what refuses the click.
    Pass({Down(1, 300, 300, 1000), Down(2, 500, 300, 1050), Move(2, 515, 300, 1100)});
    Pass({Up(1, 300, 300, 1150), Up(2, 515, 300, 1200)});
    for (const offered_t &o : Buttons())
        EXPECT_NE(o.detail, 3) << "a finger left its radius";

    Offered().clear();
    // Here no finger moves and the last lifts after 150 ms, which leaves the third finger as the
    // reason for no right click.
    Pass({Down(1, 300, 300, 2000), Down(2, 500, 300, 2050), Down(3, 600, 300, 2060)});
    Pass({Up(3, 600, 300, 2070), Up(1, 300, 300, 2100), Up(2, 500, 300, 2150)});
    for (const offered_t &o : Buttons())
        EXPECT_NE(o.detail, 3) << "a third finger";
}

TEST_F(Touch, SpreadingFingersZoomIn) {
    Pass({Down(1, 300, 300, 1000), Down(2, 500, 300, 1010)});
    Clear();
    // Each finger 15 pixels out: 30 more than the 200 between them, beyond 4% of 600.
    Pass({Move(1, 285, 300, 1020), Move(2, 515, 300, 1030)});
    // The first move alone widens the gap by 15, less than the 24 that 4% of 600 gives. With the
    // second it is 230, and one distance goes out for the whole change from 200: about 1918 from
    // the starting 2000.
    const auto d = Distances();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_NEAR(d[0], 2000 * std::pow(200.0f / 230.0f, 0.3f), 0.01f);
    for (const auto &[x, y] : Cameras())
        EXPECT_TRUE(x == 1000 && y == 1000) << "the midpoint stayed: " << x << " " << y;

    Clear();
    Pass({Move(1, 270, 300, 1060), Move(2, 530, 300, 1070)});  // beyond the finer step once pinching
    ASSERT_EQ(Distances().size(), 1u);
    // The ratio is taken from the gap last acted on, 230, and not from the 200 at landing.
    // Starting over from 200 would apply the first spread twice.
    EXPECT_NEAR(Distances()[0], d[0] * std::pow(230.0f / 260.0f, 0.3f), 0.01f);

    Clear();
    Pass({Move(1, 268, 300, 1080), Move(2, 532, 300, 1090)});  // 4 more: within the tolerance
    EXPECT_TRUE(Distances().empty());
    Pass({Up(1, 270, 300, 1100), Up(2, 530, 300, 1110)});
    EXPECT_FALSE(camera_drag.active) << "the pan ends with the fingers";
}

TEST_F(Touch, FingersMovingTogetherOnlyPan) {
    Pass({Down(1, 300, 300, 1000), Down(2, 500, 300, 1010)});
    Clear();
    // Between these two events the gap is briefly about 151 pixels, 49 less than at landing and
    // well past the 24 that starts a pinch. No zoom may come of it, so the gap has to be judged
    // with both fingers moved.
    Pass({Move(1, 350, 280, 1020), Move(2, 550, 280, 1030)});
    EXPECT_TRUE(Distances().empty());
    ASSERT_FALSE(Cameras().empty());
    // The ground first under the midpoint (400, 300) lies under the new midpoint (450, 280).
    EXPECT_EQ(Cameras().back(), std::make_pair(950.0f, 980.0f));
    // Tracing the new midpoint must hit the ground point that was held at the start, 1000, 1000.
    // This checks the pan from the screen side as well as by the camera's position.
    float under[3];
    ASSERT_TRUE(CL_TraceDrag(450, 280, under));
    EXPECT_EQ(under[0], 1000);
    EXPECT_EQ(under[1], 1000);
    Pass({Up(1, 350, 280, 1100), Up(2, 550, 280, 1110)});
    EXPECT_TRUE(Distances().empty());
    for (const offered_t &o : Buttons())
        EXPECT_NE(o.detail, 3);
}

TEST_F(Touch, FirstFingerOnTheInterfaceStaysTheLeftButton) {
    // The frame covers the screen just while the fingers land. The later moves run without it,
    // which shows that the choice made at landing holds until the fingers lift.
    minimap_test::FrameEverywhere() = true;
    Pass({Down(1, 300, 300, 1000), Down(2, 500, 300, 1010)});
    minimap_test::FrameEverywhere() = false;
    Pass({Move(1, 200, 300, 1020), Move(2, 600, 300, 1030), Move(1, 250, 350, 1040)});
    EXPECT_FALSE(CL_TouchTwoFingerActive());
    EXPECT_TRUE(DecodeReliable().empty()) << "no pan, no pinch";
    // Only finger 1 appears in the list: the second finger's landing and its move to 600, 300
    // offer nothing.
    EXPECT_EQ(Offered(), (offers_t{{0, 300, 300, 0}, {1, 300, 300, 1}, {0, 200, 300, 0}, {0, 250, 350, 0}}));
}

TEST_F(Touch, RealButtonHeldOrAnotherDeviceImitatesNothing) {
    // Buttons past 32 do not fit the held set and block nothing; 1 and 32 do.
    const struct {
        uint8_t button;
        bool blocks;
    } cases[] = {{1, true}, {32, true}, {33, false}, {255, false}};
    for (const auto &c : cases) {
        Pass({ButtonEvent(true, c.button, 10, 10)});
        // Removes the real press from the record, so Buttons() shows just what the finger caused.
        Offered().clear();
        Pass({Down(1, 300, 300, 1000)});
        EXPECT_EQ(Buttons().empty(), c.blocks) << int(c.button);
        // The real button is released in every case, so the next one starts with an empty held
        // set.
        Pass({Up(1, 300, 300, 1010), ButtonEvent(false, c.button, 10, 10)});
        EXPECT_EQ(touch_pan.buttons_held, 0u);
    }

    Offered().clear();
    Pass({Down(1, 300, 300, 1000), Down(2, 500, 300, 1010, minimap_test::kOtherScreen)});
    EXPECT_FALSE(CL_TouchTwoFingerActive()) << "another device's finger";
    Pass({Up(2, 500, 300, 1020, minimap_test::kOtherScreen), Move(1, 320, 300, 1030)});
    // The other screen's finger neither joined the gesture nor ended it by lifting: finger 1 is
    // still the one being followed.
    EXPECT_EQ(touch_pan.count, 1u);
    Pass({Up(1, 320, 300, 1040)});
    Offered().clear();
    Pass({Down(1, 300, 300, 1100, minimap_test::kTouchPad), Up(1, 300, 300, 1110, minimap_test::kTouchPad)});
    // Not even a motion is offered for the touch pad, unlike a finger on the screen.
    EXPECT_TRUE(Offered().empty()) << "an indirect device";
}

}  // namespace
