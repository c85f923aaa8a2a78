// Remote clients as a user's client meets the server: the probe connects over UDP to a
// dedicated server, signs on (also through packet loss), sends commands, stops answering.
#include "sv_process.h"

#include <sstream>

namespace svtest {
namespace {

// Splits at newlines and drops them. A text that ends in a newline yields no empty last element,
// so lines.back() below is the last line the probe really printed.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

bool Has(const std::string &hay, const std::string &needle) { return hay.find(needle) != std::string::npos; }

TEST(SvProcessProbe, SignonOverUdp) {
    Installation inst;
    ServerProcess server(inst, {});
    // A loaded machine may take seconds to start the server or to answer: the probe's time limit
    // starts once the server listens, and the server's last lines are awaited, not assumed.
    ASSERT_TRUE(server.WaitForErr("Quillmoor initialized.")) << server.Err();
    const qlm_test::ProcessResult r = Probe(server, {"--name", "Tester", "--timeout", "30000"});
    ASSERT_EQ(r.exit_code, 0) << r.out << server.Err();
    EXPECT_TRUE(server.WaitForErr("SV_HoldForLoadingPlayers: every player has loaded after ")) << server.Err();
    const std::string err = server.Stop();
    size_t at = 0;
    for (const std::string line : {"oob client_connect 36 1234\n", "svc_mirror configstrings\n",
                                   "svc_mirror baselines\n", "svc_mirror precache\n", "sent begin\n"}) {
        at = r.out.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << r.out;
    }
    EXPECT_TRUE(Has(r.out, "svc_configstring 30 28\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "svc_configstring 31 " + std::to_string(TestMapCrc()) + "\n")) << r.out;
    EXPECT_TRUE(Has(err, "NET_OpenIP: opening server socket on UDP port " + std::to_string(server.port))) << err;
    EXPECT_TRUE(Has(err, "SV_ConnectionlessPacket: connect from 127.0.0.1:")) << err;
    EXPECT_TRUE(Has(err, "stub: begin player=0\n")) << err;
    EXPECT_TRUE(Has(err, "SV_HoldForLoadingPlayers: every player has loaded after ")) << err;
}

TEST(SvProcessProbe, SignonSurvivesLossAndLargeTables) {
    Installation inst;
    {
        // The inner scope ends this ServerProcess object before the second one is built on the
        // same installation.
        ServerProcess server(inst, {});
        const qlm_test::ProcessResult r = Probe(server, {"--drop", "30", "--timeout", "10000"});
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_TRUE(Has(r.out, "sent begin\n")) << r.out;
    }
    // The number before the colon is the frame a stub command runs in, so the tables are filled at
    // frame 0, before the probe signs on.
    ServerProcess server(inst, {"+set", "stub_script", "0:register image i 2000;0:register sound s 1000"});
    const qlm_test::ProcessResult r = Probe(server, {});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    int steps = 0;
    // The trailing space matters: it matches only lines that carry something after the word, and
    // skips the bare "svc_mirror configstrings" that the plain signon above expects.
    for (const std::string &line : Lines(r.out))
        steps += line.rfind("svc_mirror configstrings ", 0) == 0;
    EXPECT_GE(steps, 3) << "several configstrings steps";
    // Image i1999 has config string 3567 = 1568 + 1999, where 1568 is the start of the image pool.
    EXPECT_TRUE(Has(r.out, "svc_configstring 3567 i1999\n")) << "the last image reached the client";
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_FALSE(lines.empty());
    // sizeof counts the terminating zero: 16 letters and blanks plus 1 is 17, which also skips the
    // blank before the number. The check for an empty list must come first, because back() on an
    // empty vector is undefined.
    const unsigned largest = static_cast<unsigned>(std::stoul(lines.back().substr(sizeof("largest datagram"))));
    EXPECT_LE(largest, 1400u);
}

TEST(SvProcessProbe, ClientThatStopsBeforeBeginGetsKeepalives) {
    Installation inst;
    ServerProcess server(inst, {});
    // Continuation 4213 lies outside the table, as 4212 is already refused as a bad config string
    // index. The server must log this and go on sending keepalives.
    const qlm_test::ProcessResult r =
        Probe(server, {"--stop-before-begin", "--timeout", "5000", "--cmd", "configstrings 4213"});
    const std::string err = server.Stop();
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const std::vector<std::string> lines = Lines(r.out);
    // Zero also means that no mirror was found. This is unambiguous, because in a good run the
    // client_connect reply is printed before the first mirror.
    size_t last_mirror = 0;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind("svc_mirror ", 0) == 0)
            last_mirror = i;
    ASSERT_GT(last_mirror, 0u) << r.out;
    int nops = 0;
    // The bound i + 1 < size leaves out the last line, which is the probe's datagram summary and
    // no server message.
    for (size_t i = last_mirror + 1; i + 1 < lines.size(); ++i) {
        if (lines[i] == "stopped before begin")
            continue;
        EXPECT_EQ(lines[i], "svc_nop") << "only keepalives after the last mirror";
        ++nops;
    }
    // The bounds fit about one keepalive a second over the 5000 ms limit: five, give or take one
    // at the edges.
    EXPECT_GE(nops, 4);
    EXPECT_LE(nops, 6);
    EXPECT_TRUE(Has(err, "SV_SignonStart: invalid configstrings continuation\n")) << err;
    EXPECT_FALSE(Has(err, "stub: begin")) << err;
}

TEST(SvProcessProbe, ConnectionlessRequests) {
    Installation inst;
    ServerProcess server(inst, {});
    // Protocol 35 is one below the server's 36. The info request afterwards goes to the same
    // process, so it also shows that the refusal left the server answering.
    const qlm_test::ProcessResult refused = Probe(server, {"--oob", "connect 35 7\n\\name\\x", "--timeout", "1500"});
    EXPECT_EQ(refused.exit_code, 2) << refused.out;
    const qlm_test::ProcessResult info = Probe(server, {"--oob", "info", "--timeout", "3000"});
    const std::string err = server.Stop();
    EXPECT_TRUE(Has(err, "SV_ConnectionlessPacket: client protocol 35 does not match 36\n")) << err;
    EXPECT_EQ(info.exit_code, 0) << info.out;
    EXPECT_TRUE(Has(info.out,
                    "oob info\n\\hostname\\Quillmoor\\mapname\\Maps/Test/t.vrx\\players\\0\\maxplayers\\28\\speed\\2"
                    "\\slots\\28"))
        << info.out;
}

TEST(SvProcessProbe, LongCommandsAfterSignon) {
    Installation inst;
    ServerProcess server(inst, {});
    // With "stub_len " (9) and the blank between the words, the first command has 9 + 1019 + 1 +
    // 1018 = 2047 characters and the second 2048. The echo sent last shows that the connection
    // outlives the overlong command.
    const std::string a1019(1019, 'a'), b1018(1018, 'b'), b1019(1019, 'b');
    const qlm_test::ProcessResult r = Probe(server, {"--cmd", "stub_len " + a1019 + " " + b1018, "--cmd",
                                                     "stub_len " + a1019 + " " + b1019, "--cmd", "stub_echo ok"});
    const std::string err = server.Stop();
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "svc_print ok\n")) << r.out;
    size_t count = 0;
    for (size_t at = err.find("stub: command argc="); at != std::string::npos; at = err.find("stub: command argc=", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << "the 2048-character command reaches nothing";
    EXPECT_TRUE(Has(err, "stub: command argc=3\n")) << err;
}

TEST(SvProcessProbe, SilentClientTimesOut) {
    Installation inst;
    ServerProcess server(inst, {});
    // The probe falls silent after 1000 ms and ends at about 1200 ms, so the server has to notice
    // the loss by its own timeout.
    const qlm_test::ProcessResult r = Probe(server, {"--silent-after", "1000", "--timeout", "1200"});
    EXPECT_TRUE(Has(r.out, "sent begin\n")) << r.out;
    std::string err;
    // Polls for at most 60 rounds of 500 ms and stops early once the module has heard of the
    // disconnect.
    for (int waited = 0; waited < 30000 && !Has(err, "stub: disconnect"); waited += 500) {
        usleep(500000);
        std::ifstream in(server.err_path);
        // assign replaces the text with the whole file each round, so err is a full log and no
        // line is counted twice.
        err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    server.Stop();
    EXPECT_TRUE(Has(err, "SV_CheckTimeouts: game client 0 (127.0.0.1:")) << err;
    EXPECT_TRUE(Has(err, ") timed out\n")) << err;
    EXPECT_TRUE(Has(err, "stub: disconnect player=0 notified=1\n")) << err;
}

}  // namespace
}  // namespace svtest
