// Sound device and per-frame mix settings, least form until the mixer lands: no device opens,
// so every sound call does nothing.
#include "client/snd.h"

const uint8_t *s_window_focused;

bool S_Init() { return false; }
void S_Shutdown() {}
uint32_t S_OpenDevice(const char *) { return 0; }
void S_SetDevice(const char *) {}
const char *S_DeviceName(int) { return nullptr; }
void S_StopAllSounds() {}
void S_SetListener(const float *, const float *) {}
void S_MuteSounds(uint32_t) {}
void S_SetMix(const sound_mix_t *) {}
void CL_SoundFrame() {}

void S_StreamStart(int) {}
uint32_t S_StreamSamples(int, const int16_t *, uint32_t) { return 0; }
uint32_t S_StreamBufferedFrames(int) { return 0; }
uint64_t S_StreamPlayedFrames(int) { return 0; }
void S_StreamSetVolume(int, float) {}
void S_StreamSetPaused(int, bool) {}
void S_StreamStop(int) {}

void S_EndChannel(int) {}
void S_SoundEvent(const sound_policy_t *, uint32_t) {}
bool S_PollSoundEvent(sound_event_t *) { return false; }
void S_ClearSoundEvents() {}

void S_MixAudio(void *, uint8_t *buffer, int bytes) {
    for (int i = 0; i < bytes; i++) buffer[i] = 0;
}
