// Session requests in process: which requests are taken, the pending transition and its
// replacement, the presentation queue, external map and quit, and the dedicated server's step.
#include "sv_fixture.h"

#include "common/fs_storage.h"

#include <unistd.h>

#include <cstring>


namespace svtest {
namespace {

// Exercises the two places a session request can wait: a single slot for a pending transition and
// a queue for presentations. SV_RequestSession checks a request by its kind and the dedicated
// setting, then stores or ignores it. The tests read the result back with the matching take call,
// or let SV_ProcessPendingRequests, SV_Frame or SV_ExecuteSessionTransition carry it out. External
// maps and quits have a pending state of their own. Requests are global, so they are cleared on
// both sides of each test.
class SvSession : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        SV_ClearSessionRequests();
    }
    // Several tests switch dedicated off, so it is put back to 1 before the server shuts down and
    // the next test begins.
    void TearDown() override {
        Cvar_Set("dedicated", "1");
        SV_ClearSessionRequests();
        ServerTest::TearDown();
    }
    // The result starts zeroed and the return value is dropped, so kind 0 tells the caller that
    // nothing was pending. Taking also empties the slot: a second call gives kind 0.
    static pending_session_t Take() {
        pending_session_t out{};
        SV_TakeSessionTransition(&out);
        return out;
    }
};

TEST_F(SvSession, RequestsAreTakenByTheirKindsRules) {
    // The same kind and name can appear twice with a different dedicated value, because the
    // setting decides too: loading "s1" (kind 4) is taken on a listen server and ignored on a
    // dedicated one, while kinds 1, 2 and 5 are taken on a dedicated one.
    struct row_t {
        int kind;
        std::string name;
        bool dedicated;
        const char *taken;  // the name stored, or null when ignored
    } rows[] = {
        {1, "Maps\\Test\\t.vrx", true, "Maps\\Test\\t.vrx"},
        {2, "u", true, "Maps\\Test\\u.vrx"},  // resolved as the map command resolves it
        {1, "", true, nullptr},
        {2, "Maps\\Nowhere\\x.vrx", true, nullptr},
        {3, "menu_main", false, "menu_main"},
        {3, "menu_campaign_2", false, "menu_campaign_2"},
        {3, "menu_main", true, nullptr},
        {3, "menu_Main", false, nullptr},
        {3, "menu_", false, nullptr},
        {3, "main", false, nullptr},
        {3, "menu_" + std::string(251, 'a'), false, nullptr},  // 256 characters
        {4, "s1", false, "s1"},
        {4, "s1", true, nullptr},
        {4, "a/b", false, nullptr},
        {4, "a\\b", false, nullptr},
        {4, "", false, nullptr},
        {5, "zone", true, "zone"},
        {5, std::string(255, 'z'), true, nullptr},  // set below: 255 is the longest taken
        {5, std::string(256, 'z'), true, nullptr},
        {5, "", false, nullptr},
        {0, "x", false, nullptr},
        {9, "x", false, nullptr},
    };
    // The expected pointer must refer to the row's own 255-character string, which exists only
    // once the array is built. The index counts from zero, so a row inserted above this one has to
    // change it.
    rows[17].taken = rows[17].name.c_str();
    for (const row_t &row : rows) {
        Cvar_Set("dedicated", row.dedicated ? "1" : "0");
        Stderr([&] { SV_RequestSession(row.kind, row.name.c_str()); });
        // Taking after each request also empties the slot, so a row cannot see what an earlier row
        // left or trigger the replacement message.
        const pending_session_t got = Take();
        if (row.taken) {
            EXPECT_EQ(got.kind, static_cast<uint32_t>(row.kind)) << row.name;
            EXPECT_STREQ(got.name, row.taken);
        } else {
            EXPECT_EQ(got.kind, 0u) << row.kind << " " << row.name << " dedicated=" << row.dedicated;
        }
    }
    pending_session_t none{};
    EXPECT_FALSE(SV_TakeSessionTransition(&none));
    EXPECT_FALSE(SV_TakeSessionPresentation(&none)) << "transitions never queue as presentations";
}

TEST_F(SvSession, ALaterTransitionReplacesThePendingOne) {
    SV_RequestSession(1, kTestMap);
    // There is one slot, so the newer request wins. The first Take below returns kind 2 and the
    // next one finds nothing, which shows that kind 1 was dropped and not kept behind it.
    const std::string err = Stderr([] { SV_RequestSession(2, "Maps\\Test\\u.vrx"); });
    EXPECT_NE(err.find("SV_RequestSession: replacing pending transition 1 with 2\n"), std::string::npos) << err;
    const pending_session_t got = Take();
    EXPECT_EQ(got.kind, 2u);
    EXPECT_STREQ(got.name, "Maps\\Test\\u.vrx");
    EXPECT_EQ(Take().kind, 0u);
    EXPECT_EQ(Stderr([] { SV_RequestSession(2, "nowhere"); }).find("replacing"), std::string::npos)
        << "an ignored request replaces nothing";
}

TEST_F(SvSession, SixteenPresentationsQueueInOrder) {
    Cvar_Set("dedicated", "0");
    std::string err;
    // Even numbers ask for kind 6 and odd ones for kind 7. The variable err is overwritten on each
    // pass, so after the loop it holds just the output of the seventeenth request, movie16.
    for (int i = 0; i < 17; ++i)
        err = Stderr([i] { SV_RequestSession(i % 2 ? 7 : 6, ("movie" + std::to_string(i)).c_str()); });
    EXPECT_EQ(err, "SV_RequestSession: local presentation queue full\n");
    SV_RequestSession(6, "");  // ignored, not queued
    pending_session_t item{};
    // Reading back movie0 to movie15 shows that a full queue refuses the newcomer and does not
    // push out the oldest entry.
    for (int i = 0; i < 16; ++i) {
        ASSERT_TRUE(SV_TakeSessionPresentation(&item)) << i;
        EXPECT_EQ(item.kind, i % 2 ? 7u : 6u);
        EXPECT_EQ(std::string(item.name), "movie" + std::to_string(i));
    }
    EXPECT_FALSE(SV_TakeSessionPresentation(&item));

    Cvar_Set("dedicated", "1");
    SV_RequestSession(6, "intro");
    EXPECT_FALSE(SV_TakeSessionPresentation(&item)) << "a dedicated server presents nothing";

    // Presentations are accepted again once dedicated is off. One request goes to the queue and
    // one to the transition slot, so shutdown has both to empty.
    Cvar_Set("dedicated", "0");
    SV_RequestSession(6, "intro");
    SV_RequestSession(2, kTestMap);
    SV_Shutdown();
    EXPECT_FALSE(SV_TakeSessionPresentation(&item)) << "shutdown empties the queue";
    EXPECT_EQ(Take().kind, 0u) << "and the transition";
}

TEST_F(SvSession, ADedicatedServerCarriesOutItsTransitionAtThePendingStep) {
    SV_Map(kTestMap);
    ASSERT_EQ(sv.state, ss_game);
    // The return value tells whether a request was carried out: false with nothing pending, true
    // for the map change, then false again because the request was used up.
    EXPECT_FALSE(SV_ProcessPendingRequests());
    SV_RequestSession(2, "Maps\\Test\\u.vrx");
    const std::string err = Stderr([] { EXPECT_TRUE(SV_ProcessPendingRequests()); });
    EXPECT_NE(err.find("Server initialized."), std::string::npos) << err;
    EXPECT_STREQ(sv.configstrings[CS_MAPNAME], "Maps\\Test\\u.vrx");
    EXPECT_FALSE(SV_ProcessPendingRequests());
}

TEST_F(SvSession, ExternalMapComesFirstAndTheQuitAtTheNextStep) {
    SV_Map(kTestMap);
    // An empty map name, a map that cannot be found and a kind of 2 are each refused, and none of
    // them may leave a request pending.
    EXPECT_FALSE(PF_RequestExternalTransition(0, ""));
    EXPECT_FALSE(Stderr([] { EXPECT_FALSE(PF_RequestExternalTransition(0, "Maps\\Nowhere\\x.vrx")); }).empty());
    EXPECT_FALSE(PF_RequestExternalTransition(2, kTestMap));
    EXPECT_FALSE(SV_ExternalRequestPending());

    // The quit ends the process, so both requests are made in the death test's own child: this
    // process never holds a pending quit that a later test's frame would carry out.
    auto map_then_quit = [] {
        // Each exit code names the stage that failed: 3 when a request or the first step was
        // refused, 4 when the map did not start first or the quit was no longer pending, 5 when
        // the second step returned and did not end the process.
        if (!PF_RequestExternalTransition(0, "u") || !SV_RequestQuit() || !SV_ProcessPendingRequests())
            _exit(3);
        if (strcmp(sv.configstrings[CS_MAPNAME], "Maps\\Test\\u.vrx") != 0 || !SV_ExternalRequestPending())
            _exit(4);  // the map first; the quit waits for the next step
        SV_ProcessPendingRequests();
        _exit(5);
    };
    // The dots in the pattern stand for the backslashes of the map path. Exit code 0 can come only
    // from the quit itself, since the lambda's own exits use 3, 4 and 5.
    EXPECT_EXIT(map_then_quit(), testing::ExitedWithCode(0),
                "stub: map started Maps.Test.u\\.vrx ingame=1\n.*stub: shutdown");
    EXPECT_FALSE(SV_ExternalRequestPending());
}

TEST_F(SvSession, AnExternalMapEndsABurstAndStartsAtTheNextFrame) {
    Cvar_Set("stub_frames_to_run", "5");
    Cvar_Set("stub_script", "2:external map Maps\\Test\\u.vrx");
    SV_Map(kTestMap);
    // Taken after the map start, because the test measures how far the frame number moves and not
    // its absolute value.
    const uint32_t first = sv.framenum;
    SV_Frame(100);
    EXPECT_EQ(sv.framenum - first, 2u) << "the burst of 5 ends after the frame that asked";
    EXPECT_TRUE(SV_ExternalRequestPending());
    // The external map is not started within the burst that asked for it; this second call starts
    // it before the pending flag clears.
    const std::string err = Stderr([] { SV_Frame(100); });
    EXPECT_NE(err.find("stub: map started Maps\\Test\\u.vrx ingame=1\n"), std::string::npos) << err;
    EXPECT_FALSE(SV_ExternalRequestPending());
    Cvar_Set("stub_frames_to_run", "");
}

TEST_F(SvSession, TransitionsCarriedOut) {
    ASSERT_TRUE(FS_GenerateScriptScopeId(fs_script_session));
    const std::string scope = fs_script_session;
    std::vector<std::string> prepared;
    // A lambda without captures can still reach a static local, so prepare remains convertible to
    // a plain function pointer. The pointer is set again on each run because the vector it refers
    // to is a local.
    static std::vector<std::string> *seen;
    seen = &prepared;
    auto prepare = [](const char *map) { seen->push_back(map); };

    pending_session_t keep{2, "Maps\\Test\\u.vrx"};
    EXPECT_EQ(SV_ExecuteSessionTransition(&keep, prepare), 1);
    EXPECT_EQ(fs_script_session, scope) << "kind 2 keeps the script storage";
    pending_session_t fresh{1, "Maps\\Test\\t.vrx"};
    EXPECT_EQ(SV_ExecuteSessionTransition(&fresh, prepare), 1);
    EXPECT_STREQ(fs_script_session, "") << "kind 1 starts with fresh script storage";
    EXPECT_EQ(prepared, (std::vector<std::string>{"Maps\\Test\\u.vrx", "Maps\\Test\\t.vrx"}));

    // Going to a menu succeeds with the server dead and without calling prepare, so the count of
    // two below covers this transition as well as the failed ones.
    pending_session_t menu{3, "menu_main"};
    EXPECT_EQ(SV_ExecuteSessionTransition(&menu, prepare), 1);
    EXPECT_EQ(sv.state, ss_dead);
    pending_session_t missing{4, "nosuchsave"};
    Stderr([&] { EXPECT_EQ(SV_ExecuteSessionTransition(&missing, prepare), 0); });
    // Kind 6 belongs to the presentation queue, so executing it as a transition returns 0.
    pending_session_t movie{6, "intro"};
    EXPECT_EQ(SV_ExecuteSessionTransition(&movie, prepare), 0);
    EXPECT_EQ(prepared.size(), 2u) << "nothing is prepared for a transition that fails early";
}

}  // namespace
}  // namespace svtest
