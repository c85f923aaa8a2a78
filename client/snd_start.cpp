// Starting sounds on the mixer's channels: the choice of a channel for a sound without a policy
// and the start itself, and the interface's file sounds.
#include "client/snd_local.h"

#include <cstring>

namespace {

// Ends what plays in the channel and starts the sound there; lock held.
void StartOn(sound_channel_t &ch, const sound_data_t *data, float volume, const float origin[2], bool spatial,
             uint32_t request, float attenuation, float delay_seconds, uint32_t priority, uint32_t group) {
    S_EndChannelLocked(&ch);
    ch = sound_channel_t{};
    ch.data = data;
    ch.volume = ch.left = ch.right = volume;
    if (origin) {
        ch.origin[0] = origin[0];
        ch.origin[1] = origin[1];
    }
    ch.attenuation = attenuation;
    ch.entity_channel = request & 7;
    ch.priority = priority;
    ch.sequence = ++s.channel_sequence;
    ch.start_ms = SDL_GetTicks();
    ch.delay = delay_seconds > 0 ? uint32_t(44100.0 * delay_seconds) : 0;
    ch.spatial = spatial;
    ch.group = group;
    ch.active = 1;
    S_SoundEvent(&ch.policy, SOUND_EVENT_QUEUED);
}

}  // namespace

bool S_StartSound(const sound_data_t *data, float volume, const float origin[2], bool spatial, uint32_t request,
                  float attenuation, float delay_seconds, const sound_policy_t *policy, uint32_t group) {
    if (!s.initialised || !data || policy)
        return false;
    const uint32_t priority = (request >> 8) & 0xFFFF;
    S_Lock();
    sound_channel_t *chosen = nullptr;
    for (sound_channel_t &ch : s.channels)
        if (!ch.active) {
            chosen = &ch;
            break;
        }
    if (!chosen)
        for (sound_channel_t &ch : s.channels)  // priorities compare unsigned
            if (ch.priority < priority && (!chosen || ch.priority < chosen->priority))
                chosen = &ch;
    if (chosen)
        StartOn(*chosen, data, volume, origin, spatial, request, attenuation, delay_seconds, priority, group);
    S_Unlock();
    return chosen != nullptr;
}

void S_PlaySoundFile(const char *path) {
    if (!s.initialised || !path || !path[0])
        return;
    sfx_t *sfx = S_FindSfx(path);
    if (!sfx)
        return;
    sfx->registration = s.registration_sequence;
    if (sound_data_t *data = S_LoadSfx(sfx))
        S_StartSound(data, 1, nullptr, false, 0, 1, 0, nullptr, SOUND_GROUP_INTERFACE);
}
