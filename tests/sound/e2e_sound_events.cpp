// A server sound with an admission record, end to end: the stand-in game of a listen server
// starts it with request id 42 and cooldown key 7, the client plays it on the dummy driver and
// its notifications come back to the game's client-command operation in order.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "e2e_install.h"
#include "tests/sound/wav_writer.h"

namespace {

TEST(SoundProcess, PolicySoundNotificationsReachTheGameInOrder) {
    Install inst("events");
    const wav_writer::Bytes wave = wav_writer::Pcm16({1, 1, 44100, 16}, std::vector<int16_t>(4410, 3000));
    std::filesystem::create_directories(inst.appdata + "/vorthane/sound");
    E2E_Write(inst.appdata + "/vorthane/sound/beep.wav", std::string(wave.begin(), wave.end()));
    e2e_run_t r;
    r.args = {"-data", E2E_Demo(QLM_MKDEMO), "+set", "stub_script",
              "0:register sound sound/beep.wav;10:sound 1 1 1 0 42 7;25:sound 1 1 1 0 42 7;40:sound 1 1 1 0 42 7",
              "+set", "com_frame_limit", "500", "+map", "(2)Two Rivers"};
    r.env = {{"APPDATA", inst.appdata}};
    r.cwd = inst.work;
    r.timeout_seconds = 60;
    const e2e_result_t res = E2E_Run(r);
    EXPECT_EQ(res.exit_code, 0) << res.err;

    // Sounds sent before the client has begun reach nobody; each one that plays reports its
    // three notifications before the next one's.
    std::string kinds;
    static const std::regex line("stub: client command sound_event ([0-9]+) ([0-9]+) ([0-9]+)\n");
    for (std::sregex_iterator it(res.err.begin(), res.err.end(), line), end; it != end; ++it) {
        EXPECT_EQ((*it)[1], "7");
        EXPECT_EQ((*it)[2], "42");
        kinds += (*it)[3];
    }
    EXPECT_TRUE(std::regex_match(kinds, std::regex("(123)+"))) << res.err;
    EXPECT_EQ(res.err.find("S_PlaySoundPolicy"), std::string::npos) << res.err;
}

}  // namespace
