// Sound handles through the layered file search: one failure line per registration sequence,
// what the end of a sequence keeps and frees, case-blind lookups that survive growth and
// compaction, and paths that climb out of the game folders.
#include <string>

#include "common/files.h"
#include "tests/mpq/mpq_builder.h"
#include "tests/sound/snd_fixture.h"
#include "tests/sound/wav_writer.h"

using namespace snd_test;
using namespace wav_writer;

namespace {

class SoundRegistration : public SoundTest {
protected:
    // A fixture member is destroyed after TearDown, so the folder is still there when the file
    // search shuts down.
    mpqtest::TempDir dir;

    void SetUp() override {
        SoundTest::SetUp();
        // Clears the search before the temporary game folder is added, so files found earlier
        // cannot answer for the ones written here.
        FS_Shutdown();
        std::filesystem::create_directories(dir.path / "game" / "sound");
        FS_AddGameDirectory((dir / "game").c_str());
    }
    void TearDown() override {
        SoundTest::TearDown();
        FS_Shutdown();
    }
    // The path is relative to the temporary folder and not to the game folder, so a test can also
    // place a file outside the game.
    void WriteWave(const std::string &rel, int16_t value, size_t frames = 100) {
        Format mono{1, 1, 44100, 16};
        mpqtest::WriteAll(dir / rel, Pcm16(mono, std::vector<int16_t>(frames, value)));
    }
    // Returns what the call printed, so an empty result means it reported no failure.
    static std::string Register(const char *path) {
        testing::internal::CaptureStderr();
        S_RegisterSound(path);
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(SoundRegistration, MissingFileIsReportedOncePerSequence) {
    S_BeginRegistration();
    EXPECT_EQ(Register("sound/none.wav"), "[sound] sound/none.wav: failed to read audio file\n");
    // The second request in the same sequence stays silent; the next S_BeginRegistration lets the
    // same path report again.
    EXPECT_EQ(Register("sound/none.wav"), "");
    S_EndRegistration();
    S_BeginRegistration();
    EXPECT_EQ(Register("sound/none.wav"), "[sound] sound/none.wav: failed to read audio file\n");
    S_EndRegistration();
}

TEST_F(SoundRegistration, EndKeepsRequestedHandlesInOrderAndEndsChannelsOfDroppedOnes) {
    WriteWave("game/sound/a.wav", 1);
    WriteWave("game/sound/b.wav", 2);
    WriteWave("game/sound/c.wav", 3);
    S_BeginRegistration();
    for (const char *p : {"sound/a.wav", "sound/b.wav", "sound/c.wav"}) EXPECT_EQ(Register(p), "");
    S_EndRegistration();
    ASSERT_EQ(s.sfx_count, 3u);

    sound_data_t *b = S_LoadSfx(S_FindSfx("sound/b.wav"));
    ASSERT_TRUE(b);
    // Two channels play b: a one-shot with a request id and a loop without one. Both must end, but
    // only the one-shot leaves events.
    ChannelStart o;
    o.request_id = 42;
    int n = StartInMemory(b, o);
    ChannelStart loop;
    loop.looping = true;
    int l = StartInMemory(b, loop);

    // Naming only c and a leaves b without the new sequence number, so the end of the sequence
    // drops it. The channels on b have to end with it, because the mixer would go on reading its
    // samples.
    S_BeginRegistration();
    Register("sound/c.wav");
    Register("sound/a.wav");
    S_EndRegistration();
    ASSERT_EQ(s.sfx_count, 2u);
    EXPECT_STREQ(s.sfx[0].path, "sound/a.wav");  // array order, not request order
    EXPECT_STREQ(s.sfx[1].path, "sound/c.wav");
    EXPECT_FALSE(s.channels[n].active);
    EXPECT_FALSE(s.channels[l].active);
    std::vector<sound_event_t> events = DrainEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, SOUND_EVENT_QUEUED);
    EXPECT_EQ(events[1].kind, SOUND_EVENT_ENDED);
    MixBlock();  // nothing left that reads the freed data

    // The dropped handle is gone: asking again adds a new one at the end.
    S_FindSfx("sound/b.wav");
    EXPECT_EQ(s.sfx_count, 3u);
}

TEST_F(SoundRegistration, LookupsIgnoreCaseThroughGrowthAndCompaction) {
    S_BeginRegistration();
    std::vector<std::string> paths;
    for (int i = 0; i < 300; i++) paths.push_back("Sound/Unit" + std::to_string(i) + ".WAV");
    // S_FindSfx adds a handle without needing a file. Setting the sequence number by hand marks it
    // as requested. The pointer is used at once because it points into s.sfx, which grows during
    // this loop.
    for (const std::string &p : paths) S_FindSfx(p.c_str())->registration = s.registration_sequence;
    ASSERT_EQ(s.sfx_count, 300u);
    EXPECT_GE(s.sfx_capacity, 300u);
    for (int i = 0; i < 300; i += 7) {
        std::string lower = "sound/unit" + std::to_string(i) + ".wav";
        EXPECT_EQ(S_FindSfx(lower.c_str()), &s.sfx[i]) << lower;
    }
    // A lookup that missed because of case would have added a handle and raised the count.
    EXPECT_EQ(s.sfx_count, 300u);

    S_BeginRegistration();
    for (int i = 0; i < 300; i += 3) S_FindSfx(paths[i].c_str())->registration = s.registration_sequence;
    S_EndRegistration();
    ASSERT_EQ(s.sfx_count, 100u);
    // Kept entries move down, so Unit6 goes from slot 6 to slot 2. The lookup has to follow the
    // move or it would return another sound's handle.
    for (int i = 0; i < 300; i += 3) EXPECT_EQ(S_FindSfx(("SOUND/UNIT" + std::to_string(i) + ".wav").c_str()), &s.sfx[i / 3]);
    EXPECT_EQ(s.sfx_count, 100u);
}

TEST_F(SoundRegistration, PathsThatClimbOutOpenNothing) {
    // The file really exists next to the game folder, and both climbing paths lead to it. The
    // failures therefore come from the path and not from a missing file, while in.wav shows that
    // the folder itself is readable.
    WriteWave("outside.wav", 5);
    WriteWave("game/sound/in.wav", 5);
    S_BeginRegistration();
    EXPECT_EQ(Register("../outside.wav"), "[sound] ../outside.wav: failed to read audio file\n");
    EXPECT_EQ(Register("sound/../../outside.wav"), "[sound] sound/../../outside.wav: failed to read audio file\n");
    EXPECT_EQ(Register("sound/in.wav"), "");
    // The refused path still has a handle, but one without data.
    EXPECT_EQ(S_FindSfx("../outside.wav")->data, nullptr);
    EXPECT_NE(S_FindSfx("SOUND/IN.WAV")->data, nullptr);
}

}  // namespace
