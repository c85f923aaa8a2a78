// Sign-in against an in-process hub: the device, login and user chain, a second begin, a clean
// restart after shutdown, failed steps, expiry and logout, and what set-up asks of the platform.
#include "tests/online/online_fixture.h"

namespace online_test {
namespace {

// The hub lives in the test's own process, so nothing is answered until Pump runs. Tests alternate
// between a request or hub control, a Pump, and checks on status and log.
class OnlineSignIn : public OnlineTest {
  protected:
    void SetUp() override {
        OnlineTest::SetUp();
        SetAllKeysInEnvironment();
        setenv("QLM_EOS_CONFIG", (root_ / "absent.cfg").c_str(), 1);
    }
    // A failed ASSERT returns from this helper only; the calling test carries on after it.
    void SignIn() {
        ASSERT_TRUE(Online_Begin());
        Pump();
        ASSERT_TRUE(Online_Ready()) << Online_Status();
    }
};

TEST_F(OnlineSignIn, NewDeviceCreatesItsUserAndASecondBeginAsksNothing) {
    EXPECT_STREQ(Online_Status(), "Connect to Internet games.");
    ASSERT_TRUE(Online_Begin());
    EXPECT_TRUE(Online_Begin());  // the sign-in runs: no second device id
    EXPECT_FALSE(Online_Ready());
    Pump();
    // The dash stands where a user id would be, as no user is known yet. Login answers 3 for a
    // device without a user, and that answer leads on to create_user, which brings the first id.
    const std::vector<std::string> expected = {"hub: - hello -> 0", "hub: - relay -> 0", "hub: - queues -> 0",
                                               "hub: - device_id -> 0", "hub: - login -> 3",
                                               "hub: " + User(1) + " create_user -> 0"};
    EXPECT_EQ(log_, expected);
    EXPECT_EQ(statuses_, (std::vector<std::string>{"Signing in to Internet games...", "Connected to Internet games."}));
    EXPECT_TRUE(Online_Ready());
    EXPECT_STREQ(online.local_user.id, User(1).c_str());
    EXPECT_TRUE(Online_Begin());
    Pump();
    // Still 1 after three begins: neither the one during sign-in nor the one after it asked for
    // another device id.
    EXPECT_EQ(LogCount("hub: - device_id -> 0"), 1);
}

TEST_F(OnlineSignIn, ShutdownLeavesNothingAndALaterBeginFindsTheDevice) {
    SignIn();
    Online_Shutdown();
    EXPECT_EQ(OnlineStandIn_LeftoverNotifications(), 0);
    EXPECT_FALSE(OnlineStandIn_Initialized());
    EXPECT_FALSE(Online_PlatformExists());
    EXPECT_FALSE(Online_Ready());
    // Emptied so that the comparison below sees the second sign-in alone.
    log_.clear();
    SignIn();
    // hub_ outlives the shutdown and remembers the device. The 24 for device_id therefore does not
    // stop the chain, and login succeeds with the old user, so no create_user follows.
    EXPECT_EQ(log_, (std::vector<std::string>{"hub: - hello -> 0", "hub: - relay -> 0", "hub: - queues -> 0",
                                              "hub: - device_id -> 24",
                                              "hub: " + User(1) + " login -> 0"}));
    EXPECT_STREQ(Online_Status(), "Connected to Internet games.");
}

TEST_F(OnlineSignIn, SetupAsksForRelayPolicyQueuesAndBucket) {
    struct case_t {
        const char *force_relay;
        int64_t relay;
    };
    for (const case_t c : {case_t{"0", SDK_RELAY_ALLOWED}, case_t{"1", SDK_RELAY_FORCED}}) {
        // Set before Online_Begin, since the relay policy is sent to the hub during set-up.
        Cvar_Set("online_force_relay", c.force_relay);
        Cvar_Set("fs_expansion", "2");
        ASSERT_TRUE(Online_Begin());
        // Each begin after a shutdown is a new connection of the hub.
        const OnlineHub::connection_t *conn = hub_.Connection(c.relay == SDK_RELAY_ALLOWED ? 1 : 2);
        ASSERT_NE(conn, nullptr);
        EXPECT_EQ(conn->relay, c.relay);
        // 8388608 bytes is 8 MiB, the same in each direction.
        EXPECT_EQ(conn->queue_in, 8388608);
        EXPECT_EQ(conn->queue_out, 8388608);
        EXPECT_STREQ(online.bucket_id, "vorthane-36-2");
        EXPECT_STREQ(online.socket.name, "Quillmoor");
        Online_Shutdown();
    }
}

TEST_F(OnlineSignIn, FailedStepsLeaveTheirStatusAndLine) {
    struct case_t {
        const char *control;
        bool begin;  // what Online_Begin answers
        const char *status;
        const char *err;
        bool platform;  // still there afterwards
    };
    // The first three fail in answers that arrive after Online_Begin has returned true, and the
    // platform stays. The relay and queue steps fail inside Online_Begin, which returns false and
    // takes the platform down again. Result 18 is reported in words, unlike 7 and 9.
    const case_t cases[] = {
        {"fail login 7", true, "guest login: result 7", "EOS guest login: result 7\n", true},
        {"fail device_id 9", true, "create Device ID: result 9", "EOS create Device ID: result 9\n", true},
        {"fail create_user 18", true, "create guest: not found", "EOS create guest: not found\n", true},
        {"fail relay 5", false, "Internet relay policy could not be configured.",
         "EOS configure relay policy: result 5\n", false},
        {"fail queues 4", false, "Internet packet queues could not be configured.",
         "EOS configure packet queues: result 4\n", false},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.control);
        OnlineHub hub;  // a fresh device each time
        OnlineStandIn_UseHub(&hub);
        ASSERT_TRUE(hub.Control(c.control));
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(Online_Begin(), c.begin);
        Pump();
        // Compared whole, so each failure must print exactly its one line.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
        EXPECT_STREQ(Online_Status(), c.status);
        EXPECT_FALSE(Online_Ready());
        EXPECT_EQ(Online_PlatformExists(), c.platform);
        if (!c.platform) {
            EXPECT_FALSE(OnlineStandIn_Initialized());
            EXPECT_EQ(OnlineStandIn_LeftoverNotifications(), 0);
        }
        // The failure was one call's: beginning again signs in.
        EXPECT_TRUE(Online_Begin());
        Pump();
        EXPECT_TRUE(Online_Ready()) << Online_Status();
        // Comes before the end of the loop body, where the hub of this round is destroyed.
        Online_Shutdown();
    }
}

TEST_F(OnlineSignIn, NoHubMeansNoPlatform) {
    OnlineStandIn_UseHub(nullptr);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(Online_Begin());
    // Without a hub the failure shows inside Online_Begin, so no Pump is needed before the checks.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "EOS platform creation failed.\n");
    EXPECT_STREQ(Online_Status(), "EOS platform creation failed.");
    EXPECT_FALSE(OnlineStandIn_Initialized());
    // A hub address beyond this machine is never tried.
    setenv("QLM_ONLINE_HUB", "192.0.2.1:9", 1);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(Online_Begin());
    ::testing::internal::GetCapturedStderr();
}

TEST_F(OnlineSignIn, DelayedLoginWaitsForTheHubClock) {
    ASSERT_TRUE(hub_.Control("delay login 500"));
    ASSERT_TRUE(Online_Begin());
    Pump();
    EXPECT_FALSE(Online_Ready());
    // One millisecond short of the delay, so even a Pump must not deliver the answer. At 500 it is
    // due, which fixes the limit as inclusive.
    hub_.SetClock(499);
    Pump();
    EXPECT_FALSE(Online_Ready());
    hub_.SetClock(500);
    Pump();
    EXPECT_TRUE(Online_Ready()) << Online_Status();
}

TEST_F(OnlineSignIn, ExpiryLogsInAgainAndLogoutEndsTheSession) {
    SignIn();
    ASSERT_TRUE(hub_.Control("expire_auth " + User(1)));
    Pump();
    // The count is 1, not 2, because the first sign-in logged "- login -> 3" and create_user
    // instead of this line.
    EXPECT_EQ(LogCount("hub: " + User(1) + " login -> 0"), 1);
    EXPECT_TRUE(Online_Ready());

    // An expiry while a sign-in runs asks for no second login.
    ASSERT_TRUE(hub_.Control("delay login 100"));
    // The delay holds the login that this expiry starts, so the second expiry below falls while it
    // is still running.
    ASSERT_TRUE(hub_.Control("expire_auth 1"));
    Pump();
    ASSERT_TRUE(hub_.Control("expire_auth 1"));
    Pump();
    // Well past the 100 ms delay, so the held login is answered at the next Pump.
    hub_.SetClock(1000);
    Pump();
    // One from the first expiry and one from the pair. A login for each of the pair would make 3.
    EXPECT_EQ(LogCount("hub: " + User(1) + " login -> 0"), 2);

    ASSERT_TRUE(hub_.Control("login_status 1 0"));
    Pump();
    EXPECT_STREQ(Online_Status(), "EOS guest login expired. Reconnect to Internet games.");
    EXPECT_FALSE(Online_Ready());
    // Unlike a shutdown, a logout ends the session but leaves the platform up.
    EXPECT_TRUE(Online_PlatformExists());
}

}  // namespace
}  // namespace online_test
