// Sound start-up and shutdown, the output device and its changes, and the per-frame application
// of the sound cvars to the mix.
#include "client/snd_local.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/cvar.h"

// Owns the shared sound state and the life of the output device. S_Init zeroes the state, opens
// the device, sets a full-volume mix and loads the interface kits, and S_Shutdown undoes this and
// leaves the state zeroed for another S_Init. In between, CL_SoundFrame turns the cvars into a
// mix, a mute mask and a device choice on each call. The mix and the listener are written under
// the device lock, because the callback reads them on the audio thread.
sound_state_t s;
bool (*s_window_has_focus)();
s_open_device_fn s_open_audio_device = SDL_OpenAudioDevice;

const sound_range_t s_ranges[3] = {
    {0.0f, 1.0f, 0.0f},     // wide: no processing
    {-20.0f, 2.0f, 4.0f},   // normal
    {-32.0f, 4.0f, 12.0f},  // night
};

// The state holds atomics, so it is zeroed by building it anew; no device is open then.
static void S_ZeroState() {
    // Pointers held in the state are dropped here, not freed, so S_Shutdown releases what they own
    // first.
    std::destroy_at(&s);
    std::construct_at(&s);
}

uint32_t S_OpenDevice(const char *name) {
    SDL_AudioSpec want{};
    want.freq = SOUND_RATE;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = SOUND_BLOCK_FRAMES;
    want.callback = [](void *userdata, Uint8 *stream, int len) { S_MixAudio(userdata, stream, len); };
    SDL_AudioSpec have{};
    // The final 0 allows no format changes: SDL converts if the hardware differs, so the mixer can
    // count on 44100 Hz 16-bit stereo and `have` needs no check. SDL opens devices paused, hence
    // the unpause.
    SDL_AudioDeviceID id = s_open_audio_device(name, 0, &want, &have, 0);
    if (id) SDL_PauseAudioDevice(id, 0);
    return id;
}

bool S_Init() {
    if (s.initialised) return true;  // a second caller shares the open device
    S_ZeroState();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        fprintf(stderr, "[sound] SDL_Init: %s\n", SDL_GetError());
        return false;
    }
    s.device = S_OpenDevice(nullptr);
    if (!s.device) {
        fprintf(stderr, "[sound] SDL_OpenAudioDevice: %s\n", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    S_Lock();  // the callback already runs
    s.mix.master = 1;
    for (float &g : s.mix.group) g = 1;
    s.mix.dynamics = 0;
    s.mix.mono = 0;
    s.previous_master = 1;
    S_Unlock();
    S_LoadUISoundsSlk();
    // Set last, so entry points that test the flag stay inert until start-up is complete.
    s.initialised = 1;
    return true;
}

void S_Shutdown() {
    if (!s.initialised) return;
    S_StopAllSounds();
    // Closing the device ends the callback; only then may the sounds and streams it reads be
    // freed.
    if (s.device) SDL_CloseAudioDevice(s.device);
    s.device = 0;
    S_FreeKits();
    S_FreeAllSfx();
    S_FreeStreams();
    S_FreeSoundEvents();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    S_ZeroState();
}

// Works whenever sound is initialised, also when an earlier failed change left no device:
// otherwise sound would stay off until the program restarts.
void S_SetDevice(const char *name) {
    if (!s.initialised) return;
    if (s.device) SDL_CloseAudioDevice(s.device);
    s.device = 0;
    if (name && name[0]) {
        s.device = S_OpenDevice(name);
        if (s.device) return;
        fprintf(stderr, "[sound] output device '%s' did not open; using the system's default\n", name);
    }
    // Reached for an empty name too. Channels and streams are left as they were, so playing sounds
    // carry on from their positions on the new device.
    s.device = S_OpenDevice(nullptr);
    if (!s.device) fprintf(stderr, "[sound] no output device opened: %s\n", SDL_GetError());
}

const char *S_DeviceName(int n) {
    // SDL may report -1 when it can't list devices; the comparison then gives null for every n.
    if (!s.initialised || n < 0 || n >= SDL_GetNumAudioDevices(0)) return nullptr;
    return SDL_GetAudioDeviceName(n, 0);
}

void S_StopAllSounds() {
    if (!s.initialised) return;
    S_Lock();
    // Ending comes before clearing, since the reset wipes the policy an ended notification is
    // about.
    for (sound_channel_t &ch : s.channels)
        if (ch.active) S_EndChannelLocked(&ch);
    for (sound_channel_t &ch : s.channels) ch = sound_channel_t{};
    for (sound_cooldown_t &c : s.cooldowns) c = sound_cooldown_t{};
    S_Unlock();
}

void S_SetListener(const float position[2], const float right[2]) {
    if (!s.initialised) return;
    S_Lock();
    s.listener.position[0] = position[0];
    s.listener.position[1] = position[1];
    s.listener.right[0] = right[0];
    s.listener.right[1] = right[1];
    S_Unlock();
}

// S_PlaySoundPolicy tests the mask when a sound is requested, so sounds already playing go on.
void S_MuteSounds(uint32_t mask) { s.mute_mask = mask; }

static float S_Clamp01(float v) { return v >= 0 ? (v <= 1 ? v : 1) : 0; }  // NaN gives 0

void S_SetMix(const sound_mix_t *mix) {
    sound_mix_t m{};
    m.master = S_Clamp01(mix->master);
    for (int i = 0; i < 4; i++) m.group[i] = S_Clamp01(mix->group[i]);
    // Keeps the value a valid index into s_ranges.
    m.dynamics = mix->dynamics >= 0 && mix->dynamics <= 2 ? mix->dynamics : 0;
    m.mono = mix->mono ? 1 : 0;
    if (!s.initialised) return;
    // Only this thread writes the mix, so comparing without the lock is safe.
    const sound_mix_t &c = s.mix;
    if (m.master == c.master && std::memcmp(m.group, c.group, sizeof m.group) == 0 && m.dynamics == c.dynamics &&
        m.mono == c.mono)
        return;
    S_Lock();
    s.mix = m;
    S_Unlock();
}

void CL_SoundFrame() {
    bool focused = !s_window_has_focus || s_window_has_focus();
    float master = Cvar_Value("s_mastervolume", 1);
    // Without a focus callback the window counts as focused.
    if (Cvar_Value("s_background", 1) == 0 && !focused) master = 0;
    float voice = Cvar_Value("s_voicevolume", 1);
    sound_mix_t mix{};
    mix.master = master;
    mix.group[SOUND_GROUP_EFFECTS] = Cvar_Value("s_volume", 1);
    mix.group[SOUND_GROUP_VOICE] = voice;
    mix.group[SOUND_GROUP_AMBIENT] = Cvar_Value("s_ambientvolume", 1);
    mix.group[SOUND_GROUP_INTERFACE] = Cvar_Value("s_uivolume", 1);
    mix.dynamics = Cvar_Integer("s_dynamics", 0);
    mix.mono = Cvar_Value("s_mono", 0) != 0;
    S_SetMix(&mix);
    S_MuteSounds(voice > 0 && Cvar_Value("s_responses", 1) != 0 ? 0 : SOUND_MUTE_RESPONSES);

    char device[sizeof s.device_cvar];
    snprintf(device, sizeof device, "%s", Cvar_String("s_device", ""));
    if (std::strcmp(device, s.device_cvar) != 0) {
        // Stored before the attempt, so a device that fails to open is not retried every frame.
        // Both sides of the comparison are cut to 255 characters, so a longer name does not look
        // changed each time.
        std::memcpy(s.device_cvar, device, sizeof device);
        S_SetDevice(device);
    }
    S_ReportDroppedEvents();
}
