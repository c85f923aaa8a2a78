// The sound state shared by the device, mixer, stream and notification files. The audio thread
// reads it inside SDL's callback (which holds the device lock); the main thread locks around it.
#pragma once

#include <SDL2/SDL.h>

#include <atomic>
#include <cstdint>

#include "client/snd.h"

constexpr int SOUND_RATE = 44100;
constexpr int SOUND_BLOCK_FRAMES = 1024;
constexpr uint32_t SOUND_STREAM_CAPACITY = 88200;  // two seconds
constexpr int SOUND_COOLDOWN_KEYS = 32768;
constexpr uint32_t SOUND_EVENT_RESERVE = 51;  // 24 channels' audible and ended, plus the new sound's own
constexpr uint32_t SOUND_MUTE_RESPONSES = 0x4000;

struct sound_channel_t {
    const sound_data_t *data;
    uint32_t position;
    float volume;
    float left, right;
    float origin[2];
    float attenuation;
    uint32_t entity_channel;
    uint32_t priority;
    sound_policy_t policy;
    uint64_t sequence;
    uint32_t start_ms;
    uint32_t delay;
    uint32_t loop_id, loop_stamp;
    uint32_t group;
    uint8_t looping, spatial, active, audible_sent;
};

struct sound_stream_t {
    int16_t *data;  // interleaved stereo
    uint32_t capacity;
    uint32_t read, write;
    uint32_t buffered;
    uint64_t played;
    float volume;
    uint8_t active, paused;
};

struct sound_listener_t {
    float position[2];
    float right[2];
};

struct sound_cooldown_t {
    uint32_t until;
    uint8_t active;
};

struct sound_range_t {
    float threshold_db, ratio, makeup_db;
};
extern const sound_range_t s_ranges[3];

struct sound_state_t {
    uint32_t device;
    std::atomic<uint8_t> initialised;
    sound_listener_t listener;
    std::atomic<uint32_t> mute_mask;
    sound_mix_t mix;
    float previous_master;
    float envelope;
    sound_channel_t channels[MAX_SOUND_CHANNELS];
    uint64_t channel_sequence;
    uint32_t loop_stamp;
    sound_stream_t streams[MAX_SOUND_STREAMS];
    sound_cooldown_t cooldowns[SOUND_COOLDOWN_KEYS];

    sound_event_t *sound_events;
    uint32_t event_count, event_read, event_capacity;
    std::atomic<uint32_t> events_dropped;  // notifications the mixer had no reserved room for
    uint8_t drop_reported;

    char device_cvar[256];  // s_device as the previous frame saw it

    sfx_t *sfx;
    uint32_t sfx_count, sfx_capacity;
    uint32_t registration_sequence;
    uint32_t *sfx_index;  // open addressing by folded path: handle index + 1, 0 empty
    uint32_t sfx_index_size;
};
extern sound_state_t s;

// Opens an SDL audio device; tests swap it to make an open fail.
using s_open_device_fn = SDL_AudioDeviceID (*)(const char *device, int iscapture, const SDL_AudioSpec *desired,
                                               SDL_AudioSpec *obtained, int allowed_changes);
extern s_open_device_fn s_open_audio_device;

// Locks of the current device (id 0 after a failed change: SDL ignores it).
inline void S_Lock() { SDL_LockAudioDevice(s.device); }
inline void S_Unlock() { SDL_UnlockAudioDevice(s.device); }

// Mixes one block of at most SOUND_BLOCK_FRAMES stereo frames from both streams and the given
// channels into out. The device passes its 24 channels; callers hold the device lock.
void S_MixChannels(sound_channel_t *channels, int count, int16_t *out, int frames);

// The sound clock of channel starts and cooldowns is the client's, CL_Ticks: SDL ticks unless a
// test sets its own source (CL_SetTickSource).
uint32_t CL_Ticks();

// Refreshes or starts the looping channel of loop_id with loaded data; false when every channel
// is busy and the loop is dropped. Takes the lock.
bool S_LoopSound(uint32_t loop_id, const sound_data_t *data, const float origin[2], float volume, float attenuation,
                 uint32_t group);

// Ends a channel (ended notification), with the lock already held.
void S_EndChannelLocked(sound_channel_t *channel);
// Compacts the notification queue and makes room for SOUND_EVENT_RESERVE more; lock held.
void S_ReserveSoundEvents();
// Prints, once, that the mixer dropped a notification for want of reserved room. Main thread.
void S_ReportDroppedEvents();
void S_FreeSoundEvents();

void S_FreeStreams();

// Decodes a whole sound file (RIFF/WAVE or bare MPEG audio) into one mono 44100 Hz block;
// failures print their line with the path and give null.
sound_data_t *S_DecodeSound(const char *path, const uint8_t *bytes, uint32_t size);
// Output frames a decoded sound must stay below: 1073741823. The fuzz target lowers it so a
// tiny file at a rate of a few hertz does not take gigabytes under its memory limit.
extern uint64_t s_decode_frame_limit;
// MPEG audio frames through libmpg123; null when no frame decodes.
sound_data_t *s_mp3_decode(const uint8_t *bytes, uint32_t length);
// Finds or adds the path's handle, marks it used in the current registration and loads it.
sound_data_t *S_LoadSoundPath(const char *path);
// Frees every loaded sound, the handle table and its index.
void S_FreeAllSfx();

// The interface sound kits, loaded at initialisation (S_LoadSoundEntries is the same) and freed
// with their sheet's texts at shutdown.
void S_LoadUISoundsSlk();
void S_LoadSoundEntries();
void S_FreeKits();
