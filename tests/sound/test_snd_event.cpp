// The notification queue: reservations compact what was read and grow by doubling, the mixer
// drops a notification it has no room for (counted, reported once by the main thread), and
// polling drains in order.
#include "common/cvar.h"
#include "tests/sound/snd_fixture.h"

using namespace snd_test;

namespace {

class SoundEvents : public SoundTest {};

void Queue(uint32_t request_id, uint32_t kind) {
    sound_policy_t policy{};
    policy.request_id = request_id;
    policy.cooldown_key = request_id * 10;
    S_Lock();
    S_SoundEvent(&policy, kind);
    S_Unlock();
}

TEST_F(SoundEvents, ReservationCompactsReadEventsAndKeepsRoomFor51) {
    S_Lock();
    S_ReserveSoundEvents();
    S_Unlock();
    EXPECT_EQ(s.event_capacity, 51u);
    for (uint32_t i = 1; i <= 40; i++) Queue(i, SOUND_EVENT_QUEUED);
    sound_event_t e;
    for (int i = 0; i < 30; i++) ASSERT_TRUE(S_PollSoundEvent(&e));
    EXPECT_EQ(e.request_id, 30u);
    S_Lock();
    S_ReserveSoundEvents();  // 10 unread move to the front; 61 needed, doubling gives 102
    S_Unlock();
    EXPECT_EQ(s.event_read, 0u);
    EXPECT_EQ(s.event_count, 10u);
    EXPECT_EQ(s.event_capacity, 102u);
    std::vector<sound_event_t> rest = DrainEvents();
    ASSERT_EQ(rest.size(), 10u);
    for (uint32_t i = 0; i < 10; i++) EXPECT_EQ(rest[i].request_id, 31 + i);
    EXPECT_EQ(rest[0].cooldown_key, 310u);
    EXPECT_EQ(s.event_count, 0u);  // fully read: the queue starts over
}

TEST_F(SoundEvents, WithoutRequestIdOrPolicyNothingIsQueued) {
    S_Lock();
    S_ReserveSoundEvents();
    S_SoundEvent(nullptr, SOUND_EVENT_ENDED);
    S_Unlock();
    Queue(0, SOUND_EVENT_ENDED);
    EXPECT_TRUE(DrainEvents().empty());
}

TEST_F(SoundEvents, MixerDropsWhatHasNoRoomAndTheMainThreadSaysSoOnce) {
    SoundPtr sound = ConstantSound(100, 1);
    S_Lock();
    sound_channel_t &ch = s.channels[0];  // started without the reservation admission makes
    ch.data = sound.get();
    ch.volume = 1;
    ch.policy.request_id = 5;
    ch.active = 1;
    S_Unlock();
    MixBlock();  // audible and ended, no room for either
    EXPECT_EQ(s.events_dropped.load(), 2u);
    EXPECT_FALSE(s.channels[0].active);
    testing::internal::CaptureStderr();
    CL_SoundFrame();
    sound_event_t e;
    EXPECT_FALSE(S_PollSoundEvent(&e));
    CL_SoundFrame();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "S_SoundEvent: missing notification reservation\n");
}

TEST_F(SoundEvents, ClearEmptiesTheQueue) {
    S_Lock();
    S_ReserveSoundEvents();
    S_Unlock();
    Queue(1, SOUND_EVENT_QUEUED);
    Queue(2, SOUND_EVENT_REFUSED);
    S_ClearSoundEvents();
    EXPECT_TRUE(DrainEvents().empty());
}

}  // namespace
