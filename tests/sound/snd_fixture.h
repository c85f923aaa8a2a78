// Sound test fixture: S_Init under SDL's dummy driver with the device paused, so blocks are
// mixed by hand and come out the same every run; sounds made in memory start through admission.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "client/snd_local.h"

namespace snd_test {

struct SoundFree {
    void operator()(sound_data_t *d) const { std::free(d); }
};
using SoundPtr = std::unique_ptr<sound_data_t, SoundFree>;

inline SoundPtr MakeSound(const std::vector<int16_t> &samples, int32_t loop_start = -1) {
    auto *d = static_cast<sound_data_t *>(std::malloc(sizeof(sound_data_t) + samples.size() * 2 + 2));
    d->frames = int32_t(samples.size());
    d->loop_start = loop_start;
    if (!samples.empty()) std::memcpy(S_SoundSamples(d), samples.data(), samples.size() * 2);
    return SoundPtr(d);
}

inline SoundPtr ConstantSound(size_t frames, int16_t value) { return MakeSound(std::vector<int16_t>(frames, value)); }

struct ChannelStart {
    float volume = 1;
    bool spatial = false;
    float origin[2] = {0, 0};
    float attenuation = 1;
    float delay_seconds = 0;
    bool looping = false;
    uint32_t group = SOUND_GROUP_EFFECTS;
    uint32_t request_id = 0;  // non-zero: started with a roomy policy, so it notifies
    uint32_t cooldown_key = 0;
};

// Starts a sound through the admission (a loop through the looping path, each with a loop id
// of its own); returns its channel, -1 when refused. Reserves notification room as the policy
// starter does.
inline int StartInMemory(const sound_data_t *data, const ChannelStart &o = {}) {
    static uint32_t next_loop_id = 1;
    bool started;
    if (o.looping) {
        started = S_LoopSound(next_loop_id++, data, o.spatial ? o.origin : nullptr, o.volume, o.attenuation, o.group);
    } else {
        sound_policy_t policy{};
        policy.request_id = o.request_id;
        policy.cooldown_key = o.cooldown_key;
        policy.max_total = MAX_SOUND_CHANNELS;
        policy.max_in_category = MAX_SOUND_CHANNELS;
        if (o.request_id) {
            S_Lock();
            S_ReserveSoundEvents();
            S_Unlock();
        }
        started = S_StartSound(data, o.volume, o.origin, o.spatial, 0, o.attenuation, o.delay_seconds,
                               o.request_id ? &policy : nullptr, o.group);
    }
    if (!started) return -1;
    int found = -1;
    S_Lock();  // the audio thread may be ending channels meanwhile
    for (int n = 0; n < MAX_SOUND_CHANNELS && found < 0; n++)
        if (s.channels[n].sequence == s.channel_sequence) found = n;
    S_Unlock();
    return found;
}

// One block through the SDL callback, under the device lock as SDL calls it.
inline std::vector<int16_t> MixBlock(int frames = SOUND_BLOCK_FRAMES) {
    std::vector<int16_t> out(size_t(frames) * 2, 0x5555);
    S_Lock();
    S_MixAudio(nullptr, reinterpret_cast<uint8_t *>(out.data()), frames * 4);
    S_Unlock();
    return out;
}

inline std::vector<sound_event_t> DrainEvents() {
    std::vector<sound_event_t> events;
    sound_event_t e;
    while (S_PollSoundEvent(&e)) events.push_back(e);
    return events;
}

class SoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_TRUE(S_Init());
        SDL_PauseAudioDevice(s.device, 1);
    }
    void TearDown() override { S_Shutdown(); }
};

}  // namespace snd_test
