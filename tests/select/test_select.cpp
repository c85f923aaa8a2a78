// Clicks and boxes of +select, same-type selection, points in targeting mode, +smart and +attack:
// the texts sent and the client's copy of the selection.
#include "select_fixture.h"

namespace {

class Select : public SelectTest {};

TEST_F(Select, ClicksAndBoxesSendTheirSelection) {
    // The pick and the box contents differ on purpose: entity 5 alone in the text means the click
    // path ran, 5 and 6 mean the box path did.
    PraskStandin_SetPick(5);
    Box({5, 6});
    Drag(100, 100, 4, 5);  // 4 + 5 < 10: a click
    EXPECT_EQ(SentCommands(), std::vector<std::string>{"select 5"});
    EXPECT_EQ(cl.selection_count, 1u);
    Clear();
    // 6 + 4 = 10 is no longer under the threshold, so this smallest box takes both entities.
    Drag(100, 100, 6, 4);
    EXPECT_EQ(SentCommands(), std::vector<std::string>{"select 5 6"});
    EXPECT_EQ(cl.selection_count, 2u);
    EXPECT_FALSE(cl.select_box.active);
    Clear();
    SDL_SetModState(KMOD_LSHIFT);
    Drag(100, 100, 1, 1);
    EXPECT_EQ(SentCommands(), std::vector<std::string>{"select 5 queue"});
}

TEST_F(Select, BoxesCarryAtMost63AndTheLocalCopyTheLimit) {
    // Eighty entities, 1000 to 1079, are caught, and the text names the first 63, 1000 to 1062.
    // The limit of 10 set below shortens the local copy to 1000 to 1009 but leaves the text at 63.
    Box(Range(1000, 80));
    Drag(10, 10, 200, 150);
    EXPECT_EQ(SentCommands(), std::vector<std::string>{"select" + Ids(1000, 63)});
    EXPECT_EQ(cl.selection_count, 63u);
    Clear();
    Cvar_Set("cl_selection_limit", "10");
    Drag(200, 150, -190, -140);  // dragged up and left
    EXPECT_EQ(SentCommands(), std::vector<std::string>{"select" + Ids(1000, 63)});
    EXPECT_EQ(cl.selection_count, 10u);
    EXPECT_EQ(cl.selection[9], 1009);
}

TEST_F(Select, AShiftBoxAddsNewEntitiesUpTo63) {
    std::vector<int32_t> held(60);
    std::iota(held.begin(), held.end(), 1);
    // The 60 held entities leave room for three more. The caught 55 to 60 are duplicates and use
    // up none of it, so 100 to 102 are added and 103 to 109 fall away. With shift a box sends the
    // merged list without the "queue" that a shift click adds.
    CL_ApplySelectionCandidates(held.data(), 60);
    Clear();
    std::vector<uint32_t> caught = Range(55, 6);  // 55..60 already held
    for (uint32_t n : Range(100, 10))
        caught.push_back(n);
    Box(caught);
    SDL_SetModState(KMOD_RSHIFT);
    Drag(10, 10, 50, 50);
    EXPECT_EQ(SentCommands(), std::vector<std::string>{"select" + Ids(1, 60) + Ids(100, 3)});
}

TEST_F(Select, NoCandidatesSendSelectZeroAndEmptyTheCopy) {
    const int32_t one = 7;
    CL_ApplySelectionCandidates(&one, 1);
    // A null list is allowed with a count of 0; it still sends a text, so that the server's
    // selection is emptied along with the copy.
    CL_ApplySelectionCandidates(nullptr, 0);
    EXPECT_EQ(SentCommands(), (std::vector<std::string>{"select 7", "select 0"}));
    EXPECT_EQ(cl.selection_count, 0u);
    EXPECT_EQ(CL_SelectionLimit(), 64);
    Cvar_Set("cl_selection_limit", "0");
    // The limit is clamped to 1 to 64: 0 reads as 1 and 99 as 64.
    EXPECT_EQ(CL_SelectionLimit(), 1);
    Cvar_Set("cl_selection_limit", "99");
    EXPECT_EQ(CL_SelectionLimit(), 64);
}

TEST_F(Select, SingleSelectionPicksOnReleaseWithinTheThreshold) {
    Cvar_Set("cl_selection_limit", "1");
    PraskStandin_SetPick(9);
    // The threshold here is the straight distance, not the sum used for boxes: 6 and 8 give
    // exactly 10, which still picks.
    Drag(100, 100, 6, 8);
    EXPECT_FALSE(cl.select_box.active) << "no rubber band with a limit of 1";
    // 8 and 7 give 64 + 49 = 113, more than 10 squared, so the release sends nothing, not even
    // "select 0".
    Drag(100, 100, 8, 7);  // beyond 10 pixels
    PraskStandin_SetPick(0);
    Drag(100, 100, 0, 0);
    EXPECT_EQ(SentCommands(), (std::vector<std::string>{"select 9", "select 0"}));
}

TEST_F(Select, SameTypeGathersTheWorldViewOnCtrlOrADoubleClick) {
    Cvar_Set("cl_same_type_select", "1");
    for (int n : {5, 6, 8})
        Living(n, 1);
    // Entity 7 is in the same box but has another type, so it must be missing from the text. The
    // picked entity 5 is named once, before "sametype".
    Living(7, 2);
    Box({5, 6, 7, 8});
    PraskStandin_SetPick(5);
    SDL_SetModState(KMOD_LCTRL);
    Drag(100, 100, 0, 0);
    EXPECT_EQ(SentCommands(), std::vector<std::string>{"select 5 sametype 6 8"});
    SDL_SetModState(KMOD_NONE);
    Clear();
    // Moves well past the ctrl click, so that the next click counts as a first one. The click 499
    // later completes a double click; the one 500 after that is single again.
    cl.time += 1000;
    Drag(100, 100, 0, 0);
    cl.time += 499;
    Drag(100, 100, 0, 0);
    cl.time += 500;
    Drag(100, 100, 0, 0);
    EXPECT_EQ(SentCommands(), (std::vector<std::string>{"select 5", "select 5 sametype 6 8", "select 5"}));
}

TEST_F(Select, SameTypeTextStopsAtItsLimitAndBeforeTheBufferEnd) {
    Cvar_Set("cl_same_type_select", "1");
    Living(5, 3);
    // These three must not be listed: 0, the picked entity itself and the out-of-range 40000.
    std::vector<uint32_t> candidates = {0, 5, 40000};
    for (uint32_t n = 100; n < 200; ++n) {
        Living(static_cast<int>(n), 3);
        candidates.push_back(n);
    }
    char text[1024];
    same_type_request_t request{5, candidates.data(), static_cast<int>(candidates.size()), text, sizeof(text), 64};
    ASSERT_TRUE(CL_GameBuildSameTypeSelection(&request));
    // With a limit of 64 the list ends after 61 entities, 100 to 160, which together with "select
    // 5 sametype" makes 64 words. A limit of 3 gives exactly three entities.
    EXPECT_EQ(std::string(text), "select 5 sametype" + Ids(100, 61));
    request.limit = 3;
    CL_GameBuildSameTypeSelection(&request);
    EXPECT_EQ(std::string(text), "select 5 sametype 100 101 102");
    // The limit is still 3, so here the buffer decides. "select 5 sametype" has 17 characters and
    // each number adds 4: 25 after 101. Adding 102 would make 29 and leave 11 of the 40 bytes, too
    // few.
    char small[40];
    request.text = small;
    request.size = sizeof(small);
    CL_GameBuildSameTypeSelection(&request);
    EXPECT_EQ(std::string(small), "select 5 sametype 100 101") << "12 bytes stay free";
    Cvar_Set("cl_same_type_select", "0");
    EXPECT_FALSE(CL_GameBuildSameTypeSelection(&request));
}

TEST_F(Select, TargetingModeAndOpenGroundSendPoints) {
    Ground(100.7f, -200.2f);
    // With this stat at 2 a click sends the ground point even though entity 5 is under the
    // pointer. Fractions are cut toward zero: 100.7 becomes 100 and -200.2 becomes -200.
    cl.frame.ps.stats[28] = 2;
    PraskStandin_SetPick(5);
    Drag(10, 10, 0, 0);
    SDL_SetModState(KMOD_LSHIFT);
    Drag(10, 10, 0, 0);
    SDL_SetModState(KMOD_NONE);
    cl.frame.ps.stats[28] = 0;
    PraskStandin_SetPick(0);
    Drag(10, 10, 0, 0);
    // One coordinate that is not a number suppresses the whole text. Finite values beyond the
    // 32-bit range are clamped instead, as the next click shows.
    Ground(3e10f, NAN);
    Drag(10, 10, 0, 0);
    Ground(3e10f, -3e10f);
    Drag(10, 10, 0, 0);
    EXPECT_EQ(SentCommands(), (std::vector<std::string>{"point 100 -200", "point 100 -200 queue", "point 100 -200",
                                                        "point 2147483647 -2147483648"}));
}

TEST_F(Select, SmartOrdersByWhatLiesUnderThePointer) {
    const float minimap[3] = {300.9f, 400.1f, 0};
    Ground(100.7f, 200.2f);
    PraskStandin_SetPick(7);
    auto smart = [] {
        Cmd_ExecuteString("+smart");
        Cmd_ExecuteString("-smart");
    };
    SDL_SetModState(KMOD_LSHIFT);
    smart();
    SDL_SetModState(KMOD_NONE);
    // Without a ground point the entity alone is ordered, as "smart 7".
    NoGround();
    smart();
    PraskStandin_SetPick(0);
    smart();  // open ground missed: nothing
    Ground(-5, 6);
    smart();
    // The minimap point wins over the ground point, which is still -5 6.
    PraskStandin_SetMinimapPoint(minimap);
    smart();
    PraskStandin_SetMinimapPoint(nullptr);
    PraskStandin_SetPick(7);
    // Unlike a missing ground point, a ground point that is not finite cancels the order even with
    // an entity under the pointer.
    Ground(NAN, 1);
    smart();  // a point that is not finite is no order
    EXPECT_EQ(SentCommands(), (std::vector<std::string>{"smart 7 100 200 queue", "smart 7", "smartpoint -5 6",
                                                        "smartpoint 300 400"}));
}

bool OverFrame(float, float) { return true; }

TEST_F(Select, NothingIsOrderedThroughTheInterface) {
    PraskStandin_SetPick(7);
    Ground(1, 2);
    // The hook claims every pointer position for the interface, so a pick and a ground point that
    // would otherwise give orders must produce no text.
    const cl_input_hooks_t over{nullptr, nullptr, OverFrame, nullptr, nullptr};
    CL_SetInputHooks(&over);
    Cmd_ExecuteString("+smart");
    Cmd_ExecuteString("-smart");
    Cmd_ExecuteString("+attack");
    Cmd_ExecuteString("-attack");
    Drag(10, 10, 0, 0);
    EXPECT_TRUE(SentCommands().empty());
}

TEST_F(Select, AttackClicksOnAnEntityWithinTheThreshold) {
    PraskStandin_SetPick(9);
    Pass({Motion(50, 50)});
    Cmd_ExecuteString("+attack");
    // The pointer moves by 6 and 8, a distance of exactly 10, which still counts. The second press
    // starts at 56, 58 and ends 14 and 12 away, beyond the threshold; the third has no entity to
    // attack.
    Pass({Motion(56, 58)});
    Cmd_ExecuteString("-attack");
    Cmd_ExecuteString("+attack");
    Pass({Motion(70, 70)});
    Cmd_ExecuteString("-attack");
    PraskStandin_SetPick(0);
    Cmd_ExecuteString("+attack");
    Cmd_ExecuteString("-attack");
    EXPECT_EQ(SentCommands(), std::vector<std::string>{"attack 9"});
    EXPECT_STREQ(CL_GameOrderQueueReleaseCommand(), "orderqueuerelease");
}

}  // namespace
