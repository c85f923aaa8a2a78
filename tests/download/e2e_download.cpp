// The client as a process downloading from qlm_fakehost (whole, silent, damaged, refused, an
// unsafe path), storing the fake host's tickets, and against real servers: a listen host's own
// client never downloads, a joiner of a dedicated lobby fetches the lobby map, and a player
// seated in a lobby game keeps the host's ticket.
#include "e2e_fakehost.h"
#include "e2e_install.h"
#include "tests/server/sv_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <regex>
#include <sstream>
#include <thread>

namespace {

// Runs the client as a separate process against a scripted fake host or a real server, then judges
// it by exit code, stderr, the host's log and the files in its user folder. For the fake-host
// downloads, LobbyRun writes a reproducible map, starts the host, runs the client up to a frame
// limit and keeps both outputs for the test to inspect. The dedicated-server tests instead wait
// for log lines between steps, so that the lobby exists before the client connects.
const std::string &Demo() { return E2E_Demo(QLM_MKDEMO); }
const char *kBig = "Maps\\Download\\Big.vrx";

// The search resumes one character after each match, so overlapping matches would count too.
size_t Count(const std::string &hay, const std::string &needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
        ++n;
    return n;
}

std::string Hex(uint32_t v) {
    char text[16];
    snprintf(text, sizeof(text), "%08x", v);
    return text;
}

// The fixed seed gives the same bytes, and so the same CRC, on each run. The top byte of the state
// is used because the low bits of such a generator repeat after short periods.
std::string RandomMap(size_t n) {
    std::string out(n, '\0');
    uint32_t seed = 12345;
    for (char &c : out) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

uint32_t Crc(const std::string &b) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(b.data()), static_cast<uInt>(b.size())));
}

// Blocks until the client exits or the 60 second limit applies. APPDATA points into the
// installation, which is why the tests look for downloads and tickets under inst.appdata.
e2e_result_t RunClient(const Install &inst, const std::string &data, std::vector<std::string> args) {
    e2e_run_t r;
    r.args = {"-data", data};
    r.args.insert(r.args.end(), args.begin(), args.end());
    r.env = {{"APPDATA", inst.appdata}};
    r.cwd = inst.work;
    r.timeout_seconds = 60;
    return E2E_Run(r);
}

// A client connecting to a fake host that answers, puts the lobby on `map` once the client asks
// "new" and serves the big map with the extra options.
struct LobbyRun {
    // Held as a member because Downloaded() and the tests still use its paths after the client has
    // exited.
    Install inst{"dl"};
    std::string source = RandomMap(100000);
    std::string map_file;
    e2e_result_t client;
    std::string host_log;
    LobbyRun(const std::string &map, std::vector<std::string> host_options, int frames,
             const std::string &data = Demo()) {
        map_file = inst.work + "/big.bin";
        E2E_Write(map_file, source);
        std::vector<std::string> args = {"--answer", "client_connect 36 %n", "--script",
                                         WriteScript("new lobby:" + map + "\n"), "--map", map_file};
        args.insert(args.end(), host_options.begin(), host_options.end());
        // The host must be running before the client starts, since its address goes on the
        // client's command line.
        FakeHost host(args, 60);
        client = RunClient(inst, data, {"-connect", host.Address(), "+set", "com_frame_limit", std::to_string(frames)});
        // The doubled backslashes match literal text: the host's log spells control bytes and
        // backslashes as \x escapes, hence also \x5c in the mapready check.
        host_log = host.LogHolding("\\x02disconnect\\x00");
    }
    std::string Downloaded() const { return inst.appdata + "/vorthane/Maps/Download/Big.vrx"; }
};

TEST(DownloadProcess, WholeMapInThreeWindows) {
    LobbyRun run(kBig, {}, 200);
    const std::string &err = run.client.err;
    EXPECT_EQ(run.client.exit_code, 0) << err;
    EXPECT_NE(err.find("CL_MapTransfer: downloading Maps\\Download\\Big.vrx from the host\n"), std::string::npos) << err;
    for (int p = 10; p <= 100; p += 10)
        EXPECT_EQ(Count(err, "CL_MapTransfer: " + std::to_string(p) + "%\n"), 1u) << p << "\n" << err;
    EXPECT_EQ(err.find("CL_MapTransfer: 0%"), std::string::npos);
    const std::string crc = Hex(Crc(run.source));
    EXPECT_NE(err.find("CL_MapTransfer: received Maps\\Download\\Big.vrx (100000 bytes, crc " + crc + ")\n"),
              std::string::npos)
        << err;
    const std::string &log = run.host_log;
    // The position moves forward with each match, so the requests must appear in this order and
    // mapready after the last. For 100000 bytes the windows start at 0, 38400 and 76800, leaving
    // 23200 for the third.
    size_t at = 0;
    for (const char *request : {"getmap 36 0\n", "getmap 36 38400\n", "getmap 36 76800\n"}) {
        at = log.find(request, at);
        ASSERT_NE(at, std::string::npos) << request << log;  // a stalled machine may repeat one
    }
    EXPECT_NE(log.find("stringcmd mapready " + crc + " \"Maps\\x5cDownload\\x5cBig.vrx\"\n", at), std::string::npos)
        << log;
    // Comparing inside EXPECT_TRUE keeps 100000 binary bytes out of a failure message.
    EXPECT_TRUE(E2E_Slurp(run.Downloaded()) == run.source) << "cmp";
    EXPECT_FALSE(E2E_Exists(run.Downloaded() + ".part"));
}

TEST(DownloadProcess, SilentHostIsAskedAgain) {
    LobbyRun run(kBig, {"--map-silent"}, 80);  // about 1.2 s at 64 frames a second
    // Four requests mean three gaps within 1.25 s, so the client has to repeat itself about every
    // 0.4 s or sooner.
    EXPECT_GE(Count(run.host_log, "getmap 36 0\n"), 4u) << run.host_log;
    EXPECT_FALSE(E2E_Exists(run.Downloaded()));
}

TEST(DownloadProcess, DamagedOrRefusedMaps) {
    {
        LobbyRun run(kBig, {"--map-bad-crc", "100"}, 300);
        const std::string &err = run.client.err;
        // The host's false CRC is the bitwise complement of the real one, so it differs whatever
        // the map holds; 0000000f would become fffffff0.
        const std::string crc = Hex(Crc(run.source)), stated = Hex(Crc(run.source) ^ 0xFFFFFFFFu);
        const std::string damaged =
            "CL_MapTransfer: Maps\\Download\\Big.vrx arrived damaged (crc " + crc + ", host " + stated + "); asking again\n";
        const size_t at = err.find(damaged);
        ASSERT_NE(at, std::string::npos) << err;
        // Searching from the damage message keeps a 1% line of the first attempt from satisfying
        // this.
        EXPECT_NE(err.find("CL_MapTransfer: 1%\n", at), std::string::npos) << "the first chunk after the restart";
        EXPECT_EQ(Count(err, "); asking again\n"), 3u) << "three times again, then the client gives up\n" << err;
        // One first request plus three restarts gives four; more are allowed because a slow run
        // may repeat a request.
        EXPECT_GE(Count(run.host_log, "getmap 36 0\n"), 4u) << run.host_log;
        EXPECT_NE(err.find("CL_MapTransfer: Maps\\Download\\Big.vrx arrived damaged 4 times"), std::string::npos) << err;
        EXPECT_NE(err.find("CL_Disconnect: The map could not be downloaded intact.\n"), std::string::npos) << err;
        EXPECT_EQ(run.host_log.find("mapready"), std::string::npos) << run.host_log;
        EXPECT_FALSE(E2E_Exists(run.Downloaded()));
        EXPECT_FALSE(E2E_Exists(run.Downloaded() + ".part"));
    }
    // Zero is how the host says it has no map to send, while 3000000000 exceeds the signed 32-bit
    // maximum of 2147483647. Both must end the download before a .part file is left behind.
    for (const char *total : {"0", "3000000000"}) {
        LobbyRun run(kBig, {"--map-total", total}, 60);
        const std::string line = std::string(total) == "0"
                                     ? "CL_MapTransfer: the host cannot send Maps\\Download\\Big.vrx\n"
                                     : "CL_MapTransfer: the host states 3000000000 bytes for Maps\\Download\\Big.vrx, "
                                       "more than any map (2147483647); refused\n";
        EXPECT_NE(run.client.err.find(line), std::string::npos) << run.client.err;
        EXPECT_EQ(Count(run.client.err, line), 1u) << "the download ended at the refusal\n" << run.client.err;
        EXPECT_FALSE(E2E_Exists(run.Downloaded() + ".part"));
    }
}

TEST(DownloadProcess, UnsafeLobbyPathIsRefused) {
    // A private data folder is built because a file is planted in it, which must not end up in the
    // demo data other tests use.
    const std::string data = E2E_TempDir("dl_data");
    qlm_test::ProcessRun made;
    made.args = {QLM_MKDEMO, data};
    ASSERT_EQ(qlm_test::RunProcess(made).exit_code, 0);
    // Maps\..\x.vrx would resolve to this file, so a client that followed the path would find it
    // and could report it with mapready.
    E2E_Write(data + "/x.vrx", "a local file the host must not learn about");
    LobbyRun run("Maps\\..\\x.vrx", {}, 60, data);
    EXPECT_NE(run.client.err.find("CL_MapTransfer: refusing to download a map with an unsafe path: Maps\\..\\x.vrx\n"),
              std::string::npos)
        << run.client.err;
    // Shows that the client got as far as asking for the lobby; without it, the two absence checks
    // below would also pass for a client that never connected.
    EXPECT_NE(run.host_log.find("stringcmd new\n"), std::string::npos) << run.host_log;
    EXPECT_EQ(run.host_log.find("getmap"), std::string::npos) << run.host_log;
    EXPECT_EQ(run.host_log.find("mapready"), std::string::npos) << run.host_log;
}

TEST(DownloadProcess, FakeHostTicketsLeaveEightLines) {
    Install inst("tickets");
    // This config string carries the map name that the ticket pattern expects as the last field.
    std::string script = "new svc_configstring short:7 string:Maps\\Demo\\x.vrx";
    // Sixteen hex digits and a terminator fill the buffer exactly; id(4) is 00000000000000b4.
    auto id = [](int i) {
        char text[17];
        snprintf(text, sizeof(text), "%016x", 0xb0 + i);
        return std::string(text);
    };
    // Nine games are one more than the file keeps. Games 2 and 3 have a tab and a line feed in the
    // player name, which would break the tab-separated, one-line-per-ticket format if written as
    // they are.
    for (int i = 0; i < 9; ++i)
        script += " svc_rejoin string:" + id(i) + " string:00000000000000f" + std::to_string(i) +
                  (i == 2 ? " string:Tab\\x09Name" : i == 3 ? " string:Line\\x0aFeed" : " string:Player");
    // Repeats game 4 with a new second value, which must replace its old line and move it to the
    // top.
    script += " svc_rejoin string:" + id(4) + " string:00000000000000aa string:Again\n";
    FakeHost host({"--answer", "client_connect 36 %n", "--script", WriteScript(script)}, 30);
    const auto res = RunClient(inst, Demo(), {"-connect", host.Address(), "+set", "com_frame_limit", "60"});
    EXPECT_EQ(res.exit_code, 0) << res.err;
    const std::string path = inst.appdata + "/vorthane/rejoin.txt";
    std::istringstream in(E2E_Slurp(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 8u) << E2E_Slurp(path) << res.err;
    const std::regex ticket("[0-9a-f]{16}\t[0-9a-f]{16}\t127\\.0\\.0\\.1:[0-9]+\t[^\t]+\tMaps\\\\Demo\\\\x\\.vrx");
    for (const std::string &l : lines)
        EXPECT_TRUE(std::regex_match(l, ticket)) << l;
    // 33 characters cover the first id, the tab and the second id.
    EXPECT_EQ(lines[0].substr(0, 33), id(4) + "\t00000000000000aa") << "the repeated game on top";
    // The rest run from newest to oldest, skipping game 4 because it is already on top: 8, 7, 6,
    // 5, 3, 2, 1. Game 0, the oldest, has been dropped.
    for (int i = 1, game = 8; i < 8; ++i, --game) {
        if (game == 4)
            --game;
        EXPECT_EQ(lines[i].substr(0, 16), id(game)) << i;
    }
    EXPECT_NE(E2E_Slurp(path).find("\tTabName\t"), std::string::npos);
    EXPECT_NE(E2E_Slurp(path).find("\tLineFeed\t"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask removes the file type bits, leaving read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(DownloadProcess, ListenHostsOwnClientNeverDownloads) {
    svtest::Installation inst;
    std::vector<std::string> args = {"+set", "game_port", std::to_string(svtest::FreeUdpPort()), "+set",
                                     "com_frame_limit", "120", "+lobby_start", svtest::kTestMap};
    const qlm_test::ProcessResult res = qlm_test::RunProcess(inst.Prepare(args));
    EXPECT_EQ(res.exit_code, 0) << res.err;
    // Proves that the client did receive a lobby, so the missing transfer lines mean it chose not
    // to download.
    EXPECT_NE(res.err.find("CL_ParseLobbySetup: map=\"Maps\\Test\\t.vrx\""), std::string::npos) << res.err;
    EXPECT_EQ(res.err.find("CL_MapTransfer:"), std::string::npos) << res.err;
}

TEST(DownloadProcess, JoinerOfADedicatedLobbyFetchesItsMap) {
    svtest::Installation server_inst;
    svtest::ServerProcess server(server_inst, {});
    ASSERT_TRUE(server.WaitFor("Server initialized.")) << server.Err();
    for (const char *line : {"lobby_prepare Maps\\Test\\t.vrx", "lobby_config 2 2 Test",
                             "lobby_slot 0 1 0 0 0 0 0 0 100 Open", "lobby_slot 1 1 1 0 0 1 1 0 100 Open"})
        server.Send(line);
    // The client may connect only once the lobby is up, as the lobby's map is what it has to
    // fetch.
    ASSERT_TRUE(server.WaitFor("Lobby initialized for Maps\\Test\\t.vrx\n")) << server.Err();

    Install inst("joiner");
    const auto res = RunClient(inst, Demo(), {"-connect", server.Address(), "+set", "com_frame_limit", "300"});
    EXPECT_EQ(res.exit_code, 0) << res.err;
    const std::string crc = Hex(svtest::TestMapCrc());
    EXPECT_NE(res.err.find("CL_MapTransfer: received Maps\\Test\\t.vrx (100000 bytes, crc " + crc + ")\n"),
              std::string::npos)
        << res.err;
    EXPECT_TRUE(E2E_Slurp(inst.appdata + "/vorthane/Maps/Test/t.vrx") == svtest::TestMapBytes()) << "cmp";
    // Confirms the transfer from the server's side too, since the client's log alone does not show
    // that its report arrived.
    EXPECT_TRUE(server.WaitFor("SV_MapTransfer: Player has the map.\n", 10)) << server.Err();
}

TEST(DownloadProcess, SeatedPlayerOfALobbyGameKeepsItsTicket) {
    svtest::Installation server_inst;
    svtest::ServerProcess server(server_inst, {});
    ASSERT_TRUE(server.WaitFor("Server initialized.")) << server.Err();
    for (const char *line : {"lobby_prepare Maps\\Demo\\(2)Two Rivers.vrx", "lobby_config 2 2 Test",
                             "lobby_slot 0 0 0 3 0 0 0 0 100 Closed", "lobby_slot 1 1 1 0 0 1 1 0 100 Open"})
        server.Send(line);
    ASSERT_TRUE(server.WaitFor("Lobby initialized for Maps\\Demo\\(2)Two Rivers.vrx\n")) << server.Err();

    Install inst("seated");
    e2e_result_t res;
    // RunClient blocks until the client exits, yet the map command must be sent while it is
    // connected, so it gets its own thread. The result may be read only after the join.
    std::thread client([&] {
        res = RunClient(inst, Demo(), {"-connect", server.Address(), "+set", "com_frame_limit", "500"});
    });
    // Stored and asserted after the join: returning from the test with the thread still joinable
    // would terminate the process.
    const bool ready = server.WaitFor("SV_MapTransfer: Player has the map.\n");
    server.Send("map \"Maps\\Demo\\(2)Two Rivers.vrx\"");
    client.join();
    ASSERT_TRUE(ready) << server.Err() << res.err;
    EXPECT_EQ(res.err.find("CL_MapTransfer:"), std::string::npos) << "the map is on disk: reported, not fetched";
    const std::string text = E2E_Slurp(inst.appdata + "/vorthane/rejoin.txt");
    // The pattern must match the whole text, so the file has to hold exactly one ticket line with
    // its newline.
    const std::regex one("[0-9a-f]{16}\t[0-9a-f]{16}\t127\\.0\\.0\\.1:[0-9]+\tPlayer\tMaps\\\\Demo\\\\\\(2\\)Two "
                         "Rivers\\.vrx\n");
    EXPECT_TRUE(std::regex_match(text, one)) << text << "\n" << res.err << server.Err();
}

}  // namespace
