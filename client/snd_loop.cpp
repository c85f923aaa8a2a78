// Looping sounds: the view refreshes each one by its loop id every frame; a loop that one frame
// did not refresh stops at that frame's end. They carry no policy and never notify.
#include "client/snd_local.h"

// Keeps looping sounds alive by stamps. S_BeginLoopingSounds advances s.loop_stamp,
// S_UpdateLoopingSound loads a sound and has S_LoopSound find or claim its channel and copy the
// stamp there, and S_EndLoopingSounds clears the looping channels whose stamp is stale. A frame
// must call them in that order. A new loop takes only a free channel, never one in use.
bool S_LoopSound(uint32_t loop_id, const sound_data_t *data, const float origin[2], float volume, float attenuation,
                 uint32_t group) {
    if (!s.initialised || !data) return false;
    S_Lock();
    sound_channel_t *found = nullptr, *free_channel = nullptr;
    for (sound_channel_t &ch : s.channels) {
        if (ch.active && ch.looping && ch.loop_id == loop_id) {
            found = &ch;
            break;
        }
        if (!ch.active && !free_channel) free_channel = &ch;
    }
    sound_channel_t *ch = found ? found : free_channel;
    if (ch) {
        if (!found) {
            *ch = sound_channel_t{};
            ch->looping = 1;
            ch->loop_id = loop_id;
            ch->sequence = ++s.channel_sequence;
            ch->start_ms = CL_Ticks();
            ch->left = ch->right = volume;
            ch->active = 1;
        }
        // A refresh with the same data leaves the position alone, so the loop plays on without a
        // restart; other data begins at frame 0.
        if (ch->data != data) {
            ch->data = data;
            ch->position = 0;
        }
        ch->origin[0] = origin ? origin[0] : 0;
        ch->origin[1] = origin ? origin[1] : 0;
        ch->spatial = origin != nullptr;
        ch->volume = volume;
        ch->attenuation = attenuation;
        ch->group = group;
        ch->loop_stamp = s.loop_stamp;
    }
    S_Unlock();
    return ch != nullptr;
}

void S_UpdateLoopingSound(uint32_t loop_id, const char *path, const float origin[3], float volume, float attenuation,
                          uint32_t group) {
    // A sound that fails to load goes in as null, so its channel gets no new stamp and ends at the
    // next S_EndLoopingSounds.
    S_LoopSound(loop_id, S_LoadSoundPath(path), origin, volume, attenuation, group);
}

void S_BeginLoopingSounds() {
    if (!s.initialised) return;
    S_Lock();
    if (++s.loop_stamp == 0) s.loop_stamp = 1;
    S_Unlock();
}

void S_EndLoopingSounds() {
    if (!s.initialised) return;
    S_Lock();
    for (sound_channel_t &ch : s.channels)
        if (ch.active && ch.looping && ch.loop_stamp != s.loop_stamp) ch = sound_channel_t{};
    S_Unlock();
}
