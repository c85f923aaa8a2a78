// The two decoder streams (0 movie audio, 1 music): rings of two seconds of stereo frames that
// decoders fill on the main thread and the mixer drains. An underrun plays silence.
#include "client/snd_local.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Queues decoded audio for the mixer, one ring per stream. S_StreamStart opens a ring,
// S_StreamSamples appends at write, and buffered counts the frames still waiting; read and played
// are only reset here. The public calls treat a null from S_Stream as nothing to do, and the ones
// that use a single stream hold S_Lock while they touch its fields. S_FreeStreams takes no lock,
// so nothing else may use the streams by then.
static sound_stream_t *S_Stream(int n) {
    if (!s.initialised || n < 0 || n >= MAX_SOUND_STREAMS) return nullptr;
    return &s.streams[n];
}

void S_StreamStart(int n) {
    sound_stream_t *st = S_Stream(n);
    if (!st) return;
    S_Lock();
    // The ring outlives S_StreamStop and is reused by the next start. If calloc fails, active
    // stays 0 and a later start tries again.
    if (!st->data) {
        st->data = static_cast<int16_t *>(std::calloc(size_t(SOUND_STREAM_CAPACITY) * 2, sizeof(int16_t)));
        st->capacity = st->data ? SOUND_STREAM_CAPACITY : 0;
    }
    st->read = st->write = st->buffered = 0;
    st->played = 0;
    st->volume = 1;
    st->paused = 0;
    st->active = st->data != nullptr;
    S_Unlock();
}

uint32_t S_StreamSamples(int n, const int16_t *frames, uint32_t count) {
    sound_stream_t *st = S_Stream(n);
    if (!st || !frames) return 0;
    S_Lock();
    uint32_t taken = 0;
    if (st->active && st->data) {
        // Takes no more than the free room. With capacity 10, write 8, buffered 4 and count 5,
        // taken is 5, two frames go to the end, three to the start, and write becomes 3.
        taken = std::min(count, st->capacity - st->buffered);
        uint32_t first = std::min(taken, st->capacity - st->write);  // up to the ring's end
        std::memcpy(st->data + size_t(st->write) * 2, frames, size_t(first) * 4);
        std::memcpy(st->data, frames + size_t(first) * 2, size_t(taken - first) * 4);
        st->write = (st->write + taken) % st->capacity;
        st->buffered += taken;
    }
    S_Unlock();
    return taken;
}

uint32_t S_StreamBufferedFrames(int n) {
    sound_stream_t *st = S_Stream(n);
    if (!st) return 0;
    S_Lock();
    uint32_t v = st->active ? st->buffered : 0;
    S_Unlock();
    return v;
}

uint64_t S_StreamPlayedFrames(int n) {
    sound_stream_t *st = S_Stream(n);
    if (!st) return 0;
    S_Lock();
    uint64_t v = st->active ? st->played : 0;
    S_Unlock();
    return v;
}

void S_StreamSetVolume(int n, float volume) {
    sound_stream_t *st = S_Stream(n);
    if (!st) return;
    S_Lock();
    // NaN fails the first comparison and becomes 0.
    st->volume = volume >= 0 ? (volume <= 1 ? volume : 1) : 0;
    S_Unlock();
}

void S_StreamSetPaused(int n, bool paused) {
    sound_stream_t *st = S_Stream(n);
    if (!st) return;
    S_Lock();
    st->paused = paused;
    S_Unlock();
}

void S_StreamStop(int n) {
    sound_stream_t *st = S_Stream(n);
    if (!st) return;
    S_Lock();
    st->active = st->paused = 0;
    st->read = st->write = st->buffered = 0;
    st->played = 0;
    S_Unlock();
}

void S_FreeStreams() {
    for (sound_stream_t &st : s.streams) {
        std::free(st.data);
        st = sound_stream_t{};
    }
}
