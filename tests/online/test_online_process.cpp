// The hub and online_check as processes: a dedicated program signs in over 127.0.0.1, shows its
// status lines and no credential, idles without spinning, and fails plainly with no hub.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/online/online_process.h"

namespace online_test {
namespace {

// These values play two parts: StartCheck passes them to each online_check as its environment, and
// ExpectNoKey searches for them in the output. Each must therefore be text that ordinary output
// would not contain, or the leak checks would fail without a leak.
const std::map<std::string, std::string> kKeys = {
    {"QLM_EOS_PRODUCT_ID", "prodkey-5d1c"},   {"QLM_EOS_SANDBOX_ID", "sandkey-88af"},
    {"QLM_EOS_DEPLOYMENT_ID", "deplkey-0b3e"}, {"QLM_EOS_CLIENT_ID", "clientkey-7a21"},
    {"QLM_EOS_CLIENT_SECRET", "secretkey-c4f9"}};

// Gives each test its own directory tree and, through port_, its own hub. StartHub must come
// before StartCheck(true), because the hub address is built from the port that StartHub read.
class OnlineProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name together keep tests that run side by side out of each
        // other's files.
        root_ = std::filesystem::temp_directory_path() /
                ("qlm-online-e2e-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a run that was killed before TearDown could have left a tree
        // of the same name.
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "data");
        std::filesystem::create_directories(root_ / "app");
        std::ofstream(root_ / "data" / "Vorn.MPQ");
        std::filesystem::create_directories(root_ / "data" / "Maps" / "Test");
        // The temporary stream closes at the end of the statement, so the 5000 bytes are in the
        // file before any program is started.
        std::ofstream(root_ / "data" / "Maps" / "Test" / "t.vrx", std::ios::binary) << std::string(5000, 'm');
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // Passes port 0 and learns the real port from the hub's own line. The prefix "hub: port " is
    // 10 characters, so substr(10) leaves just the number. If no line arrives within 10 seconds
    // port_ is empty, which each caller asserts against before going on.
    std::unique_ptr<Spawned> StartHub() {
        auto hub = std::make_unique<Spawned>(std::vector<std::string>{QLM_ONLINE_HUB_PROGRAM, "--port", "0"},
                                             std::map<std::string, std::string>{});
        const std::string line = hub->AwaitLine("hub: port ", 10);
        port_ = line.empty() ? "" : line.substr(10);
        return hub;
    }
    // Builds the environment in layers: the keys, then extra, then the fixed entries. The result
    // is a dedicated program reading the test's own data directory and taking its commands through
    // Write.
    std::unique_ptr<Spawned> StartCheck(bool with_hub, const std::map<std::string, std::string> &extra = {}) {
        std::map<std::string, std::string> env = kKeys;
        // insert keeps an entry that already exists, so extra can add variables but cannot replace
        // a key. The assignments that follow do replace, so they win over extra.
        env.insert(extra.begin(), extra.end());
        env["APPDATA"] = (root_ / "app").string();
        // Nothing creates absent.cfg, so the path names a file that does not exist.
        env["QLM_EOS_CONFIG"] = (root_ / "absent.cfg").string();
        env["SDL_VIDEODRIVER"] = "dummy";
        env["SDL_AUDIODRIVER"] = "dummy";
        // With the dummy drivers above, removing these keeps the program off any display of the
        // machine that runs the tests.
        std::vector<std::string> unset = {"DISPLAY", "WAYLAND_DISPLAY"};
        // Without a hub the variable has to be removed, not just left alone, since one set in the
        // test runner's environment could otherwise be inherited.
        if (with_hub)
            env["QLM_ONLINE_HUB"] = "127.0.0.1:" + port_;
        else
            unset.push_back("QLM_ONLINE_HUB");
        return std::make_unique<Spawned>(
            std::vector<std::string>{QLM_ONLINE_CHECK_PROGRAM, "-data", (root_ / "data").string(), "+set", "dedicated",
                                     "1", "+set", "stub_external", "1"},
            env, unset);
    }
    // UDP sockets the process holds: its socket descriptors found in its UDP table.
    static int UdpSockets(pid_t pid) {
        // Socket links read like "socket:[12345]". The prefix is 8 characters and the closing
        // bracket 1, so for these 14 characters substr(8, 5) yields the inode "12345".
        std::set<std::string> inodes;
        const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
        for (const auto &entry : std::filesystem::directory_iterator(fds)) {
            // A descriptor may close between the listing and this read. The error code turns that
            // into a skipped entry where the other overload would throw.
            std::error_code ec;
            const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
            if (!ec && target.rfind("socket:[", 0) == 0)
                inodes.insert(target.substr(8, target.size() - 9));
        }
        int n = 0;
        for (const char *table : {"udp", "udp6"}) {
            // This table lists the UDP sockets of the process's whole network namespace, other
            // processes included, which is why rows count only when their inode is among the
            // descriptors found above. A table that cannot be opened adds nothing.
            std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
            std::string line;
            // Drops the row of column titles.
            std::getline(in, line);
            while (std::getline(in, line)) {
                std::istringstream fields(line);
                std::string f;
                // The inode is the tenth field, so after ten reads f holds it.
                for (int i = 0; i < 10 && fields >> f; ++i) {
                }
                if (inodes.count(f))
                    ++n;
            }
        }
        return n;
    }
    // A failure message adds the variable's name, not its value.
    static void ExpectNoKey(const std::string &text) {
        for (const auto &[name, value] : kKeys)
            EXPECT_EQ(text.find(value), std::string::npos) << name;
    }

    std::filesystem::path root_;
    std::string port_;
};

// Follows one sign-in from start to exit, measuring CPU time while the program is connected and
// has no commands waiting.
TEST_F(OnlineProcess, DedicatedProgramSignsInThroughTheHubAndIdles) {
    auto hub = StartHub();
    ASSERT_FALSE(port_.empty()) << hub->err;
    auto check = StartCheck(true);
    check->Write("online_begin\nonline_await \"Connected to Internet games.\" 10000\n");
    // AwaitLine matches on a prefix and returns the whole line, so the comparison also covers the
    // rest of the status text.
    ASSERT_EQ(check->AwaitLine("online status: Connected", 15), "online status: Connected to Internet games.")
        << check->out << check->err;

    // Signed in and idle: the program sleeps on its descriptors.
    const double before = check->CpuSeconds();
    sleep(5);
    const double used = check->CpuSeconds() - before;
    // 0.05 CPU seconds in 5 seconds is 1 percent of one core. A loop that polls without blocking
    // would use far more.
    EXPECT_LT(used, 0.05) << "CPU seconds over 5 s idle";

    check->Write("online_ready\nquit\n");
    EXPECT_EQ(check->Wait(15), 0) << check->err;
    // The first 1 is the answer of online_begin, printed after the status it caused; the second is
    // the answer of online_ready. Searching for all four lines as one string also checks their
    // order and that nothing comes between them.
    const std::string expected = "online status: Signing in to Internet games...\n1\n"
                                 "online status: Connected to Internet games.\n1\n";
    EXPECT_NE(check->out.find(expected), std::string::npos) << check->out;
    // The hub ends when its input closes. Its log is searched only after Wait, when it has nothing
    // more to write.
    hub->CloseInput();
    EXPECT_EQ(hub->Wait(10), 0);
    EXPECT_NE(hub->out.find("hub: 00000000000000000000000000000001 create_user -> 0\n"), std::string::npos) << hub->out;
    for (const std::string *text : {&check->out, &check->err, &hub->out, &hub->err})
        ExpectNoKey(*text);
}

TEST_F(OnlineProcess, HubControlLinesReachTheProgram) {
    auto hub = StartHub();
    ASSERT_FALSE(port_.empty()) << hub->err;
    // Sent before the program starts, so that the failure is in place for its first login.
    hub->Write("fail login 7\n");
    auto check = StartCheck(true);
    // The failure is used up by one login, so the second online_begin gets through. The status
    // text lacks the "EOS" that begins the same message on stderr.
    check->Write("online_begin\nonline_await \"guest login: result 7\" 10000\nonline_begin\n"
                 "online_await \"Connected to Internet games.\" 10000\n");
    ASSERT_FALSE(check->AwaitLine("online status: Connected", 15).empty()) << check->out << check->err;
    // Waiting for the connected status first matters: this line ends the login of user 1, which
    // must exist by then.
    hub->Write("login_status 1 0\n");
    check->Write("online_await \"EOS guest login expired. Reconnect to Internet games.\" 10000\nonline_ready\nquit\n");
    EXPECT_EQ(check->Wait(15), 0) << check->out << check->err;
    EXPECT_NE(check->err.find("EOS guest login: result 7\n"), std::string::npos) << check->err;
    // The 0 is online_ready's answer once the login has expired.
    EXPECT_NE(check->out.find("online status: EOS guest login expired. Reconnect to Internet games.\n0\n"),
              std::string::npos)
        << check->out;
}

// Here the hub process goes away under a connected program, which must report the same status as
// for an expired login.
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
    // The 0 from online_ready shows that the loss has been handled, so the CPU measurement below
    // does not include that work.
    ASSERT_EQ(check->AwaitLine("0", 15), "0") << check->out << check->err;
    // A descriptor whose other end has closed keeps reporting itself readable. A program that went
    // on waiting on it would wake at once each time and burn CPU here.
    const double before = check->CpuSeconds();
    sleep(2);
    EXPECT_LT(check->CpuSeconds() - before, 0.05) << "CPU seconds over 2 s with the hub gone";
    check->Write("quit\n");
    EXPECT_EQ(check->Wait(15), 0) << check->err;
}

// online_begin fails at once and prints 0. The status then stays as it is, so the wait runs out
// its 300 ms, and the process exits with 2 where the tests whose waits succeed get 0.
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

TEST_F(OnlineProcess, AServerLobbyIsHostedOnlineAndListedUntilTheHostQuits) {
    auto hub = StartHub();
    ASSERT_FALSE(port_.empty()) << hub->err;
    auto host = StartCheck(true);
    host->Write("set online_mode 1\nonline_begin\nonline_await \"Connected to Internet games.\" 10000\n"
                "lobby_prepare Maps\\Test\\t.vrx\nlobby_config 2 2 Test\n"
                "lobby_slot 0 1 0 0 0 0 0 0 100 Open\nlobby_slot 1 1 1 0 0 1 1 0 100 Open\n");
    ASSERT_EQ(host->AwaitLine("online status: Hosting", 15), "online status: Hosting an Internet game.")
        << host->out << host->err;
    // Hosting goes through the hub, so the process must hold no UDP socket of its own.
    EXPECT_EQ(UdpSockets(host->Pid()), 0);

    auto joiner = StartCheck(true);
    joiner->Write("online_begin\nonline_await \"Connected to Internet games.\" 10000\nonline_search 0 0\n"
                  "online_await \"1 Internet games found.\" 10000\nonline_list\n");
    const std::string row = joiner->AwaitLine("online game 0: ", 15);
    ASSERT_FALSE(row.empty()) << joiner->out << joiner->err;
    // The spaces around a field make it match whole: " max=2 " does not match "max=20".
    for (const char *field : {" name=Test ", " map=Maps\\Test\\t.vrx ", " players=0 ", " max=2 ", " slots=2 ",
                              " state=0"})
        EXPECT_NE(row.find(field), std::string::npos) << field << " in " << row;
    // The summary line follows the rows, so seeing it means the listing is complete.
    EXPECT_NE(joiner->AwaitLine("online_list: ", 5), "") << joiner->out;

    host->Write("quit\n");
    // The host must be gone before the joiner searches again, or its game could still be listed.
    EXPECT_EQ(host->Wait(15), 0) << host->err;
    joiner->Write("online_search 0 0\n"
                  "online_await \"No Internet games are open right now. Create one, or refresh later.\" 10000\n"
                  "online_list\nquit\n");
    EXPECT_EQ(joiner->Wait(15), 0) << joiner->out << joiner->err;
    EXPECT_NE(joiner->out.find("online_list: 0 games\n"), std::string::npos) << joiner->out;
    hub->CloseInput();
    EXPECT_EQ(hub->Wait(10), 0);
    for (const std::string *text : {&host->out, &host->err, &joiner->out, &joiner->err, &hub->out})
        ExpectNoKey(*text);
}

// Takes a joiner through the map download, the start of the game and five frames, then kills it to
// see that the host drops the peer. A third program watches whether the game is listed before and
// after the start.
TEST_F(OnlineProcess, AJoinerGetsTheMapOverPeersAndPlaysUntilItIsKilled) {
    std::string map(100000, '\0');
    // The bytes run 3, 10, 17 and so on, and repeat only after 256, so a lost or misplaced piece
    // of the map would normally change the checksum.
    for (size_t i = 0; i < map.size(); ++i)
        map[i] = static_cast<char>((i * 7 + 3) & 0xff);
    std::ofstream(root_ / "data" / "Maps" / "Test" / "t.vrx", std::ios::binary) << map;
    char crc[16];
    // Eight lower-case hex digits with leading zeros, the form used both in the --mapready
    // argument and in the output searched below.
    snprintf(crc, sizeof(crc), "%08x",
             static_cast<unsigned>(crc32(0, reinterpret_cast<const Bytef *>(map.data()), static_cast<uInt>(map.size()))));

    auto hub = StartHub();
    ASSERT_FALSE(port_.empty()) << hub->err;
    auto host = StartCheck(true);
    host->Write("set online_mode 1\nonline_begin\nonline_await \"Connected to Internet games.\" 10000\n"
                "lobby_prepare Maps\\Test\\t.vrx\nlobby_config 2 3 Test\n"
                "lobby_slot 0 1 0 0 0 0 0 0 100 Open\nlobby_slot 1 1 1 0 0 1 1 0 100 Open\n"
                "lobby_slot 2 1 2 0 0 2 2 0 100 Open\n");
    ASSERT_EQ(host->AwaitLine("online status: Hosting", 15), "online status: Hosting an Internet game.")
        << host->out << host->err;

    auto joiner = StartCheck(true);
    joiner->Write("online_begin\nonline_await \"Connected to Internet games.\" 10000\nonline_search 0 0\n"
                  "online_await \"1 Internet games found.\" 10000\nonline_join 0\n"
                  "online_await \"Connecting to game host...\" 10000\n"
                  "online_connect --getmap --mapready " + std::string(crc) +
                  " Maps\\Test\\t.vrx --frames 5 --timeout 30000\n");
    // The map must have arrived before the host starts the game.
    ASSERT_FALSE(joiner->AwaitLine("getmap done ", 20).empty()) << joiner->out << joiner->err << host->err;
    // Finding the game now, while the lobby is open, gives meaning to the later search that finds
    // none.
    auto third = StartCheck(true);
    third->Write("online_begin\nonline_await \"Connected to Internet games.\" 10000\nonline_search 0 0\n"
                 "online_await \"1 Internet games found.\" 10000\nonline_list\n");
    EXPECT_FALSE(third->AwaitLine("online game 0: ", 15).empty()) << third->out << third->err;

    host->Write("map Maps\\Test\\t.vrx\n");
    EXPECT_EQ(host->AwaitLine("online status: Internet game in progress.", 20),
              "online status: Internet game in progress.")
        << host->out << host->err;
    ASSERT_FALSE(joiner->AwaitLine("online_connect: exit ", 30).empty()) << joiner->out << joiner->err << host->err;
    const std::string &out = joiner->out;
    EXPECT_NE(out.find("online_connect: exit 0\n"), std::string::npos) << out;
    const size_t first = out.find("oob client_connect 36\n");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find("svc_lobby_setup map=Maps\\Test\\t.vrx local_slot=0"), std::string::npos) << out;
    int chunks = 0, frames = 0;
    // Searching on from at + 1 keeps find from returning the same match again.
    for (size_t at = out.find("mapdata total=100000 crc="); at != std::string::npos; at = out.find("mapdata total=", at + 1))
        ++chunks;
    for (size_t at = out.find("svc_frame"); at != std::string::npos; at = out.find("svc_frame", at + 1))
        ++frames;
    // At 1132 bytes a piece, 88 pieces carry 99616 bytes and an 89th carries the remaining 384.
    EXPECT_EQ(chunks, 89) << out;
    EXPECT_NE(out.find(" len=1132\n"), std::string::npos);
    EXPECT_NE(out.find("getmap done bytes=100000 crc=" + std::string(crc) + " ok\n"), std::string::npos) << out;
    EXPECT_NE(out.find("oob client_connect 36\n", first + 1), std::string::npos) << out;  // signs on again
    EXPECT_EQ(frames, 5) << out;
    EXPECT_EQ(host->err.find("NET_OpenIP"), std::string::npos) << host->err;  // no UDP port, even in the game
    EXPECT_EQ(UdpSockets(host->Pid()), 0);

    // Admission closed: the third player no longer finds it.
    third->Write("online_search 0 0\n"
                 "online_await \"No Internet games are open right now. Create one, or refresh later.\" 10000\n"
                 "quit\n");
    EXPECT_EQ(third->Wait(15), 0) << third->out << third->err;

    // SIGKILL cannot be caught, so the joiner has no chance to say goodbye and the host must
    // notice the loss by itself.
    kill(joiner->Pid(), SIGKILL);
    joiner->Wait(5);
    const auto killed = std::chrono::steady_clock::now();
    host->Write("online_ready\n");
    bool reaped = false;
    while (!reaped && std::chrono::steady_clock::now() - killed < std::chrono::seconds(2)) {
        // This line is not expected to come. The call serves as a wait of up to 50 ms that takes
        // in the host's output, so that host->err can grow between checks.
        host->AwaitLine("online status: never", 0.05);
        reaped = host->err.find("SV_ReapZombieClients: Internet peer 0 departed\n") != std::string::npos;
    }
    EXPECT_TRUE(reaped) << host->err;
    host->Write("quit\n");
    EXPECT_EQ(host->Wait(15), 0) << host->err;
    hub->CloseInput();
    EXPECT_EQ(hub->Wait(10), 0);
}

// Needs neither a hub nor online_begin: the variable passed through extra is set and
// online_fixture fills the list. Rooms count from 0, so game 7 is the last of 8.
TEST_F(OnlineProcess, SampleRoomsUnderTheInterfaceTestSwitch) {
    auto check = StartCheck(false, {{"QLM_UI_TEST", "1"}});
    check->Write("online_fixture\nonline_list\nquit\n");
    EXPECT_EQ(check->Wait(15), 0) << check->err;
    EXPECT_NE(check->out.find("online status: 8 Internet games found.\n"), std::string::npos) << check->out;
    EXPECT_NE(check->out.find("online game 7: id=eos:fixture7 "), std::string::npos) << check->out;
    EXPECT_NE(check->out.find("online_list: 8 games\n"), std::string::npos) << check->out;
}

}  // namespace
}  // namespace online_test
