// The file starters on sounds read from a game folder: what each sets on its channel, server
// sound messages reaching them, the notifications of a delayed policy sound block by block, a crowded queue that loses nothing,
// and looping sounds refreshed, changed, left out and crowded out.
#include <string>

#include "client/client.h"
#include "client/cl_state.h"
#include "common/files.h"
#include "common/msg.h"
#include "common/protocol.h"
#include "tests/mpq/mpq_builder.h"
#include "tests/sound/snd_fixture.h"
#include "tests/sound/wav_writer.h"

using namespace snd_test;

namespace {

class SoundStarters : public SoundTest {
protected:
    mpqtest::TempDir dir;
    void SetUp() override {
        FS_Shutdown();
        std::filesystem::create_directories(dir.path / "game/sound");
        FS_AddGameDirectory((dir / "game").c_str());
        // Lengths and sample values differ to suit the tests: a block is 1024 frames, so short.wav
        // ends within one block, a.wav needs two, and long.wav lasts a full second.
        Write("sound/a.wav", 1500, 1000);
        Write("sound/b.wav", 3000, 2000);
        Write("sound/long.wav", 44100, 500);
        Write("sound/short.wav", 500, 100);
        SoundTest::SetUp();
    }
    void TearDown() override {
        SoundTest::TearDown();
        FS_Shutdown();
    }
    // Adds the game folder itself, so the name written here is the same path the starters are
    // given.
    void Write(const std::string &name, size_t frames, int16_t value) {
        mpqtest::WriteAll(dir / ("game/" + name),
                          wav_writer::Pcm16({1, 1, 44100, 16}, std::vector<int16_t>(frames, value)));
    }
    // Goes through the handle, so it gives the data the starter loaded. Ask after the sound has
    // been played or registered.
    static const sound_data_t *Data(const char *path) { return S_FindSfx(path)->data; }
    static int Active() {
        int n = 0;
        for (const sound_channel_t &ch : s.channels) n += ch.active;
        return n;
    }
    // Empties the queue, so each call covers the time since the last one. A test that also needs
    // request ids must use DrainEvents instead, as the events cannot be read twice.
    static std::vector<uint32_t> Kinds() {
        std::vector<uint32_t> kinds;
        for (const sound_event_t &e : DrainEvents()) kinds.push_back(e.kind);
        return kinds;
    }
    // The key is carried into the notifications but refuses nothing, since neither 0x0400 nor a
    // cooldown time is set. Both limits equal the channel count, so a sound is held back only when
    // every channel is taken.
    static sound_policy_t Policy(uint32_t request, uint16_t flags = 0) {
        sound_policy_t p{};
        p.priority = 5;
        p.cooldown_key = 7;
        p.request_id = request;
        p.flags = flags;
        p.max_total = MAX_SOUND_CHANNELS;
        p.max_in_category = MAX_SOUND_CHANNELS;
        return p;
    }
};

TEST_F(SoundStarters, EachStarterSetsItsChannel) {
    const float at[3] = {300, -200, 50};
    // One row for each starter with the channel it should produce. In the packet row 0x123405
    // splits into priority 0x1234 and entity channel 5, and 0.1 s at 44100 Hz gives a delay of
    // 4410 frames.
    struct Case {
        const char *name;
        void (*play)(const float *);
        float volume, attenuation;
        bool spatial;
        uint32_t group, priority, entity_channel, delay;
    } cases[] = {
        {"file", [](const float *) { S_PlaySoundFile("sound/a.wav"); }, 1, 1, false, SOUND_GROUP_INTERFACE, 0, 0, 0},
        {"at", [](const float *o) { S_PlaySoundAt("sound/a.wav", o); }, 1, 1, true, SOUND_GROUP_EFFECTS, 0, 0, 0},
        {"renderer placed", [](const float *o) { CL_RendererPlaySoundAt("sound/a.wav", o, 0.25f); }, 0.25f, 1, true,
         SOUND_GROUP_EFFECTS, 0, 0, 0},
        {"renderer everywhere", [](const float *) { CL_RendererPlaySoundAt("sound/a.wav", nullptr, 0.5f); }, 0.5f, 1,
         false, SOUND_GROUP_EFFECTS, 0, 0, 0},
        {"packet", [](const float *o) { S_PlaySoundPacket("sound/a.wav", o, true, 0x123405, 0.75f, 2, 0.1f); }, 0.75f,
         2, true, SOUND_GROUP_EFFECTS, 0x1234, 5, 4410},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.play(at);
        // Has to hold before channel 0 is read below. Stopping everything at the end of each round
        // puts the next starter on channel 0 again.
        ASSERT_EQ(Active(), 1);
        const sound_channel_t &ch = s.channels[0];
        EXPECT_EQ(ch.data, Data("sound/a.wav"));
        EXPECT_EQ(ch.volume, c.volume);
        EXPECT_EQ(ch.attenuation, c.attenuation);
        EXPECT_EQ(bool(ch.spatial), c.spatial);
        // Sounds that are not spatial must leave the origin at zero, even when the caller had a
        // position at hand.
        EXPECT_EQ(ch.origin[0], c.spatial ? at[0] : 0);
        EXPECT_EQ(ch.origin[1], c.spatial ? at[1] : 0);
        EXPECT_EQ(ch.group, c.group);
        EXPECT_EQ(ch.priority, c.priority);
        EXPECT_EQ(ch.entity_channel, c.entity_channel);
        EXPECT_EQ(ch.delay, c.delay);
        EXPECT_FALSE(ch.looping);
        S_StopAllSounds();
    }
    EXPECT_TRUE(DrainEvents().empty());  // none of them carries a policy

    // Missing files and empty paths play nothing.
    testing::internal::CaptureStderr();
    S_PlaySoundAt("sound/none.wav", at);
    S_PlaySoundPacket("", at, true, 0, 1, 1, 0);
    CL_RendererPlaySoundAt(nullptr, at, 1);
    // Three calls, one line: the missing file is reported and the other two return without a
    // message.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[sound] sound/none.wav: failed to read audio file\n");
    EXPECT_EQ(Active(), 0);
}

TEST_F(SoundStarters, ServerSoundMessagesReachTheirStarters) {
    // The message carries the index 3, which is resolved to a path through this config string.
    snprintf(cl.configstrings[CS_SOUNDS + 3], sizeof(cl.configstrings[0]), "sound/a.wav");
    // Used by the message without a position: the sound then takes its origin from entity 9.
    cl.entities[9].current.origin[0] = 640;
    cl.entities[9].current.origin[1] = -320;
    // Writes one message and has it parsed. The fields must follow in the order the parser reads
    // them, and the flag byte must announce exactly those that are written: 0x44 stands for the
    // policy block and the position, 0x28 for the short priority and the entity.
    auto parse = [](bool with_policy) {
        static uint8_t bytes[256];
        sizebuf_t msg;
        SZ_Init(&msg, bytes, sizeof(bytes));
        const bool entity = !with_policy;
        MSG_WriteByte(&msg, 0x01 | 0x02 | 0x10 | (with_policy ? 0x44 : 0x28));
        MSG_WriteShort(&msg, 3);
        // The volume byte is a fraction of 255: 51 / 255 = 0.2.
        MSG_WriteByte(&msg, 51);   // volume 0.2
        // Attenuation is sent in steps of 1/64: 128 / 64 = 2.
        MSG_WriteByte(&msg, 128);  // attenuation 2
        // Milliseconds, which become 4410 frames of delay on the channel.
        MSG_WriteByte(&msg, 100);  // 0.1 s late
        if (with_policy) {
            MSG_WriteLong(&msg, 77);  // priority
            MSG_WriteLong(&msg, 7);   // cooldown key
            MSG_WriteLong(&msg, 42);  // request id
            MSG_WriteShort(&msg, 0x2000);
            MSG_WriteShort(&msg, 0);
            for (int b : {0, 24, 24, 0}) MSG_WriteByte(&msg, b);
            const float at[3] = {-96, 32, 0};
            MSG_WritePos(&msg, at);
        } else {
            MSG_WriteShort(&msg, 0x0305);  // priority 0x305
        }
        if (entity) {
            MSG_WriteShort(&msg, 9);
            MSG_WriteByte(&msg, 6);  // the entity channel
        }
        // Puts reading back to the start of the bytes just written.
        msg.readcount = 0;
        return CL_ParseSound(&msg);
    };
    ASSERT_TRUE(parse(false));
    // Serves for both messages: S_StopAllSounds frees channel 0 in between, so the second sound
    // lands there too.
    const sound_channel_t &ch = s.channels[0];
    ASSERT_TRUE(ch.active);
    EXPECT_EQ(ch.data, Data("sound/a.wav"));
    EXPECT_NEAR(ch.volume, 0.2f, 1e-6f);
    EXPECT_EQ(ch.attenuation, 2.0f);
    EXPECT_EQ(ch.delay, 4410u);
    EXPECT_EQ(ch.priority, 0x305u);
    EXPECT_EQ(ch.entity_channel, 6u);
    EXPECT_TRUE(ch.spatial);
    EXPECT_EQ(ch.origin[0], 640);
    EXPECT_EQ(ch.origin[1], -320);
    EXPECT_EQ(ch.group, uint32_t(SOUND_GROUP_EFFECTS));
    S_StopAllSounds();

    ASSERT_TRUE(parse(true));
    ASSERT_TRUE(ch.active);
    EXPECT_EQ(ch.priority, 77u);
    EXPECT_EQ(ch.policy.request_id, 42u);
    EXPECT_EQ(ch.group, uint32_t(SOUND_GROUP_INTERFACE));
    // This time the position comes from the message itself and not from entity 9.
    EXPECT_EQ(ch.origin[0], -96);
    EXPECT_EQ(ch.origin[1], 32);
    // One event for two sounds, because the first message had no policy and so no notifications.
    std::vector<sound_event_t> events = DrainEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, SOUND_EVENT_QUEUED);
    EXPECT_EQ(events[0].cooldown_key, 7u);
    // cl is shared by the whole program, so the config string and the entity are cleared for the
    // tests that follow.
    memset(cl.configstrings[CS_SOUNDS + 3], 0, sizeof(cl.configstrings[0]));
    memset(&cl.entities[9], 0, sizeof(cl.entities[9]));
}

TEST_F(SoundStarters, PacketPriorityReplacesOnlyLowerOnesWhenEveryChannelIsBusy) {
    const float at[3] = {0, 0, 0};
    // 0x0200 is priority 2 on entity channel 0. The long sound keeps all channels occupied while
    // the next two packets arrive.
    for (int i = 0; i < MAX_SOUND_CHANNELS; i++) S_PlaySoundPacket("sound/long.wav", at, false, 0x0200, 1, 1, 0);
    S_PlaySoundPacket("sound/a.wav", at, false, 0x0200, 1, 1, 0);  // equal: refused
    EXPECT_EQ(s.channels[0].data, Data("sound/long.wav"));
    // 0x0300 is priority 3, strictly above 2, so it takes the first of the equally low channels.
    // The starter returns nothing, so the channel itself has to show the result.
    S_PlaySoundPacket("sound/a.wav", at, false, 0x0300, 1, 1, 0);
    EXPECT_EQ(s.channels[0].data, Data("sound/a.wav"));
    EXPECT_EQ(s.channels[0].priority, 3u);
}

TEST_F(SoundStarters, DelayedPolicySoundReportsQueuedAudibleAndEndedInTheirBlocks) {
    const float at[3] = {0, 0, 0};
    const sound_policy_t p = Policy(42);
    S_PlaySoundPolicy("sound/a.wav", at, false, 0, 1, 1, 0.2f, &p);
    // 0.2 s is 8820 frames: the first sample is frame 628 of block 9; 1500 frames end in block 11.
    std::vector<sound_event_t> events = DrainEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, SOUND_EVENT_QUEUED);
    EXPECT_EQ(events[0].request_id, 42u);
    EXPECT_EQ(events[0].cooldown_key, 7u);
    // Eight blocks cover 8 * 1024 = 8192 frames, which is 628 short of the delay, so nothing may
    // be reported yet.
    for (int block = 1; block <= 8; block++) {
        MixBlock();
        ASSERT_TRUE(DrainEvents().empty()) << "block " << block;
    }
    std::vector<int16_t> out = MixBlock();
    // The output is interleaved stereo, so frame n starts at index n * 2. Frame 627 is still
    // silent and 628 carries the first sample, which fixes the delay to the exact frame.
    EXPECT_EQ(out[627 * 2], 0);
    EXPECT_NE(out[628 * 2], 0);
    EXPECT_EQ(Kinds(), std::vector<uint32_t>{SOUND_EVENT_AUDIBLE});
    // Block 10 ends at frame 10240 and the sound at 8820 + 1500 = 10320, so this block lies wholly
    // inside it and reports nothing.
    MixBlock();
    EXPECT_TRUE(DrainEvents().empty());
    MixBlock();
    EXPECT_EQ(Kinds(), std::vector<uint32_t>{SOUND_EVENT_ENDED});
}

TEST_F(SoundStarters, TwentyFourEndsInOneBlockAndANewSoundLoseNothing) {
    // Read after every start, so the queue holds only what each reservation made room for.
    const float at[3] = {0, 0, 0};
    for (uint32_t r = 1; r <= MAX_SOUND_CHANNELS; r++) {
        const sound_policy_t p = Policy(r);
        S_PlaySoundPolicy("sound/short.wav", at, false, 0, 1, 1, 0, &p);
        // Reading here empties the queue, so room left over from earlier starts cannot hide a
        // reservation that is too small.
        ASSERT_EQ(Kinds(), std::vector<uint32_t>{SOUND_EVENT_QUEUED});
    }
    const sound_policy_t p = Policy(100, 0x0020);  // the total is full: it replaces the oldest
    S_PlaySoundPolicy("sound/short.wav", at, false, 0, 1, 1, 0, &p);
    // Nothing has been read since the replacement, so the queue must hold 50 events: request 1
    // ended, request 100 queued, then 24 audible and 24 ended from this block.
    MixBlock();  // every channel turns audible and ends in this one block
    EXPECT_EQ(s.events_dropped.load(), 0u);
    uint32_t count[5][2] = {};  // [kind][the new sound]
    // The comparison gives 0 or 1 and picks the column, keeping the new sound apart from the older
    // ones.
    for (const sound_event_t &e : DrainEvents()) count[e.kind][e.request_id == 100]++;
    EXPECT_EQ(count[SOUND_EVENT_QUEUED][1], 1u);
    // 23 and not 24: request 1 was replaced before anything was mixed, so it ended without ever
    // being audible.
    EXPECT_EQ(count[SOUND_EVENT_AUDIBLE][0], 23u);
    EXPECT_EQ(count[SOUND_EVENT_AUDIBLE][1], 1u);
    EXPECT_EQ(count[SOUND_EVENT_ENDED][0], 24u);  // the replaced one too
    EXPECT_EQ(count[SOUND_EVENT_ENDED][1], 1u);
}

TEST_F(SoundStarters, LoopKeepsOneChannelRestartsOnNewDataAndStopsWhenLeftOut) {
    const float at[3] = {100, 0, 0};
    // Plays one game frame: the loops are announced between begin and end, then one block is
    // mixed. A null path leaves the loop out, as when its source is gone.
    auto frame = [&](const char *path) {
        S_BeginLoopingSounds();
        if (path) S_UpdateLoopingSound(9, path, at, 0.5f, 1, SOUND_GROUP_AMBIENT);
        S_EndLoopingSounds();
        MixBlock();
    };
    for (int i = 0; i < 3; i++) frame("sound/a.wav");
    ASSERT_EQ(Active(), 1);
    const sound_channel_t &ch = s.channels[0];
    EXPECT_TRUE(ch.looping);
    EXPECT_EQ(ch.loop_id, 9u);
    // Three blocks are 3072 frames, and 3072 % 1500 = 72. A restart in each frame would leave 1024
    // instead.
    EXPECT_EQ(ch.position, 3u * SOUND_BLOCK_FRAMES % 1500);  // wrapped, never restarted
    EXPECT_TRUE(ch.spatial);
    EXPECT_EQ(ch.group, uint32_t(SOUND_GROUP_AMBIENT));

    // Without a position it plays everywhere alike; new data restarts it on the same channel.
    S_BeginLoopingSounds();
    // The same loop id with another file. The channel is kept, but position 0 and the new data
    // must show at once, before the next block is mixed.
    S_UpdateLoopingSound(9, "sound/b.wav", nullptr, 1, 0, SOUND_GROUP_EFFECTS);
    S_EndLoopingSounds();
    EXPECT_EQ(Active(), 1);
    EXPECT_EQ(ch.data, Data("sound/b.wav"));
    EXPECT_EQ(ch.position, 0u);
    EXPECT_FALSE(ch.spatial);
    EXPECT_EQ(ch.volume, 1.0f);
    MixBlock();
    // 1024 frames fit into the 2000 of b.wav, so the position has not wrapped.
    EXPECT_EQ(ch.position, uint32_t(SOUND_BLOCK_FRAMES));

    // A frame in which loop 9 is not refreshed: S_EndLoopingSounds stops it and its channel lets
    // go of the data.
    frame(nullptr);
    EXPECT_EQ(Active(), 0);
    EXPECT_EQ(ch.data, nullptr);
    // Starting, changing and stopping a loop sends no notifications, since a loop has no request
    // behind it.
    EXPECT_TRUE(DrainEvents().empty());
    EXPECT_EQ(s.events_dropped.load(), 0u);
}

TEST_F(SoundStarters, LoopIsDroppedWhenEveryChannelIsBusyAndStampsSkipZero) {
    for (int i = 0; i < MAX_SOUND_CHANNELS; i++) S_PlaySoundFile("sound/long.wav");
    S_BeginLoopingSounds();
    S_UpdateLoopingSound(1, "sound/a.wav", nullptr, 1, 1, SOUND_GROUP_EFFECTS);
    S_EndLoopingSounds();
    // The loop must not have pushed out any of the one-shots, so each channel is checked and not
    // just the first.
    for (const sound_channel_t &ch : s.channels) {
        EXPECT_FALSE(ch.looping);
        EXPECT_EQ(ch.data, Data("sound/long.wav"));
    }
    S_StopAllSounds();

    // The stamp after 0xFFFFFFFF is 1: a loop refreshed in that frame survives its end.
    S_Lock();
    // Set under the lock, as the sound state is shared. Adding one would wrap to 0, which is
    // skipped.
    s.loop_stamp = 0xFFFFFFFF;
    S_Unlock();
    S_BeginLoopingSounds();
    EXPECT_EQ(s.loop_stamp, 1u);
    S_UpdateLoopingSound(1, "sound/a.wav", nullptr, 1, 1, SOUND_GROUP_EFFECTS);
    // Ends the loops that do not carry the current stamp. The one just refreshed was marked with 1
    // and so has to stay.
    S_EndLoopingSounds();
    EXPECT_EQ(Active(), 1);
}

}  // namespace
