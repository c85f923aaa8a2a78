// The hub and online_check as processes: a dedicated program signs in over 127.0.0.1, shows its
// status lines and no credential, idles without spinning, and fails plainly with no hub.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/online/online_process.h"

namespace online_test {
namespace {

const std::map<std::string, std::string> kKeys = {
    {"QLM_EOS_PRODUCT_ID", "prodkey-5d1c"},   {"QLM_EOS_SANDBOX_ID", "sandkey-88af"},
    {"QLM_EOS_DEPLOYMENT_ID", "deplkey-0b3e"}, {"QLM_EOS_CLIENT_ID", "clientkey-7a21"},
    {"QLM_EOS_CLIENT_SECRET", "secretkey-c4f9"}};

class OnlineProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("qlm-online-e2e-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "data");
        std::filesystem::create_directories(root_ / "app");
        std::ofstream(root_ / "data" / "Vorn.MPQ");
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    std::unique_ptr<Spawned> StartHub() {
        auto hub = std::make_unique<Spawned>(std::vector<std::string>{QLM_ONLINE_HUB_PROGRAM, "--port", "0"},
                                             std::map<std::string, std::string>{});
        const std::string line = hub->AwaitLine("hub: port ", 10);
        port_ = line.empty() ? "" : line.substr(10);
        return hub;
    }
    std::unique_ptr<Spawned> StartCheck(bool with_hub) {
        std::map<std::string, std::string> env = kKeys;
        env["APPDATA"] = (root_ / "app").string();
        env["QLM_EOS_CONFIG"] = (root_ / "absent.cfg").string();
        env["SDL_VIDEODRIVER"] = "dummy";
        env["SDL_AUDIODRIVER"] = "dummy";
        std::vector<std::string> unset = {"DISPLAY", "WAYLAND_DISPLAY"};
        if (with_hub)
            env["QLM_ONLINE_HUB"] = "127.0.0.1:" + port_;
        else
            unset.push_back("QLM_ONLINE_HUB");
        return std::make_unique<Spawned>(
            std::vector<std::string>{QLM_ONLINE_CHECK_PROGRAM, "-data", (root_ / "data").string(), "+set", "dedicated",
                                     "1", "+set", "stub_external", "1"},
            env, unset);
    }
    static void ExpectNoKey(const std::string &text) {
        for (const auto &[name, value] : kKeys)
            EXPECT_EQ(text.find(value), std::string::npos) << name;
    }

    std::filesystem::path root_;
    std::string port_;
};

TEST_F(OnlineProcess, DedicatedProgramSignsInThroughTheHubAndIdles) {
    auto hub = StartHub();
    ASSERT_FALSE(port_.empty()) << hub->err;
    auto check = StartCheck(true);
    check->Write("online_begin\nonline_await \"Connected to Internet games.\" 10000\n");
    ASSERT_EQ(check->AwaitLine("online status: Connected", 15), "online status: Connected to Internet games.")
        << check->out << check->err;

    // Signed in and idle: the program sleeps on its descriptors.
    const double before = check->CpuSeconds();
    sleep(5);
    const double used = check->CpuSeconds() - before;
    EXPECT_LT(used, 0.05) << "CPU seconds over 5 s idle";

    check->Write("online_ready\nquit\n");
    EXPECT_EQ(check->Wait(15), 0) << check->err;
    const std::string expected = "online status: Signing in to Internet games...\n1\n"
                                 "online status: Connected to Internet games.\n1\n";
    EXPECT_NE(check->out.find(expected), std::string::npos) << check->out;
    hub->CloseInput();
    EXPECT_EQ(hub->Wait(10), 0);
    EXPECT_NE(hub->out.find("hub: 00000000000000000000000000000001 create_user -> 0\n"), std::string::npos) << hub->out;
    for (const std::string *text : {&check->out, &check->err, &hub->out, &hub->err})
        ExpectNoKey(*text);
}

TEST_F(OnlineProcess, HubControlLinesReachTheProgram) {
    auto hub = StartHub();
    ASSERT_FALSE(port_.empty()) << hub->err;
    hub->Write("fail login 7\n");
    auto check = StartCheck(true);
    check->Write("online_begin\nonline_await \"guest login: result 7\" 10000\nonline_begin\n"
                 "online_await \"Connected to Internet games.\" 10000\n");
    ASSERT_FALSE(check->AwaitLine("online status: Connected", 15).empty()) << check->out << check->err;
    hub->Write("login_status 1 0\n");
    check->Write("online_await \"EOS guest login expired. Reconnect to Internet games.\" 10000\nonline_ready\nquit\n");
    EXPECT_EQ(check->Wait(15), 0) << check->out << check->err;
    EXPECT_NE(check->err.find("EOS guest login: result 7\n"), std::string::npos) << check->err;
    EXPECT_NE(check->out.find("online status: EOS guest login expired. Reconnect to Internet games.\n0\n"),
              std::string::npos)
        << check->out;
}

TEST_F(OnlineProcess, LostHubEndsTheSessionWithoutSpinning) {
    auto hub = StartHub();
    ASSERT_FALSE(port_.empty()) << hub->err;
    auto check = StartCheck(true);
    check->Write("online_begin\nonline_await \"Connected to Internet games.\" 10000\n");
    ASSERT_FALSE(check->AwaitLine("online status: Connected", 15).empty()) << check->out << check->err;
    hub->CloseInput();
    EXPECT_EQ(hub->Wait(10), 0);
    check->Write("online_await \"EOS guest login expired. Reconnect to Internet games.\" 10000\n");
    check->Write("online_ready\n");
    ASSERT_EQ(check->AwaitLine("0", 15), "0") << check->out << check->err;
    const double before = check->CpuSeconds();
    sleep(2);
    EXPECT_LT(check->CpuSeconds() - before, 0.05) << "CPU seconds over 2 s with the hub gone";
    check->Write("quit\n");
    EXPECT_EQ(check->Wait(15), 0) << check->err;
}

TEST_F(OnlineProcess, NoHubFailsPlatformCreationAndAwaitTimesOut) {
    auto check = StartCheck(false);
    check->Write("online_begin\nonline_await \"Connected to Internet games.\" 300\nquit\n");
    EXPECT_EQ(check->Wait(15), 2) << check->err;
    EXPECT_NE(check->out.find("online status: EOS platform creation failed.\n0\n"
                              "online_await: timed out (status: EOS platform creation failed.)\n"),
              std::string::npos)
        << check->out;
    ExpectNoKey(check->out + check->err);
}

}  // namespace
}  // namespace online_test
