// The software mixer: both streams and the effect channels summed into a float accumulator per
// block, then master ramp, dynamics and soft clip into signed 16-bit stereo.
//
// It runs on SDL's audio thread inside the callback, which holds the device lock. It allocates
// nothing and takes no other lock; notifications go into queue space reserved beforehand.
#include "client/snd_local.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Left and right planes of the block's accumulator, so the per-sample loops vectorise.
static float s_accum_left[SOUND_BLOCK_FRAMES], s_accum_right[SOUND_BLOCK_FRAMES];

// Adds what the stream has buffered, up to one block, and consumes it. When it holds less than a
// block the rest stays silent, and `played` counts only frames really mixed, so it stands still
// while the stream is paused or empty.
static void S_MixStream(sound_stream_t &st, int frames) {
    if (!st.active || st.paused || !st.data) return;
    uint32_t n = std::min<uint32_t>(st.buffered, frames);
    uint32_t read = st.read;
    for (uint32_t i = 0; i < n; i++) {
        s_accum_left[i] += st.data[read * 2] * st.volume;
        s_accum_right[i] += st.data[read * 2 + 1] * st.volume;
        // Positions count stereo frames, not samples, and wrap at the ring's end.
        if (++read == st.capacity) read = 0;
    }
    st.read = read;
    st.played += n;
    st.buffered -= n;
}

// Sets the channel's gains from its distance and direction to the listener.
static void S_SpatialGains(sound_channel_t &ch) {
    if (!ch.spatial) {
        ch.left = ch.right = ch.volume;
        return;
    }
    float dx = ch.origin[0] - s.listener.position[0];
    float dy = ch.origin[1] - s.listener.position[1];
    float d = std::sqrt(dx * dx + dy * dy);
    if (d >= 3000.0f) {  // out of hearing, but it keeps playing
        ch.left = ch.right = 0;
        return;
    }
    // Full volume up to 400, then a straight fall to zero at 3000: at 1700 the factor is 1300 /
    // 2600 = 0.5. An attenuation of 2 squares that to 0.25, one between 0 and 1 leaves it linear,
    // and 0 removes the fall but not the cut-off at 3000.
    float f = d <= 400.0f ? 1.0f : (3000.0f - d) / 2600.0f;
    if (ch.attenuation == 0)
        f = 1;
    else if (ch.attenuation > 1)
        f = std::pow(f, ch.attenuation);
    float left = 0.5f, right = 0.5f;
    // Within a distance of 1 the direction means little and the division could be by zero, so the
    // sound stays centred. With a unit right vector, p runs from -1 (fully left) to 1 (fully
    // right).
    if (d > 1) {
        float p = (dx * s.listener.right[0] + dy * s.listener.right[1]) / d;
        left = (1 - p) / 2;
        right = (1 + p) / 2;
    }
    ch.left = left * f * ch.volume;
    ch.right = right * f * ch.volume;
}

static void S_MixChannel(sound_channel_t &ch, int frames) {
    S_SpatialGains(ch);
    float group = s.mix.group[ch.group < 4 ? ch.group : SOUND_GROUP_EFFECTS];
    float gl = ch.left * group, gr = ch.right * group;

    // The delay counts output frames and may end inside a block: with 1500 left and blocks of
    // 1024, the first block only lowers it to 476 and the second starts mixing at frame 476.
    uint32_t old_delay = ch.delay;
    uint32_t k = std::min<uint32_t>(old_delay, frames);
    ch.delay -= k;
    if (old_delay >= uint32_t(frames)) return;
    // Sent once, in the first block the sound reaches, even if distance has made its gain zero.
    if (!ch.audible_sent) {
        S_SoundEvent(&ch.policy, SOUND_EVENT_AUDIBLE);
        ch.audible_sent = 1;
    }

    const sound_data_t *data = ch.data;
    const int16_t *samples = S_SoundSamples(data);
    uint32_t count = data->frames > 0 ? uint32_t(data->frames) : 0;
    uint32_t pos = ch.position;
    for (uint32_t i = k; i < uint32_t(frames);) {
        if (pos >= count) {
            if (!ch.looping) {
                ch.position = pos;
                S_EndChannelLocked(&ch);
                return;
            }
            // A looping sound without frames would spin here forever.
            if (count == 0) break;
            // A loop start of -1, or one past the end, repeats from the beginning.
            pos = data->loop_start >= 0 && uint32_t(data->loop_start) < count ? uint32_t(data->loop_start) : 0;
        }
        uint32_t run = std::min(uint32_t(frames) - i, count - pos);  // up to the block's or the data's end
        const int16_t *__restrict src = samples + pos;
        float *__restrict left = s_accum_left + i;
        float *__restrict right = s_accum_right + i;
        uint32_t j = 0;
        for (; j + 8 <= run; j += 8)  // fixed-width groups the compiler turns into vector code
            for (uint32_t u = j; u < j + 8; u++) {
                float v = src[u];
                left[u] += v * gl;
                right[u] += v * gr;
            }
        for (; j < run; j++) {
            float v = src[j];
            left[j] += v * gl;
            right[j] += v * gr;
        }
        i += run;
        pos += run;
    }
    ch.position = pos;
    // Ends the channel in the block that used its last sample, so it is free again before the next
    // one.
    if (!ch.looping && pos >= count) S_EndChannelLocked(&ch);
}

static float S_SoftClip(float v) {
    float a = std::fabs(v);
    if (a <= 0.8f) return v;
    // Up to 0.8 the signal passes unchanged; above that tanh bends it towards 1 without a step. An
    // input of 1.0 gives 0.8 + 0.2 * tanh(1), about 0.95, so the product with 32767 fits 16 bits
    // however many sounds add up.
    float c = 0.8f + 0.2f * std::tanh((a - 0.8f) / 0.2f);
    return v < 0 ? -c : c;
}

void S_MixChannels(sound_channel_t *channels, int count, int16_t *out, int frames) {
    if (frames > SOUND_BLOCK_FRAMES) frames = SOUND_BLOCK_FRAMES;
    std::memset(s_accum_left, 0, sizeof(float) * frames);
    std::memset(s_accum_right, 0, sizeof(float) * frames);
    for (sound_stream_t &st : s.streams) S_MixStream(st, frames);
    for (int c = 0; c < count; c++)
        if (channels[c].active && channels[c].data) S_MixChannel(channels[c], frames);

    const float previous = s.previous_master, master = s.mix.master;
    const int preset = s.mix.dynamics >= 0 && s.mix.dynamics <= 2 ? s.mix.dynamics : 0;
    const sound_range_t &range = s_ranges[preset];
    const float slope = 1 - 1 / range.ratio;
    const bool mono = s.mix.mono;
    float e = s.envelope;
    for (int i = 0; i < frames; i++) {
        float l = s_accum_left[i] / 32768.0f, r = s_accum_right[i] / 32768.0f;
        if (mono) l = r = (l + r) / 2;
        // Spreads a volume change over the block to avoid a click. The i + 1 makes the last frame
        // land on the new master, where the next block takes over.
        float m = previous + float(i + 1) * (master - previous) / float(frames);
        if (preset) {
            // One envelope follows the louder side and both sides share its gain, which keeps the
            // stereo balance. It rises faster than it falls.
            float peak = std::max(std::fabs(l), std::fabs(r));
            float a = 0.00015115738f, b = 0.99984884f;  // release
            if (peak > e) a = 0.0045248866f, b = 0.9954751f;  // attack
            e = e * b + peak * a;
            if (e > 0.000001f) e = e * b + peak * a;
            // With the normal preset, an envelope of -10 dB is 10 above the threshold; slope 0.5
            // takes off 5 and makeup adds 4, giving -1 dB. Below the threshold only the makeup
            // applies. The floor keeps the logarithm finite.
            float level = 20.0f * std::log10(std::max(e, 0.000001f)) - range.threshold_db;
            float gain_db = range.makeup_db - slope * std::max(level, 0.0f);
            float g = std::pow(10.0f, gain_db / 20.0f);
            l *= g;
            r *= g;
        }
        out[i * 2] = int16_t(std::lrint(S_SoftClip(l * m) * 32767.0f));
        out[i * 2 + 1] = int16_t(std::lrint(S_SoftClip(r * m) * 32767.0f));
    }
    s.envelope = e;
    s.previous_master = master;
}

// Cuts SDL's buffer into blocks the accumulators can hold: 6000 bytes are 1500 frames, mixed as
// 1024 and 476.
void S_MixAudio(void *, uint8_t *buffer, int bytes) {
    int frames = bytes / 4;
    int16_t *out = reinterpret_cast<int16_t *>(buffer);
    while (frames > 0) {
        int n = std::min(frames, SOUND_BLOCK_FRAMES);
        S_MixChannels(s.channels, MAX_SOUND_CHANNELS, out, n);
        out += n * 2;
        frames -= n;
    }
    // SDL expects the whole buffer to be written, so bytes short of a full frame become silence.
    if (bytes > 0 && bytes % 4) std::memset(buffer + bytes / 4 * 4, 0, bytes % 4);
}
