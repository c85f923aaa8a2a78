// Starting sounds on the mixer's channels: admission without and with a policy (limits per
// category, in total and per sound, cooldown keys and replacement rules), the start itself, and
// the starters of file, positioned, renderer and server sounds.
#include "client/snd_local.h"

#include <cstdio>
#include <cstring>

namespace {

// Ends what plays in the channel and starts the sound there; lock held.
void StartOn(sound_channel_t &ch, const sound_data_t *data, float volume, const float origin[2], bool spatial,
             uint32_t request, float attenuation, float delay_seconds, uint32_t priority, uint32_t group,
             const sound_policy_t *policy) {
    // Must precede the reset, which wipes the old sound's policy and its active mark.
    S_EndChannelLocked(&ch);
    ch = sound_channel_t{};
    if (policy)
        ch.policy = *policy;
    ch.data = data;
    // The left and right gains are only starting values; the mixer recomputes them for each block.
    ch.volume = ch.left = ch.right = volume;
    if (origin) {
        ch.origin[0] = origin[0];
        ch.origin[1] = origin[1];
    }
    ch.attenuation = attenuation;
    ch.entity_channel = request & 7;
    ch.priority = priority;
    ch.sequence = ++s.channel_sequence;
    ch.start_ms = CL_Ticks();
    // Seconds become output frames, so 0.5 gives 22050; negative delays count as none.
    ch.delay = delay_seconds > 0 ? uint32_t(44100.0 * delay_seconds) : 0;
    ch.spatial = spatial;
    ch.group = group;
    ch.active = 1;
    S_SoundEvent(&ch.policy, SOUND_EVENT_QUEUED);
}

// S_PlaySoundPolicy rejects a max_total below 1, so zero can mark channels started without a
// policy, loops included.
bool HasPolicy(const sound_channel_t &ch) { return ch.policy.max_total != 0; }

// The channel a policy sound may take, or null when it is refused; lock held.
sound_channel_t *AdmitWithPolicy(const sound_data_t *data, const sound_policy_t &p) {
    const uint32_t priority = uint32_t(p.priority);
    if (p.cooldown_ms && p.cooldown_key < SOUND_COOLDOWN_KEYS) {
        const sound_cooldown_t &c = s.cooldowns[p.cooldown_key];
        // With until at 5 and the clock at 0xFFFFFFF0 the difference is 21, so the key still
        // blocks although the clock is about to wrap.
        if (c.active && int32_t(c.until - CL_Ticks()) > 0)  // signed: survives the tick wrap
            return nullptr;
    }
    sound_channel_t *first_free = nullptr, *lowest = nullptr, *oldest = nullptr, *same_oldest = nullptr;
    sound_channel_t *cat_lowest = nullptr, *cat_earliest = nullptr;
    int active = 0, same = 0, in_category = 0;
    for (sound_channel_t &ch : s.channels) {
        if (!ch.active) {
            if (!first_free) first_free = &ch;
            continue;
        }
        // Loops and sounds without a policy count towards the total and may be displaced, but they
        // belong to no category.
        ++active;
        // Picks the victim for a full mixer: lowest priority, then lowest category, then the
        // newest, so the longest-playing of equals survives.
        if (!lowest || ch.priority < lowest->priority ||
            (ch.priority == lowest->priority &&
             (ch.policy.category < lowest->policy.category ||
              (ch.policy.category == lowest->policy.category && ch.sequence > lowest->sequence))))
            lowest = &ch;
        if (!oldest || ch.sequence < oldest->sequence) oldest = &ch;
        if (ch.data == data) {
            ++same;
            if (!same_oldest || ch.sequence < same_oldest->sequence) same_oldest = &ch;
        }
        if (HasPolicy(ch) && ch.policy.category == p.category) {
            ++in_category;
            if (!cat_lowest || ch.priority < cat_lowest->priority ||
                (ch.priority == cat_lowest->priority && ch.sequence > cat_lowest->sequence))
                cat_lowest = &ch;
            // Only sounds the new one may displace qualify, those of equal or lower priority. The
            // earliest start wins; of two started in the same millisecond the lower priority goes,
            // then the newer.
            if (ch.priority <= priority &&
                (!cat_earliest || int32_t(ch.start_ms - cat_earliest->start_ms) < 0 ||
                 (ch.start_ms == cat_earliest->start_ms &&
                  (ch.priority < cat_earliest->priority ||
                   (ch.priority == cat_earliest->priority && ch.sequence > cat_earliest->sequence)))))
                cat_earliest = &ch;
        }
    }
    // With 0x0400 at most one sound per key may play, leaving out channels whose own policy has
    // 0x8000. Without 0x0800 the first match refuses the new sound before anything is ended; with
    // it all matches end and the first one's channel is reused, with no limits checked.
    if (p.flags & 0x0400) {
        sound_channel_t *keyed = nullptr;
        for (sound_channel_t &ch : s.channels) {
            if (!ch.active || !HasPolicy(ch) || (ch.policy.flags & 0x8000) || ch.policy.cooldown_key != p.cooldown_key)
                continue;
            if (!(p.flags & 0x0800)) return nullptr;
            if (!keyed) keyed = &ch;
            S_EndChannelLocked(&ch);
        }
        if (keyed) return keyed;
    }
    // With 0x0040 a sound that is already playing is not doubled: the new one replaces the oldest
    // copy if 0x0080 is set and its priority is strictly higher, otherwise it is refused.
    if ((p.flags & 0x0040) && same_oldest)
        return (p.flags & 0x0080) && same_oldest->priority < priority ? same_oldest : nullptr;
    if (active < p.max_total) {
        if (in_category < p.max_in_category) {
            // A max_same of 0 means no limit. S_PlaySoundPolicy holds max_total to the number of
            // channels, so an active count below it guarantees that a free one was found.
            if (p.max_same == 0 || same < p.max_same) return first_free;
            return (p.flags & 0x0008) ? same_oldest : nullptr;
        }
        // In a full category 0x0008 displaces the earliest start at equal priority too, while
        // 0x0004 needs a strictly lower one.
        if ((p.flags & 0x0008) && cat_earliest) return cat_earliest;
        if ((p.flags & 0x0004) && cat_lowest && cat_lowest->priority < priority) return cat_lowest;
        return nullptr;
    }
    // At the total limit 0x0020 takes the oldest sound whatever its priority. 0x0010 takes the
    // lowest if it does not outrank the new one, so 5 may replace 5 here. Category and same-sound
    // limits are not consulted.
    if (p.flags & 0x0020) return oldest;
    if ((p.flags & 0x0010) && lowest && lowest->priority <= priority) return lowest;
    return nullptr;
}

// Takes the lock itself, so it is called after S_StartSound has released it.
void Refuse(const sound_policy_t *policy) {
    S_Lock();
    S_SoundEvent(policy, SOUND_EVENT_REFUSED);
    S_Unlock();
}

}  // namespace

// Chooses the channel and starts the sound under one lock, so the mixer cannot end or alter a
// channel in between. A false return sends no notification; S_PlaySoundPolicy does that.
bool S_StartSound(const sound_data_t *data, float volume, const float origin[2], bool spatial, uint32_t request,
                  float attenuation, float delay_seconds, const sound_policy_t *policy, uint32_t group) {
    if (!s.initialised || !data)
        return false;
    // Without a policy the request carries the priority above its channel bits: 0x1203 means
    // priority 0x12 and entity channel 3.
    const uint32_t priority = policy ? uint32_t(policy->priority) : (request >> 8) & 0xFFFF;
    S_Lock();
    sound_channel_t *chosen = nullptr;
    if (policy) {
        chosen = AdmitWithPolicy(data, *policy);
    } else {
        for (sound_channel_t &ch : s.channels)
            if (!ch.active) {
                chosen = &ch;
                break;
            }
        // Only a strictly lower priority gives way. A request of 0 has priority 0, so such sounds
        // play only when a channel is free.
        if (!chosen)
            for (sound_channel_t &ch : s.channels)  // priorities compare unsigned
                if (ch.priority < priority && (!chosen || ch.priority < chosen->priority))
                    chosen = &ch;
    }
    if (chosen)
        StartOn(*chosen, data, volume, origin, spatial, request, attenuation, delay_seconds, priority, group, policy);
    S_Unlock();
    return chosen != nullptr;
}

// The starters without a policy: no notification, admission by request bits 8..23.
void S_PlaySoundFile(const char *path) {
    if (const sound_data_t *data = S_LoadSoundPath(path))
        S_StartSound(data, 1, nullptr, false, 0, 1, 0, nullptr, SOUND_GROUP_INTERFACE);
}

void S_PlaySoundAt(const char *path, const float origin[3]) {
    if (!origin) return;
    if (const sound_data_t *data = S_LoadSoundPath(path))
        S_StartSound(data, 1, origin, true, 0, 1, 0, nullptr, SOUND_GROUP_EFFECTS);
}

void CL_RendererPlaySoundAt(const char *path, const float origin[3], float volume) {
    // Without an origin the sound plays unpositioned, where S_PlaySoundAt would drop it.
    if (const sound_data_t *data = S_LoadSoundPath(path))
        S_StartSound(data, volume, origin, origin != nullptr, 0, 1, 0, nullptr, SOUND_GROUP_EFFECTS);
}

void S_PlaySoundPacket(const char *path, const float origin[3], bool spatial, uint32_t request, float volume,
                       float attenuation, float delay_seconds) {
    if (const sound_data_t *data = S_LoadSoundPath(path))
        S_StartSound(data, volume, origin, spatial, request, attenuation, delay_seconds, nullptr, SOUND_GROUP_EFFECTS);
}

void S_PlaySoundPolicy(const char *path, const float origin[2], bool spatial, uint32_t request, float volume,
                       float attenuation, float delay_seconds, const sound_policy_t *policy) {
    // Reserves queue room before the checks, because refusals need it as well as the later start,
    // and the mixer cannot allocate when it reports.
    if (policy && policy->request_id != 0 && s.initialised) {
        S_Lock();
        S_ReserveSoundEvents();
        S_Unlock();
    }
    const bool empty = !path || !path[0];
    if (!s.initialised || empty || !policy) {
        if (empty)
            fprintf(stderr, "S_PlaySoundPolicy: unresolved sound path (request %u)\n", policy ? policy->request_id : 0u);
        else if (!policy)
            fprintf(stderr, "S_PlaySoundPolicy: invalid admission limits for %s\n", path);
        if (s.initialised) Refuse(policy);
        return;
    }
    // Unlike max_same, a category limit of 0 is invalid. The cooldown key is checked only when a
    // cooldown is set.
    if (policy->max_total < 1 || policy->max_total > MAX_SOUND_CHANNELS || policy->max_in_category == 0 ||
        (policy->cooldown_ms && policy->cooldown_key > 0x7FFF)) {
        fprintf(stderr, "S_PlaySoundPolicy: invalid admission limits for %s\n", path);
        Refuse(policy);
        return;
    }
    // Tested before loading, so a muted sound costs no file read.
    if (policy->flags & s.mute_mask.load()) {
        Refuse(policy);
        return;
    }
    // Voice wins when the flags name both voice and interface.
    const uint32_t group = (policy->flags & 0x5000) ? SOUND_GROUP_VOICE
                           : (policy->flags & 0x2000) ? SOUND_GROUP_INTERFACE
                                                       : SOUND_GROUP_EFFECTS;
    const sound_data_t *data = S_LoadSoundPath(path);
    // A failed load and a refused admission both end in one refusal; a success was already
    // announced as queued by StartOn.
    if (!data || !S_StartSound(data, volume, origin, spatial, request, attenuation, delay_seconds, policy, group))
        Refuse(policy);
}
