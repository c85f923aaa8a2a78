// Input state and its queries: the overlay mask of the overlay buttons, cmd's raw text, the hover
// entity and its health-only filter, and the loading screen's wait taking the first key.
#include "input_fixture.h"

namespace {

// 0 stands for no entity under the pointer, and Pick then returns false.
uint32_t picked;
bool Pick(const refdef_t *, int, int, uint32_t *entity) {
    *entity = picked;
    return picked != 0;
}
bool OverWindow(float, float) { return true; }

class InputState : public InputTest {
protected:
    // Resets what these tests change beyond the base fixture's own clean-up, so no entity, loading
    // wait or overlay default leaks into the next test.
    void TearDown() override {
        cl.entities[5] = {};
        cl.loading_wait = 0;
        cl.refresh_prepped = 0;
        Cvar_Set("cl_entity_overlay_default", "0");
        InputTest::TearDown();
    }
};

TEST_F(InputState, OverlayMaskFollowsTheOverlayButtons) {
    EXPECT_EQ(CL_EntityOverlayMask(), 0u);
    Cmd_ExecuteString("+entityoverlaya 97 0");
    EXPECT_EQ(CL_EntityOverlayMask(), 1u << 23);
    Cmd_ExecuteString("+entityoverlayb 98 0");
    EXPECT_EQ(CL_EntityOverlayMask(), (1u << 23) | (1u << 24));
    Cmd_ExecuteString("-entityoverlaya 97 0");
    // Only b is still held, which alone gives 1 << 24. The default of 1 supplies bit 23, so
    // releasing a does not change the mask.
    Cvar_Set("cl_entity_overlay_default", "1");
    EXPECT_EQ(CL_EntityOverlayMask(), (1u << 23) | (1u << 24));
    Cmd_ExecuteString("+entityoverlayall 148 0");
    Cmd_ExecuteString("+entityoverlayall 149 0");
    // Each of the two keys, 148 and 149, has its own bit, giving 1 | 2 = 3. Letting go of one
    // therefore keeps the overlay held until the other is released too. The full mask 0x3800000 is
    // bits 23, 24 and 25.
    EXPECT_EQ(overlay_all_keys, 3u);
    EXPECT_EQ(CL_EntityOverlayMask(), 0x3800000u);
    Cmd_ExecuteString("-entityoverlayall 148 0");
    EXPECT_TRUE(CL_EntityOverlayAllHeld());
    Cmd_ExecuteString("-entityoverlayall 149 0");
    EXPECT_FALSE(CL_EntityOverlayAllHeld());
}

// Blanks before the text are dropped, but quotes and the semicolon survive, so ";x" is not split
// off as a second command. A bare cmd sends nothing.
TEST_F(InputState, CmdSendsTheRestOfItsLineAsTyped) {
    Cmd_ExecuteString("  cmd   camera move \"1 2\";x");
    Cmd_ExecuteString("cmd");
    EXPECT_EQ(SentCommands(), std::vector<std::string>{"camera move \"1 2\";x"});
}

TEST_F(InputState, HoverTakesOnlyEntitiesThatShowHealth) {
    re.R_PickEntity = Pick;
    picked = 5;
    struct row_t {
        int16_t model;
        uint8_t stat1;
        int32_t flags;
        int16_t name;
        uint32_t hover;
    };
    // An entity needs a model, a nonzero stats[1] and no 0x80 flag, plus either a name or one of
    // the flags 0x100 and 0x8000. The last row has neither, so it is not hovered.
    const row_t rows[] = {
        {3, 1, 0, 2, 5},       {3, 1, 0x100, 0, 5}, {3, 1, 0x8000, 0, 5}, {0, 1, 0, 2, 0},
        {3, 0, 0, 2, 0},       {3, 1, 0x80, 2, 0},  {3, 1, 0, 0, 0},
    };
    for (const row_t &r : rows) {
        entity_state_t &s = cl.entities[5].current;
        s.model = r.model;
        s.stats[1] = r.stat1;
        s.flags = r.flags;
        s.name = r.name;
        Pass({Motion(10, 10)});
        EXPECT_EQ(cl.hover_entity, r.hover) << r.model << " " << int(r.stat1) << " " << r.flags << " " << r.name;
    }
    // The entity still holds the last row's values, which the filter refused, so only the filter's
    // absence can explain the hover.
    Cvar_Set("cl_hover_health_only", "0");
    Pass({Motion(10, 10)});
    EXPECT_EQ(cl.hover_entity, 5u);
    Cvar_Set("cl_hover_health_only", "1");
    const cl_input_hooks_t over{nullptr, nullptr, nullptr, OverWindow, nullptr};
    CL_SetInputHooks(&over);
    // With the filter back on, the name makes the entity eligible again. That leaves the window
    // hook as the sole reason for the 0 below.
    cl.entities[5].current.name = 2;
    Pass({Motion(10, 10)});
    EXPECT_EQ(cl.hover_entity, 0u) << "nothing is hovered through a window";
}

TEST_F(InputState, TheLoadingWaitTakesTheFirstPressAndNothingElse) {
    Key_SetBinding('x', 0, "probe");
    cls.state = ca_connected;
    cl.refresh_prepped = 1;
    cl.loading_wait = 1;
    cl.loading_wait_start = TestTicks() - 10;
    Pass({KeyEvent(true, SDLK_x, 0, true)});
    EXPECT_EQ(cl.loading_wait, 1) << "a repeat does not continue";
    // The first press ends the wait and is used up by it. The second follows in the same pass and
    // must not run the binding either.
    Pass({KeyEvent(true, SDLK_x), KeyEvent(true, SDLK_x)});
    EXPECT_EQ(cl.loading_wait, 0);
    EXPECT_TRUE(RanLines().empty());
}

}  // namespace
