// MPEG audio frames (bare streams and WAVE format 0x55) through libmpg123 in feed mode over the
// whole buffer, one raw frame per call (no gapless trimming), each made mono and resampled to
// 44100 Hz by a running source position carried across frames.
#include <mpg123.h>

#include <cstdlib>
#include <cstring>

#include "client/snd_local.h"

namespace {

// Bounds the output so that its length fits the signed 32-bit frame count.
constexpr uint64_t kMaxSamples = 0x7FFFFFFF;

// Growing output block, freed on every early return of the decoder unless ownership has been taken
// out of it.
struct Mp3Output {
    sound_data_t *block = nullptr;
    uint64_t count = 0, capacity = 0;
    ~Mp3Output() { std::free(block); }

    bool Append(int16_t v) {
        if (count == capacity) {
            uint64_t want = capacity ? capacity * 2 : 4096;
            if (want > 0x3FFFFFFF) want = count + 1;  // past this only what is needed
            if (want >= kMaxSamples) return false;
            void *grown = std::realloc(block, sizeof(sound_data_t) + size_t(want) * 2);
            // A failed realloc leaves the old block valid, and the destructor still frees it.
            if (!grown) return false;
            block = static_cast<sound_data_t *>(grown);
            capacity = want;
        }
        S_SoundSamples(block)[count++] = v;
        return true;
    }
};

struct Mpg123Handle {
    mpg123_handle *h = nullptr;
    ~Mpg123Handle() { mpg123_delete(h); }
};

bool Mp3Library() {
    // The static runs the library's initialisation once, and a failure is remembered as well.
    static const bool ready = mpg123_init() == MPG123_OK;
    return ready;
}

}  // namespace

// Feeds all input at once, then pulls frames until the library wants more, which here means the
// end. What decoded before an error is kept; an unusable format or failed allocation discards
// everything.
sound_data_t *s_mp3_decode(const uint8_t *bytes, uint32_t length) {
    if (length < 4 || !Mp3Library()) return nullptr;
    Mpg123Handle mh;
    int err = 0;
    mh.h = mpg123_new(nullptr, &err);
    if (!mh.h) return nullptr;
    mpg123_param(mh.h, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_IGNORE_INFOFRAME, 0);
    mpg123_param(mh.h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    // Clears the accepted formats, then allows just signed 16-bit at each rate, since the loop
    // below reads samples as int16_t.
    mpg123_format_none(mh.h);
    const long *rates = nullptr;
    size_t rate_count = 0;
    mpg123_rates(&rates, &rate_count);
    for (size_t i = 0; i < rate_count; i++) mpg123_format(mh.h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open_feed(mh.h) != MPG123_OK || mpg123_feed(mh.h, bytes, length) != MPG123_OK) return nullptr;

    Mp3Output out;
    long rate = 0;
    int channels = 0, encoding = 0;
    double p = 0;  // running source position, carried across frames
    for (;;) {
        off_t frame_number = 0;
        unsigned char *audio = nullptr;
        size_t audio_bytes = 0;
        int ret = mpg123_decode_frame(mh.h, &frame_number, &audio, &audio_bytes);
        if (ret == MPG123_NEW_FORMAT) {
            mpg123_getformat(mh.h, &rate, &channels, &encoding);
            if ((channels != 1 && channels != 2) || rate <= 0 || encoding != MPG123_ENC_SIGNED_16) return nullptr;
            continue;
        }
        if (ret != MPG123_OK) break;  // input used up, or nothing more decodes
        // No audio can be interpreted before a format report has set the channel count.
        if (!audio || !audio_bytes || !channels) continue;
        size_t count = audio_bytes / (2 * size_t(channels));
        const double step = double(rate) / SOUND_RATE;
        // Takes the source sample at or before p, without interpolation. At 22050 Hz the step is
        // 0.5 and each sample is used twice; at 48000 Hz it is about 1.088 and some are skipped.
        while (p < double(count)) {
            size_t i = size_t(p);
            int16_t v;
            std::memcpy(&v, audio + i * 2 * channels, 2);
            if (channels == 2) {
                int16_t r;
                std::memcpy(&r, audio + i * 4 + 2, 2);
                v = int16_t((int(v) + r) / 2);
            }
            if (!out.Append(v)) return nullptr;
            p += step;
        }
        // Keeps the overshoot, so frame borders cause no drift: 1152 samples at 48000 Hz give 1059
        // outputs and leave p near 0.653 for the next frame.
        p -= double(count);
    }
    if (!out.count) return nullptr;
    sound_data_t *d = out.block;
    // Hands the block to the caller, who releases it with std::free.
    out.block = nullptr;
    d->frames = int32_t(out.count);
    d->loop_start = -1;
    return d;
}
