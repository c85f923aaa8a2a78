// Ending channels and the notification queue of server sounds (queued, audible, ended, refused).
// The main thread reserves queue room before each sound that can notify, so the mixer, which
// queues audible and ended on the audio thread, never allocates; without room it drops and counts.
#include "client/snd_local.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void S_EndChannelLocked(sound_channel_t *channel) {
    if (!channel->active) return;
    // A cooldown runs from the end of its sound.
    if (channel->policy.cooldown_ms && channel->policy.cooldown_key < 0x8000)
        s.cooldowns[channel->policy.cooldown_key] = {CL_Ticks() + channel->policy.cooldown_ms, 1};
    S_SoundEvent(&channel->policy, SOUND_EVENT_ENDED);
    channel->active = 0;
}

void S_EndChannel(int n) {
    if (!s.initialised || n < 0 || n >= MAX_SOUND_CHANNELS) return;
    S_Lock();
    S_EndChannelLocked(&s.channels[n]);
    S_Unlock();
}

void S_SoundEvent(const sound_policy_t *policy, uint32_t kind) {
    if (!policy || policy->request_id == 0) return;
    if (s.event_count >= s.event_capacity) {
        s.events_dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    s.sound_events[s.event_count++] = {policy->cooldown_key, policy->request_id, kind};
}

void S_ReserveSoundEvents() {
    uint32_t unread = s.event_count - s.event_read;
    if (s.event_read) {
        std::memmove(s.sound_events, s.sound_events + s.event_read, size_t(unread) * sizeof(sound_event_t));
        s.event_read = 0;
        s.event_count = unread;
    }
    uint32_t needed = unread + SOUND_EVENT_RESERVE;
    if (s.event_capacity >= needed) return;
    uint32_t capacity = std::max(s.event_capacity * 2, needed);
    void *grown = std::realloc(s.sound_events, size_t(capacity) * sizeof(sound_event_t));
    if (!grown) {
        fprintf(stderr, "S_ReserveSoundEvents: out of memory\n");
        std::exit(1);
    }
    s.sound_events = static_cast<sound_event_t *>(grown);
    s.event_capacity = capacity;
}

void S_ReportDroppedEvents() {
    if (s.drop_reported || s.events_dropped.load(std::memory_order_relaxed) == 0) return;
    s.drop_reported = 1;
    fprintf(stderr, "S_SoundEvent: missing notification reservation\n");
}

bool S_PollSoundEvent(sound_event_t *out) {
    if (!s.initialised) return false;
    S_ReportDroppedEvents();
    S_Lock();
    bool found = s.event_read < s.event_count;
    if (found) {
        *out = s.sound_events[s.event_read++];
        if (s.event_read == s.event_count) s.event_read = s.event_count = 0;
    }
    S_Unlock();
    return found;
}

void S_ClearSoundEvents() {
    if (!s.initialised) return;
    S_Lock();
    s.event_read = s.event_count = 0;
    S_Unlock();
}

void S_FreeSoundEvents() {
    std::free(s.sound_events);
    s.sound_events = nullptr;
    s.event_count = s.event_read = s.event_capacity = 0;
}
