// Music end to end: a scripted host brings a real client to the active state and sends it map,
// explicit and thematic music; the host logs the client's reports in the order they describe.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/msg.h"
#include "common/msg_delta.h"
#include "e2e_fakehost.h"
#include "e2e_install.h"
#include "tests/support/run_process.h"

namespace {

void Tone(const std::string &path, double seconds) {
    const qlm_test::ProcessResult r = qlm_test::RunProcess(
        {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "sine=frequency=440:duration=" + std::to_string(seconds), "-ac", "2", path});
    ASSERT_EQ(r.exit_code, 0) << path << ": " << r.err;
}

// A loading layer of one frame, as hex for the script: the client loads only with one stored.
std::string LoadingLayerHex() {
    static uint8_t bytes[256];
    sizebuf_t sb;
    SZ_Init(&sb, bytes, sizeof(bytes));
    uiFrame_t frame{};
    frame.number = 1;
    frame.size[0] = 0.5f;
    MSG_WriteDeltaUIFrame(&sb, nullptr, &frame, 1);
    MSG_WriteByte(&sb, 0);
    MSG_WriteLong(&sb, 0);
    MSG_WriteShort(&sb, 0);
    std::string hex;
    char two[3];
    for (uint32_t i = 0; i < sb.cursize; ++i) {
        snprintf(two, sizeof(two), "%02x", bytes[i]);
        hex += two;
    }
    return hex;
}

TEST(MusicProcess, HostDrivenMusicReportsSelectionsSnapshotAndEnds) {
    Install inst("music");
    const std::string user = inst.appdata + "/vorthane";
    std::filesystem::create_directories(user);  // a game folder of the client, so the tones are found
    Tone(user + "/m.wav", 0.3);
    Tone(user + "/t1.wav", 3);  // long enough that the thematic music surely interrupts it
    Tone(user + "/t2.wav", 0.3);
    Tone(user + "/th.wav", 0.3);
    // Sign-on up to "begin", then a frame makes the client active; each music message waits for
    // the report that shows the one before it plays.
    const std::string script =
        "new svc_layout byte:12 hex:" + LoadingLayerHex() + "\n" +
        "new svc_configstring short:7 string:Maps\\Demo\\(2)Two\\sRivers.vrx\n"
        "new svc_mirror string:precache\n"
        "begin svc_frame long:1 long:100 long:-1 short:0 svc_playerinfo long:0 short:0 long:0 svc_packetentities "
        "long:0 short:0\n"
        "begin svc_music byte:1 byte:0 long:0 long:5 string:m.wav\n"
        "music_selected\\s5\\s0\\s* svc_music byte:3 byte:0 long:0 long:0 long:0 long:0 long:12 "
        "string:t1.wav;t2.wav\n"
        "music_selected\\s12\\s0\\s* svc_music byte:6 long:0 long:0 long:40 string:th.wav\n";
    FakeHost host({"--answer", "client_connect 36 %n", "--script", WriteScript(script)}, 40);
    ASSERT_NE(host.port, 0);
    e2e_run_t r;
    r.args = {"-data", E2E_Demo(QLM_MKDEMO), "-connect", host.Address(), "+set", "com_frame_limit", "450"};
    r.env = {{"APPDATA", inst.appdata}};
    r.cwd = inst.work;
    r.timeout_seconds = 60;
    const e2e_result_t res = E2E_Run(r);
    EXPECT_EQ(res.exit_code, 0) << res.err;

    const std::string log = host.LogHolding("stringcmd disconnect\n");
    std::vector<std::string> reports;
    static const std::regex report("stringcmd (music_[a-z]+ [0-9 -]+)\n");
    for (std::sregex_iterator it(log.begin(), log.end(), report), end; it != end; ++it)
        reports.push_back((*it)[1]);
    // A track's first report may count a block or two the device played since it began.
    const char *const expected[] = {
        "music_selected 5 0 [0-9]{1,2} 1",
        "music_selected 12 0 [0-9]{1,2} 1",
        "music_selected 40 0 [0-9]{1,2} 1",
        "music_snapshot 40 12 0 [0-9]+ 1",
        "music_finished 40",
        "music_selected 12 0 [0-9]+ 1",  // t1 resumes where the thematic music found it
        "music_selected 12 1 [0-9]{1,2} 3",
        "music_finished 12",
        "music_selected 5 0 [0-9]{1,2} 1",  // the map playlist again
    };
    ASSERT_GE(reports.size(), std::size(expected)) << log << res.err;
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_TRUE(std::regex_match(reports[i], std::regex(expected[i]))) << i << ": " << reports[i];
    std::smatch saved, resumed;
    ASSERT_TRUE(std::regex_match(reports[3], saved, std::regex("music_snapshot 40 12 0 ([0-9]+) 1")));
    ASSERT_TRUE(std::regex_match(reports[5], resumed, std::regex("music_selected 12 0 ([0-9]+) 1")));
    const int at = std::stoi(saved[1]), back = std::stoi(resumed[1]);
    EXPECT_GE(back, at);
    EXPECT_LT(back, at + 100);
}

}  // namespace
