// Sound: the SDL output device, the software mixer of effect channels and two decoder streams,
// the per-frame mix settings and the notifications that server sounds send back.
#pragma once

#include <cstdint>

#include "common/sound_policy.h"

// One loaded sound: mono signed 16-bit samples at 44100 Hz, held in one heap block right after
// this header (S_SoundSamples).
struct sound_data_t {
    int32_t frames;
    int32_t loop_start;  // -1: none
};
inline int16_t *S_SoundSamples(sound_data_t *data) { return reinterpret_cast<int16_t *>(data + 1); }
inline const int16_t *S_SoundSamples(const sound_data_t *data) {
    return reinterpret_cast<const int16_t *>(data + 1);
}

// One sound handle by path; handles move when the table grows or a registration ends, so
// callers keep paths, not handles.
constexpr int MAX_SFX_PATH = 512;
struct sfx_t {
    char path[MAX_SFX_PATH];
    sound_data_t *data;
    uint32_t registration;         // the sequence that last asked for it
    uint32_t failed_registration;  // the sequence in which loading failed
    uint8_t failed;
};

sfx_t *S_FindSfx(const char *path);
sound_data_t *S_LoadSfx(sfx_t *sfx);
void S_RegisterSound(const char *path);
void S_BeginRegistration();
void S_EndRegistration();

// Notification kinds of a sound that carries a request id.
enum : uint32_t { SOUND_EVENT_QUEUED = 1, SOUND_EVENT_AUDIBLE = 2, SOUND_EVENT_ENDED = 3, SOUND_EVENT_REFUSED = 4 };

struct sound_event_t {
    uint32_t cooldown_key;
    uint32_t request_id;
    uint32_t kind;
};

// Mix groups.
enum : uint32_t { SOUND_GROUP_EFFECTS = 0, SOUND_GROUP_VOICE = 1, SOUND_GROUP_AMBIENT = 2, SOUND_GROUP_INTERFACE = 3 };

struct sound_mix_t {
    float master;
    float group[4];
    int32_t dynamics;  // preset 0..2
    uint8_t mono;
};

constexpr int MAX_SOUND_CHANNELS = 24;
constexpr int MAX_SOUND_STREAMS = 2;  // 0 movie audio, 1 music

bool S_Init();
void S_Shutdown();
uint32_t S_OpenDevice(const char *name);  // SDL audio device id, 0 on failure
void S_SetDevice(const char *name);
const char *S_DeviceName(int n);
void S_StopAllSounds();
void S_SetListener(const float position[2], const float right[2]);
void S_MuteSounds(uint32_t mask);
void S_SetMix(const sound_mix_t *mix);
void CL_SoundFrame();

// Asks whether the window has keyboard focus (the input state's flag); the client sets it.
// Null reads as focused.
extern bool (*s_window_has_focus)();

// Streams 0 and 1 of interleaved stereo 16-bit frames at 44100 Hz.
void S_StreamStart(int n);
uint32_t S_StreamSamples(int n, const int16_t *frames, uint32_t count);
uint32_t S_StreamBufferedFrames(int n);
uint64_t S_StreamPlayedFrames(int n);
void S_StreamSetVolume(int n, float volume);
void S_StreamSetPaused(int n, bool paused);
void S_StreamStop(int n);

// Ends channel n, queuing its ended notification.
void S_EndChannel(int n);
// Notifications: queued by the admission and by the mixer into space reserved beforehand.
void S_SoundEvent(const sound_policy_t *policy, uint32_t kind);
bool S_PollSoundEvent(sound_event_t *out);
void S_ClearSoundEvents();

// Interface sound kits: 1..8191, by index or by name (case-blind).
constexpr int MAX_SOUND_KITS = 8192;
constexpr int SOUND_KIT_FILES = 10;
struct sound_kit_t {
    int32_t index;  // its table position when in use
    char *name;
    char *files[SOUND_KIT_FILES];
    int32_t weights[SOUND_KIT_FILES];  // always 0: the choice is uniform
    char *directory;
    float volume;  // 0..1; 0 plays at 1
    uint32_t registration;
};
void S_PlaySound(int kit);
void S_PlaySoundByName(const char *name);
void S_PlaySoundFile(const char *path);
const sound_kit_t *S_KitByName(const char *name);
sound_data_t *S_LoadKit(sound_kit_t *kit);
// The kit choice's random source; tests seed their own.
extern int (*s_kit_random)();

// Admission and start of a sound: without a policy the first free channel, else the active one
// of the lowest priority below this one's (request bits 8..23); with a policy its limits and
// replacement rules decide. False when refused (the caller reports the refusal).
bool S_StartSound(const sound_data_t *data, float volume, const float origin[2], bool spatial, uint32_t request,
                  float attenuation, float delay_seconds, const sound_policy_t *policy, uint32_t group);

// File sounds without a policy, as the interface, entity events, the renderer and the server's
// plain sound messages start them; origins are world positions (x and y are heard).
void S_PlaySoundAt(const char *path, const float origin[3]);
void CL_RendererPlaySoundAt(const char *path, const float origin[3], float volume);  // null origin: not spatial
void S_PlaySoundPacket(const char *path, const float origin[3], bool spatial, uint32_t request, float volume,
                       float attenuation, float delay_seconds);

// Looping sounds, refreshed every frame between S_BeginLoopingSounds and S_EndLoopingSounds;
// those left out of a frame stop at its end. A null origin plays it everywhere alike.
void S_BeginLoopingSounds();
void S_UpdateLoopingSound(uint32_t loop_id, const char *path, const float origin[3], float volume, float attenuation,
                          uint32_t group);
void S_EndLoopingSounds();

// A server sound with an admission record: one refused notification when it does not play.
void S_PlaySoundPolicy(const char *path, const float origin[2], bool spatial, uint32_t request, float volume,
                       float attenuation, float delay_seconds, const sound_policy_t *policy);

// The SDL audio callback.
void S_MixAudio(void *userdata, uint8_t *buffer, int bytes);
