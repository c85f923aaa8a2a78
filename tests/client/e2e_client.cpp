// The client as a process: start-up into the menu, connecting to qlm_fakehost (silent, refusing,
// accepting, answering from many ports), and SIGTERM taking the orderly quit.
#include "e2e_fakehost.h"
#include "e2e_install.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

namespace {

// Runs the built client as a real process and judges it by exit code, standard error, saved config
// and what its peer logged. RunClient blocks until the client ends, while Background keeps a
// client or dedicated server running beside the test. The peer is a scripted FakeHost or a real
// server, and it has to be up with a known port before the client starts. Logs are polled up to a
// deadline, since the processes share no other signal with the test.
const std::string &Demo() { return E2E_Demo(QLM_MKDEMO); }

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string &hay, const std::string &needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
        ++n;
    return n;
}

// The caller's arguments must make the client end by itself, through com_frame_limit or +quit.
// APPDATA points into the Install, which keeps the config apart from the user's own.
e2e_result_t RunClient(const Install &inst, std::vector<std::string> args, double timeout = 30) {
    e2e_run_t r;
    r.args = {"-data", Demo()};
    r.args.insert(r.args.end(), args.begin(), args.end());
    r.env = {{"APPDATA", inst.appdata}};
    r.cwd = inst.work;
    r.timeout_seconds = timeout;
    return E2E_Run(r);
}

TEST(ClientProcess, StartsIntoTheMainMenu) {
    Install inst;
    const auto res = RunClient(inst, {"+set", "com_frame_limit", "10"});
    EXPECT_EQ(res.exit_code, 0) << res.err;
    const size_t console = res.err.find("Console initialized.\n");
    const size_t initialized = res.err.find("Quillmoor initialized.");
    ASSERT_NE(console, std::string::npos) << res.err;
    // A missing line gives npos, the largest size_t, so without this assertion the order check
    // below would pass.
    ASSERT_NE(initialized, std::string::npos) << res.err;
    EXPECT_LT(console, initialized);
    EXPECT_NE(res.err.find("menu stand-in: menu_main shown\n"), std::string::npos) << res.err;
    EXPECT_EQ(res.err.find("Unknown command"), std::string::npos) << res.err;
}

TEST(ClientProcess, SilentHostTimesOutAfterTenSeconds) {
    Install inst;
    // With no answers given the host only logs. Its 20 seconds outlast the client's ten-second
    // timeout.
    FakeHost host({}, 20);
    ASSERT_NE(host.port, 0);
    // The frame limit has to leave the client running past the timeout, or it would quit before
    // reporting it.
    const auto res = RunClient(inst, {"-connect", host.Address(), "+set", "com_frame_limit", "800"});
    EXPECT_EQ(res.exit_code, 0) << res.err;
    // The doubled backslashes match the host's log, which spells unprintable bytes as text such as
    // \xff.
    const std::string connect = "\\xff\\xff\\xff\\xffconnect 36 ";
    const size_t requests = Count(host.LogHolding(connect, 10), connect);
    // LogHolding returns as soon as ten requests are logged, so an eleventh sent near the timeout
    // may or may not be in the text.
    EXPECT_TRUE(requests == 10 || requests == 11) << host.Log();
    EXPECT_NE(res.err.find("CL_Disconnect: Connection to host timed out.\n"), std::string::npos) << res.err;
    EXPECT_TRUE(std::regex_search(res.err, std::regex("Cbuf_ClearDefer: discarded [0-9]+ bytes for canceled loading\n")))
        << res.err;
    EXPECT_NE(res.err.find("menu stand-in: menu_disconnected shown"), std::string::npos);
}

TEST(ClientProcess, HostRepliesAsProcesses) {
    Install inst;
    {
        // The client must end up acting on the reject although an accept line is answered first.
        FakeHost host({"--answer", "client_connect 36 %m", "--answer", "client_reject 36 %n\\nGo away."}, 10);
        const auto res = RunClient(inst, {"-connect", host.Address(), "+set", "com_frame_limit", "60"});
        EXPECT_EQ(res.exit_code, 0);
        EXPECT_NE(res.err.find("CL_Disconnect: Go away.\n"), std::string::npos) << res.err;
        EXPECT_NE(res.err.find("menu stand-in: menu_disconnected shown"), std::string::npos);
    }
    {
        // The protocol 35 reply must be reported and passed over, leaving the client free to take
        // the second one.
        FakeHost host({"--answer", "client_connect 35 %n", "--answer", "client_connect 36 %n"}, 10);
        // A name made only of control bytes must reach the host as Player, which the log check
        // below looks for.
        const auto res = RunClient(inst, {"-connect", host.Address(), "+set", "name", "\x01\x02",
                                          "+set", "com_frame_limit", "60"});
        EXPECT_EQ(res.exit_code, 0);
        EXPECT_NE(res.err.find("CL_ConnectionlessPacket: server protocol 35 does not match 36\n"), std::string::npos)
            << res.err;
        // Waits for all three copies of the goodbye, which may still sit in the host's socket when
        // the client has exited.
        const std::string log = host.LogHolding("\\x02disconnect\\x00", 3);
        EXPECT_NE(log.find("\\x5cname\\x5cPlayer\n"), std::string::npos) << log;
        EXPECT_NE(log.find("\\x02new\\x00"), std::string::npos) << "\"new\" sequenced after the accept\n" << log;
        EXPECT_GE(Count(log, "\\x02disconnect\\x00"), 3u) << "the goodbye at quit";
    }
    const auto bad = RunClient(inst, {"-connect", "eos:123", "+set", "com_frame_limit", "3"});
    EXPECT_NE(bad.err.find("CL_Connect: bad server address \"eos:123\"\n"), std::string::npos) << bad.err;
}

TEST(ClientProcess, InfoFromSixtyFivePortsFillsTheList) {
    Install inst;
    FakeHost host({"--info-ports", "65", "--info", "\\hostname\\h\\mapname\\m"}, 10);
    const auto res = RunClient(inst, {"-connect", host.Address(), "+set", "com_frame_limit", "60"});
    EXPECT_EQ(res.exit_code, 0);
    // Each of the 65 ports counts as its own server, so a single refusal means that 64 were kept.
    EXPECT_EQ(Count(res.err, ", LAN server list is full\n"), 1u) << res.err;
    EXPECT_TRUE(std::regex_search(res.err, std::regex("CL_AddLANServer: ignoring 127\\.0\\.0\\.1:[0-9]+, LAN server list is full\n")));
}

TEST(ClientProcess, SigtermQuitsCleanlyAndWritesTheConfig) {
    Install inst;
    qlm_test::ProcessRun run;
    // The shell supplies the client's pid and exit status. The sleep lets start-up finish before
    // the signal; a client killed by SIGTERM itself would give rc=143, not 0.
    const std::string cmd = std::string("'") + QLM_PROGRAM + "' -data '" + Demo() +
                            "' +seta qa_sigterm 1 & pid=$!; sleep 1.5; kill -TERM $pid; wait $pid; echo rc=$?";
    run.args = {"/bin/sh", "-c", cmd};
    run.clean_env = true;
    // The environment starts empty, so the dummy SDL drivers must be named here, and the shell
    // needs PATH to find sleep.
    run.env = {{"PATH", "/usr/bin:/bin"}, {"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"},
               {"APPDATA", inst.appdata}};
    run.cwd = inst.work;
    run.timeout_seconds = 20;
    const auto res = qlm_test::RunProcess(run);
    EXPECT_NE(res.out.find("rc=0\n"), std::string::npos) << res.out << res.err;
    EXPECT_NE(E2E_Slurp(inst.config()).find("seta qa_sigterm \"1\""), std::string::npos) << res.err;
}

}  // namespace

namespace {

TEST(ClientProcess, ScriptedHostFramesAndDisconnect) {
    Install inst;
    // Follows the frame number with the second long, delta base 5, an empty datagram, and empty
    // player and entity sections. No frame 5 is ever sent, so the base cannot be found.
    const std::string frame_on_missing_base =
        " long:100 long:5 short:0 svc_playerinfo long:0 short:0 long:0 svc_packetentities long:0 short:0\n";
    // The unknown byte 27 comes before the disconnect, so seeing both messages shows that the
    // client went on after it.
    const std::string script = "new svc_frame long:1" + frame_on_missing_base + "new svc_frame long:2" +
                               frame_on_missing_base + "new byte:27\nnew svc_disconnect\n";
    FakeHost host({"--answer", "client_connect 36 %n", "--script", WriteScript(script)}, 10);
    const auto res = RunClient(inst, {"-connect", host.Address(), "+set", "com_frame_limit", "100"});
    EXPECT_EQ(res.exit_code, 0);
    // Neither frame is applied, so the second complaint must also say "last applied 0".
    EXPECT_EQ(Count(res.err, "CL_ParseFrame: delta base frame 5 is not held (last applied 0)\n"), 2u) << res.err;
    EXPECT_NE(res.err.find("Unknown message 27\n"), std::string::npos) << res.err;
    EXPECT_NE(res.err.find("CL_Disconnect: Server disconnected.\n"), std::string::npos) << res.err;
    EXPECT_NE(res.err.find("menu stand-in: menu_disconnected shown"), std::string::npos);
    EXPECT_EQ(res.err.find("menu stand-in: error"), std::string::npos) << "menu init and shutdown alternate";
    const std::string log = host.LogHolding("stringcmd nodelta\n");
    EXPECT_EQ(Count(log, "stringcmd new\n"), 1u) << log;
    // Two frames fail, but only one request for an undelta'd frame may go out.
    EXPECT_EQ(Count(log, "stringcmd nodelta\n"), 1u) << log;
}

}  // namespace

namespace {

// A program in the background with the e2e environment, its standard error in a file.
struct Background {
    pid_t pid = -1;
    std::string err;
    Background(const std::string &appdata, const std::vector<std::string> &args) {
        err = E2E_TempDir("bg" + std::to_string(reinterpret_cast<uintptr_t>(this) % 1000)) + "/err";
        // exec makes the program take over the shell's pid, so signals sent to that pid reach the
        // program and not a shell around it.
        std::string cmd = "exec env -i PATH=/usr/bin:/bin SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy APPDATA='" +
                          appdata + "' '" + QLM_PROGRAM + "'";
        for (const std::string &a : args)
            cmd += " '" + a + "'";
        cmd += " </dev/null >/dev/null 2>'" + err + "'";
        pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
            // _exit skips the exit handlers and buffered output that the child inherited from the
            // test process.
            _exit(127);
        }
    }
    // Also ends the program when a failed ASSERT leaves the test early; after an explicit Stop it
    // does nothing.
    ~Background() { Stop(SIGKILL); }
    int Stop(int signal) {
        // kill with pid -1 would signal every process the user may signal, and 0 the whole process
        // group.
        if (pid <= 0)
            return -1;
        kill(pid, signal);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        // Death by signal is reported the shell's way, SIGKILL as 137, so 0 can only mean an
        // orderly exit.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string Err() const { return E2E_Slurp(err); }
};

// Waits by the clock, not by counting naps, which a loaded machine stretches.
bool WaitFor(const Background &process, const std::string &line, double seconds) {
    // The log is searched from its start before the clock is checked, so a line printed earlier
    // succeeds at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (process.Err().find(line) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

int FreeUdpPort() {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    // The port in the address is zero, so the kernel picks a free one and getsockname reads it
    // back. Closing the socket then lets the server bind that number.
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

TEST(ClientProcess, StaysWithADedicatedServerAndTimesOutAfterItDies) {
    Install server_home("srv"), client_home("cl");
    const std::string port = std::to_string(FreeUdpPort());
    Background server(server_home.appdata, {"-data", Demo(), "+set", "dedicated", "1", "+set", "game_port", port,
                                            "+map", "(2)Two Rivers"});
    // A client started earlier would send its first requests to a port nobody listens on.
    ASSERT_TRUE(WaitFor(server, "Quillmoor initialized.", 30)) << server.Err();
    Background client(client_home.appdata, {"-data", Demo(), "-connect", "127.0.0.1:" + port});
    ASSERT_TRUE(WaitFor(server, "SV_ConnectionlessPacket: connect from 127.0.0.1:", 30)) << server.Err();
    // Longer than the ten-second timeout, so a client still connected afterwards must have been
    // hearing from the server.
    std::this_thread::sleep_for(std::chrono::seconds(15));
    EXPECT_NE(server.Err().find("SV_ConnectionlessPacket: connect from 127.0.0.1:"), std::string::npos)
        << server.Err();
    EXPECT_EQ(client.Err().find("CL_Disconnect"), std::string::npos) << client.Err();

    // SIGKILL leaves the server no chance to send a disconnect, so only silence can tell the
    // client.
    server.Stop(SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    double waited = 0;
    // The limit of 14 lies above the accepted 13, so a timeout that never comes fails the upper
    // check instead of hanging the test.
    while (client.Err().find("CL_Disconnect: Connection to host timed out.") == std::string::npos && waited < 14) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    }
    // The client counts from the last packet it received, slightly before the kill, so a little
    // under ten seconds is accepted.
    EXPECT_GE(waited, 9.0) << client.Err();
    EXPECT_LE(waited, 13.0) << client.Err();
    EXPECT_EQ(client.Stop(SIGTERM), 0);
    EXPECT_TRUE(E2E_Exists(client_home.config()));
}

}  // namespace

namespace {

TEST(ClientProcess, DedicatedServerThatEndsSaysSo) {
    Install server_home("srv"), client_home("cl");
    const std::string port = std::to_string(FreeUdpPort());
    // The frame limit makes the server end by itself and say goodbye, unlike a killed one. The
    // client has to join within those 60 frames.
    Background server(server_home.appdata, {"-data", Demo(), "+set", "dedicated", "1", "+set", "game_port", port,
                                            "+set", "com_frame_limit", "60", "+map", "(2)Two Rivers"});
    ASSERT_TRUE(WaitFor(server, "Quillmoor initialized.", 30)) << server.Err();
    Background client(client_home.appdata, {"-data", Demo(), "-connect", "127.0.0.1:" + port});
    // Polls for about 15 seconds; if the menu never shows, the checks below fail with the log.
    for (int i = 0; i < 150 && client.Err().find("menu_disconnected shown") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string err = client.Err();
    EXPECT_NE(err.find("CL_Disconnect: Server disconnected.\n"), std::string::npos) << err << server.Err();
    EXPECT_NE(err.find("menu stand-in: menu_disconnected shown"), std::string::npos) << err;
    EXPECT_EQ(client.Stop(SIGTERM), 0);
}

}  // namespace

namespace {

// Counts only matches that start at or after the given offset, so a test can ignore earlier
// output.
size_t Count(const std::string &hay, const std::string &needle, size_t from) {
    size_t n = 0;
    for (size_t at = hay.find(needle, from); at != std::string::npos; at = hay.find(needle, at + 1))
        ++n;
    return n;
}

// Stops before the player value, so it matches whatever number is assigned.
const char kBeginLine[] = "CL_SendBegin: sending begin world=\"Maps\\Demo\\(2)Two Rivers.vrx\" state=2 player=";

TEST(ClientProcess, ListenServerLoadsTheMapSendsBeginOnceAndQuitsAtTheFirstFrame) {
    Install inst("listen");
    // Although +quit is already on the command line, the map must load and begin must be sent
    // before it takes effect.
    const auto res = RunClient(inst, {"+map", "(2)Two Rivers", "+quit"}, 60);
    EXPECT_EQ(res.exit_code, 0) << res.err;
    EXPECT_TRUE(E2E_Exists(inst.config()));
    const size_t server = res.err.find("Server initialized.");
    ASSERT_NE(server, std::string::npos) << res.err;
    // One match after the server line, together with the next check that none came earlier, means
    // exactly one in the whole run.
    EXPECT_EQ(Count(res.err, kBeginLine, server), 1u) << res.err;
    EXPECT_EQ(res.err.find(kBeginLine), res.err.find(kBeginLine, server)) << "begin comes after the server is up";
}

TEST(ClientProcess, ClientOfADedicatedServerQuitsAfterItsFirstFrame) {
    Install server_home("srv"), client_home("cl");
    const std::string port = std::to_string(FreeUdpPort());
    Background server(server_home.appdata, {"-data", Demo(), "+set", "dedicated", "1", "+set", "game_port", port,
                                            "+map", "(2)Two Rivers"});
    ASSERT_TRUE(WaitFor(server, "Quillmoor initialized.", 10)) << server.Err();
    const auto res = RunClient(client_home, {"-connect", "127.0.0.1:" + port, "+quit"}, 60);
    EXPECT_EQ(res.exit_code, 0) << res.err << server.Err();
    EXPECT_TRUE(E2E_Exists(client_home.config()));
    EXPECT_NE(res.err.find(kBeginLine), std::string::npos) << res.err;
    // The client has exited, but the server may not have logged its departure yet; the log is
    // copied only after this wait.
    EXPECT_TRUE(WaitFor(server, "stub: disconnect player=", 10)) << server.Err();
    const std::string log = server.Err();
    const size_t begin = log.find("stub: begin player=");
    ASSERT_NE(begin, std::string::npos) << log;
    EXPECT_LT(begin, log.find("stub: disconnect player=")) << log;
    server.Stop(SIGTERM);
}

}  // namespace
