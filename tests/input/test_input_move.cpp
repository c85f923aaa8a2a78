// The movement record: its milliseconds, one stop record when buttons are let go (release, focus
// loss, a cinematic starting), nothing while idle; and a pass over 100 events allocating nothing.
#include "input_fixture.h"
#include "modules/prask/prask_standin.h"
#include "tests/support/count_new.h"

namespace {

class InputMove : public InputTest {
protected:
    void SetUp() override {
        InputTest::SetUp();
        Key_SetBinding('w', 0, "+forward");
        Key_SetBinding(K_MOUSE1, 0, "+probe");
    }
    void TearDown() override {
        CL_MovieCancel();
        Pass({});
        InputTest::TearDown();
    }
    // (mask, ms) of every movement record sent.
    static std::vector<std::pair<uint32_t, uint32_t>> Moves() {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const client_input_t &m : SentInputs(INPUT_MOVE))
            out.emplace_back(m.words[0], m.words[1]);
        return out;
    }
    using moves_t = std::vector<std::pair<uint32_t, uint32_t>>;
};

TEST_F(InputMove, MillisecondsSinceTheLastSampleCappedAt250) {
    Pass({KeyEvent(true, SDLK_w)});
    TestTicks() += 40;
    Pass({});
    TestTicks() += 400;
    Pass({});
    TestTicks() += 30;
    Pass({KeyEvent(false, SDLK_w)});
    TestTicks() += 30;
    Pass({});  // nothing held, nothing sent before: silent
    EXPECT_EQ(Moves(), (moves_t{{1, 0}, {1, 40}, {1, 250}, {0, 30}}));
}

TEST_F(InputMove, FocusLossSendsOneStopRecord) {
    Pass({KeyEvent(true, SDLK_w)});
    Clear();
    TestTicks() += 100;
    Pass({WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST)});
    TestTicks() += 100;
    Pass({});
    EXPECT_EQ(Moves(), (moves_t{{0, 0}}));
    EXPECT_EQ(SentCommands(), std::vector<std::string>{"orderqueuerelease"});
    EXPECT_EQ(input.move, 0u);
    Pass({WindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED)});
    EXPECT_TRUE(CL_GameplayInputReady());
}

TEST_F(InputMove, ACinematicStartingLetsGoOfHeldInput) {
    PraskStandin_AddModel("long.mdx", 1, 1, 1000000);  // a model cinematic that outlasts the test
    Pass({KeyEvent(true, SDLK_w), ButtonEvent(true, SDL_BUTTON_LEFT)});
    Clear();
    RanLines().clear();
    ASSERT_TRUE(CL_PlayModelCinematic("long.mdx"));
    TestTicks() += 100;
    // The key releases during the movie go to the movie, never to the bindings.
    Pass({KeyEvent(false, SDLK_w), ButtonEvent(false, SDL_BUTTON_LEFT)});
    TestTicks() += 100;
    Pass({});
    EXPECT_EQ(Moves(), (moves_t{{0, 0}}));
    EXPECT_EQ(RanLines(), std::vector<std::string>{"-probe 200 " + std::to_string(TestTicks() - 100)});
    EXPECT_EQ(input.move, 0u);
}

TEST_F(InputMove, NotReadyWhileKeysGoElsewhereOrAModalLayerShows) {
    EXPECT_TRUE(CL_GameplayInputReady());
    cls.key_dest = key_menu;
    EXPECT_FALSE(CL_GameplayInputReady());
    cls.key_dest = key_game;
    uint8_t layer[8] = {};
    cl.layer_buffers[9] = layer;
    EXPECT_FALSE(CL_GameplayInputReady());
    cl.frame.ps.uiflags = 0x200;
    EXPECT_TRUE(CL_GameplayInputReady());
    cl.layer_buffers[9] = nullptr;
    cl.frame.ps.client_ui_state = 2;
    EXPECT_FALSE(CL_GameplayInputReady());
}

TEST_F(InputMove, APassOverAHundredEventsAllocatesNothing) {
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    for (int i = 0; i < 100; ++i) {
        SDL_Event e;
        switch (i % 5) {
        case 0: e = Motion(i, i); break;
        case 1: e = KeyEvent(true, SDLK_w); break;
        case 2: e = KeyEvent(false, SDLK_w); break;
        case 3: e = WheelEvent(1); break;
        default: e = ButtonEvent(i % 2 == 0, SDL_BUTTON_RIGHT); break;
        }
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    PraskStandin_SetCountsOnly(true);  // the stand-in's own call log grows; the pass must not
    const uint64_t before = AllocationCount();
    CL_Input();
    const uint64_t after = AllocationCount();
    PraskStandin_SetCountsOnly(false);
    EXPECT_EQ(after, before);
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT), 0);
}

}  // namespace
