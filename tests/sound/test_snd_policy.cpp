// Admission of sounds on an injected clock: total, category and same-sound limits with their
// replacement flags, cooldown keys and cooldowns that run from a sound's end, the policy checks'
// messages, and sounds without a policy replacing only strictly lower priorities.
#include "client/cl_services.h"
#include "tests/sound/snd_fixture.h"

using namespace snd_test;

namespace {

// Written directly by the tests. Now() is handed over as a plain function pointer, so the clock
// has to live outside the fixture, and SetUp puts it back to 1000 so that no test inherits
// another's time.
uint32_t now_ms = 1000;
uint32_t Now() { return now_ms; }

// The empty initializer leaves category, same-sound limit and cooldown fields at zero, so a test
// sets just the rule it is about. The limit of 24 is the number of channels; 30 is refused as
// invalid in ChecksAndMessages.
sound_policy_t Policy(uint32_t request, int32_t priority = 5, uint16_t flags = 0, uint8_t max_total = 24) {
    sound_policy_t p{};
    p.priority = priority;
    p.request_id = request;
    p.flags = flags;
    p.max_total = max_total;
    p.max_in_category = 24;
    return p;
}

class SoundPolicy : public SoundTest {
protected:
    std::vector<SoundPtr> sounds;
    void SetUp() override {
        SoundTest::SetUp();
        now_ms = 1000;
        CL_SetTickSource(Now);
        // More sounds than channels, so a test can fill every channel and still have a different
        // sound to ask for. Each is a separate object, which the same-sound rules depend on.
        for (int i = 0; i < 30; i++) sounds.push_back(ConstantSound(44100, int16_t(i)));
    }
    void TearDown() override {
        // Takes Now() out again before the base teardown, so later tests do not run on this clock.
        CL_SetTickSource(nullptr);
        SoundTest::TearDown();
    }
    // Makes room for the notifications under the lock, then starts the sound. The clock moves
    // before the start and also on a refused one, so no two sounds share a start time and "oldest"
    // has one answer.
    bool Start(int sound, const sound_policy_t &p) {
        S_Lock();
        S_ReserveSoundEvents();
        S_Unlock();
        now_ms++;  // distinct start times
        return S_StartSound(sounds[size_t(sound)].get(), 1, nullptr, false, 0, 1, 0, &p, 0);
    }
    // Gives -1 once a request has ended. The active flag is tested first because a free channel's
    // policy says nothing about what plays now.
    static int ChannelOf(uint32_t request) {
        for (int n = 0; n < MAX_SOUND_CHANNELS; n++)
            if (s.channels[n].active && s.channels[n].policy.request_id == request) return n;
        return -1;
    }
    // Empties the queue, so each call returns what happened since the last one. Tests also call it
    // just to discard events they do not compare.
    static std::vector<std::pair<uint32_t, uint32_t>> Events() {  // (request, kind)
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const sound_event_t &e : DrainEvents()) out.push_back({e.request_id, e.kind});
        return out;
    }
    using Events_t = std::vector<std::pair<uint32_t, uint32_t>>;
};

TEST_F(SoundPolicy, TotalLimit) {
    // Requests 1 to 4 start at 1001 to 1004 with priority 5 and fill the limit of 4 that each
    // policy carries.
    for (uint32_t r = 1; r <= 4; r++) ASSERT_TRUE(Start(int(r), Policy(r, 5, 0, 4)));
    Events();
    // Priority 9 beats everything playing, yet without a replacement flag a full total refuses it.
    EXPECT_FALSE(Start(5, Policy(5, 9, 0, 4)));  // the caller reports the refusal
    EXPECT_TRUE(Events().empty());
    EXPECT_TRUE(Start(6, Policy(6, 5, 0x0020, 4)));  // the oldest goes
    EXPECT_EQ(Events(), (Events_t{{1, SOUND_EVENT_ENDED}, {6, SOUND_EVENT_QUEUED}}));
    // Requests 2, 3, 4 and 6 are playing. Lowering 3 makes the lowest priority differ from the
    // oldest start, which is request 2, so the next checks can tell 0x0010 from 0x0020.
    s.channels[ChannelOf(3)].priority = 2;
    EXPECT_FALSE(Start(7, Policy(7, 1, 0x0010, 4)));  // nothing at or below priority 1
    EXPECT_TRUE(Start(8, Policy(8, 2, 0x0010, 4)));   // the lowest, not above 2
    EXPECT_EQ(ChannelOf(3), -1);
    EXPECT_NE(ChannelOf(8), -1);
}

TEST_F(SoundPolicy, CategoryAndSameSoundLimits) {
    sound_policy_t p = Policy(1, 5);
    p.category = 2;
    p.max_in_category = 2;
    ASSERT_TRUE(Start(1, p));
    p.request_id = 2;
    p.priority = 3;
    ASSERT_TRUE(Start(2, p));
    p.request_id = 3;
    p.priority = 4;
    EXPECT_FALSE(Start(3, p));  // category full, no flag
    p.flags = 0x0004;
    EXPECT_TRUE(Start(3, p));  // replaces the category's lowest (2, priority 3)
    EXPECT_EQ(ChannelOf(2), -1);
    p.request_id = 4;
    p.priority = 4;
    // 0x0008 chooses by start time, but in a full category it first passes over sounds of higher
    // priority: request 1 is older, yet its 5 is above 4.
    p.flags = 0x0008;
    EXPECT_TRUE(Start(4, p));  // the earliest not above 4: request 3 (priority 4) started after 1 (5)
    EXPECT_EQ(ChannelOf(3), -1);
    EXPECT_NE(ChannelOf(1), -1);

    S_StopAllSounds();
    // 0x0040 compares the sound itself, so a new request id does not help.
    sound_policy_t same = Policy(10, 5, 0x0040);
    ASSERT_TRUE(Start(9, same));
    same.request_id = 11;
    EXPECT_FALSE(Start(9, same));  // the same sound plays
    // 0x0080 allows replacement of a strictly lower priority: 5 against 5 is refused, 6 against 5
    // gets in.
    same.flags = 0x0040 | 0x0080;
    EXPECT_FALSE(Start(9, same));  // not of lower priority
    same.priority = 6;
    EXPECT_TRUE(Start(9, same));
    EXPECT_EQ(ChannelOf(10), -1);
    // No 0x0040 here, so the refusal comes from max_same alone: request 11 already is the one
    // allowed instance.
    sound_policy_t limit = Policy(12);
    limit.max_same = 1;
    EXPECT_FALSE(Start(9, limit));
    // For the same-sound limit 0x0008 does not compare priorities: request 11 has 6 and still
    // gives way to a 5.
    limit.flags = 0x0008;
    EXPECT_TRUE(Start(9, limit));  // the oldest instance goes
    EXPECT_EQ(ChannelOf(11), -1);
}

TEST_F(SoundPolicy, CooldownKeys) {
    sound_policy_t p = Policy(1);
    p.cooldown_key = 3;
    ASSERT_TRUE(Start(1, p));
    p.request_id = 2;
    ASSERT_TRUE(Start(2, p));  // without 0x0400 a key does not refuse
    // Drops the two QUEUED events, so the list compared below holds the replacement alone.
    Events();
    p.request_id = 3;
    p.flags = 0x0400;
    EXPECT_FALSE(Start(3, p));
    p.flags = 0x0400 | 0x0800;
    ASSERT_TRUE(Start(3, p));  // ends both and takes the first one's place
    EXPECT_EQ(Events(), (Events_t{{1, SOUND_EVENT_ENDED}, {2, SOUND_EVENT_ENDED}, {3, SOUND_EVENT_QUEUED}}));
    EXPECT_EQ(ChannelOf(3), 0);

    S_StopAllSounds();
    // The flag sits on the sound that is playing, not on the one asking. Request 3 then passes
    // with the same key and 0x0400, which was refused above.
    sound_policy_t exempt = Policy(4, 5, 0x8000);
    exempt.cooldown_key = 3;
    ASSERT_TRUE(Start(1, exempt));
    p.flags = 0x0400;
    EXPECT_TRUE(Start(3, p));  // 0x8000 is not counted by the key test
}

TEST_F(SoundPolicy, CooldownRunsFromTheEnd) {
    sound_policy_t p = Policy(1);
    p.cooldown_key = 7;
    p.cooldown_ms = 500;
    ASSERT_TRUE(Start(1, p));
    // The sound started at 1001, so a cooldown counted from its start would have run out at 1501.
    // The refusal at 5499 shows that it counts from the end at 5000.
    now_ms = 5000;
    S_EndChannel(ChannelOf(1));
    now_ms = 5499;
    p.request_id = 2;
    // Called directly because Start() would move the clock by 1 ms and miss the boundary: 499 ms
    // after the end is refused, 500 ms is accepted. The sound differs from the one that ended, so
    // the key decides.
    EXPECT_FALSE(S_StartSound(sounds[2].get(), 1, nullptr, false, 0, 1, 0, &p, 0));
    now_ms = 5500;
    EXPECT_TRUE(S_StartSound(sounds[2].get(), 1, nullptr, false, 0, 1, 0, &p, 0));
    S_EndChannel(ChannelOf(2));
    EXPECT_FALSE(S_StartSound(sounds[2].get(), 1, nullptr, false, 0, 1, 0, &p, 0));
    S_StopAllSounds();  // clears the cooldowns
    EXPECT_TRUE(S_StartSound(sounds[2].get(), 1, nullptr, false, 0, 1, 0, &p, 0));
    // Past the tick wrap the signed difference still holds.
    S_StopAllSounds();
    // 500 ms after this end wraps to 0xF4 (244). At 0x10 (16) 272 ms have passed, so 228 ms of the
    // cooldown remain.
    now_ms = 0xFFFFFF00u;
    ASSERT_TRUE(S_StartSound(sounds[2].get(), 1, nullptr, false, 0, 1, 0, &p, 0));
    S_EndChannel(ChannelOf(2));
    now_ms = 0x00000010u;
    EXPECT_FALSE(S_StartSound(sounds[2].get(), 1, nullptr, false, 0, 1, 0, &p, 0));
}

TEST_F(SoundPolicy, ChecksAndMessages) {
    // Where with_policy is false the policy column is not passed on, which is why that row's
    // message says request 0 and not 42.
    const struct {
        const char *path;
        sound_policy_t policy;
        bool with_policy;
        const char *line;
    } cases[] = {
        {"x.wav", Policy(42, 5, 0, 30), true, "S_PlaySoundPolicy: invalid admission limits for x.wav\n"},
        {"", Policy(42), true, "S_PlaySoundPolicy: unresolved sound path (request 42)\n"},
        {"", Policy(42), false, "S_PlaySoundPolicy: unresolved sound path (request 0)\n"},
        {"x.wav", Policy(42), false, "S_PlaySoundPolicy: invalid admission limits for x.wav\n"},
        {"x.wav", [] { sound_policy_t p = Policy(42); p.max_in_category = 0; return p; }(), true,
         "S_PlaySoundPolicy: invalid admission limits for x.wav\n"},
        {"x.wav", [] { sound_policy_t p = Policy(42); p.cooldown_ms = 1; p.cooldown_key = 0x8000; return p; }(), true,
         "S_PlaySoundPolicy: invalid admission limits for x.wav\n"},
        {"x.wav", Policy(42, 5, 0x4000), true, ""},  // muted responses: silent
    };
    // Holds for the whole table, but only the last row carries 0x4000, so the other rows still
    // print their message.
    S_MuteSounds(SOUND_MUTE_RESPONSES);
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        S_PlaySoundPolicy(c.path, nullptr, false, 0, 1, 1, 0, c.with_policy ? &c.policy : nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.path;
        // A refusal is answered with one event under the policy's request id, the muted one
        // included. Without a policy there is no request to answer.
        const Events_t expected = c.with_policy ? Events_t{{42, SOUND_EVENT_REFUSED}} : Events_t{};
        EXPECT_EQ(Events(), expected) << c.line;
    }
    S_MuteSounds(0);
}

TEST_F(SoundPolicy, WithoutAPolicyOnlyStrictlyLowerPrioritiesAreReplaced) {
    // Priorities run 10, 11, 12 over the channels, so 0, 3, 6 and so on hold the lowest. The shift
    // leaves the low byte for the entity channel.
    for (int i = 0; i < MAX_SOUND_CHANNELS; i++)
        ASSERT_TRUE(S_StartSound(sounds[size_t(i)].get(), 1, nullptr, false, uint32_t(10 + i % 3) << 8, 1, 0, nullptr, 0));
    EXPECT_FALSE(S_StartSound(sounds[25].get(), 1, nullptr, false, 10u << 8, 1, 0, nullptr, 0));
    EXPECT_TRUE(S_StartSound(sounds[25].get(), 1, nullptr, false, 11u << 8, 1, 0, nullptr, 0));
    EXPECT_EQ(s.channels[0].data, sounds[25].get());  // the first of the lowest
    // 11 << 8 is taken apart again: priority 11 above the low byte, entity channel 0 in it.
    EXPECT_EQ(s.channels[0].priority, 11u);
    EXPECT_EQ(s.channels[0].entity_channel, 0u);
}

}  // namespace
