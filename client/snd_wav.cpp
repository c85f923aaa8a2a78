// RIFF/WAVE reading: the chunk walk, PCM of 8 to 32 bits, IEEE float, IMA ADPCM and MPEG inside
// WAVE, down-mixed and resampled (nearest earlier source frame, 8-bit fixed point) to one mono
// 16-bit 44100 Hz block. Every size from the file is clipped to the bytes present before use.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/snd_local.h"
#include "common/mpq_adpcm.h"

// Turns the bytes of a sound file into one allocated block of mono samples. S_DecodeSound hands
// RIFF/WAVE to DecodeWave and anything else to the MPEG decoder. DecodeWave first walks the chunks
// into a wav_info_t and then chooses by format tag, so the checks do not depend on chunk order.
// PCM and float go straight to Resample, while IMA ADPCM is first unpacked to a temporary mono
// buffer that Resample reads as 16-bit PCM. A failure prints to stderr and returns null.
uint64_t s_decode_frame_limit = 1073741823;

namespace {

uint16_t Le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Zero or null fields mean that the chunk was not seen, which the checks after the walk rely on.
// data points into the caller's file bytes and is not owned.
struct wav_info_t {
    uint32_t tag = 0, channels = 0, rate = 0, block_align = 0, bits = 0;
    uint32_t fact = 0;
    bool has_cue = false;
    uint32_t cue = 0;
    const uint8_t *data = nullptr;
    uint32_t data_size = 0;
};

void WavFail(const char *path, const char *text, const wav_info_t &w) {
    fprintf(stderr, "[sound] %s: %s (format 0x%04x, %u channels, %u bits)\n", path, text, w.tag, w.channels, w.bits);
}

void NoAudio(const char *path, uint32_t tag) {
    fprintf(stderr, "[sound] %s: WAV format 0x%04x holds no decodable audio\n", path, tag);
}

sound_data_t *AllocSound(uint64_t frames) {
    // Header and samples share one block, two bytes per frame. The callers' frame limit keeps the
    // count within int32_t, and loop_start stays -1 unless a cue is found.
    auto *d = static_cast<sound_data_t *>(std::malloc(sizeof(sound_data_t) + size_t(frames) * 2));
    if (d) {
        d->frames = int32_t(frames);
        d->loop_start = -1;
    }
    return d;
}

// One channel's sample of a source frame as 16 bits.
int SourceSample(const uint8_t *p, uint32_t tag, uint32_t bits) {
    // Levels outside -1 to 1 are clamped before the conversion, because an out-of-range float to
    // int is undefined. memcpy is used since p may be unaligned.
    if (tag == 3) {
        float v;
        std::memcpy(&v, p, 4);
        if (v >= 1) return 32767;
        if (v <= -1) return -32767;
        return v == v ? int(v * 32767) : 0;  // NaN holds no level
    }
    // 8-bit samples are unsigned around 128: 128 gives 0, 0 gives -32768 and 255 gives 32512.
    if (bits == 8) return p[0] * 256 - 32768;
    return int16_t(Le16(p + bits / 8 - 2));  // the top 16 bits of a little-endian sample
}

// PCM or float frames (tag 1 or 3) to the mono 44100 Hz block.
sound_data_t *Resample(const char *path, const uint8_t *data, uint32_t data_size, uint32_t tag, uint32_t channels,
                       uint32_t rate, uint32_t block_align, uint32_t bits, bool has_cue, uint32_t cue) {
    // Source frames per output frame: 22050 Hz gives 0.5, so 100 source frames become 200.
    // block_align must not be zero here; both callers see to that.
    double m = double(rate) / SOUND_RATE;
    uint64_t source_frames = data_size / block_align;
    double out = double(source_frames) / m;
    // Written as a negation so that NaN is refused too, along with results shorter than one frame.
    if (!(out >= 1 && out < double(s_decode_frame_limit))) {
        NoAudio(path, tag);
        return nullptr;
    }
    uint64_t frames = uint64_t(out);
    sound_data_t *d = AllocSound(frames);
    if (!d) {
        NoAudio(path, tag);
        return nullptr;
    }
    if (has_cue) {
        // The cue counts source frames and is scaled like the length: 1000 at 22050 Hz becomes
        // 2000. The cap keeps the conversion to int32_t defined.
        double loop = double(cue) / m;
        d->loop_start = loop < 2147483647.0 ? int32_t(loop) : INT32_MAX;
    }
    // At 22050 Hz the step is 128, so outputs 0, 1, 2, 3 read source frames 0, 0, 1, 1.
    const uint64_t step = uint64_t(256 * m);
    const uint32_t bytes = bits / 8;
    int16_t *samples = S_SoundSamples(d);
    for (uint64_t k = 0; k < frames; k++) {
        uint64_t index = k * step >> 8;  // 64 bits: a long 48 kHz sound passes 2^32 here
        if (index >= source_frames) index = source_frames - 1;
        // Stepping by block_align skips any padding after the last channel.
        const uint8_t *frame = data + index * block_align;
        int64_t sum = 0;
        for (uint32_t c = 0; c < channels; c++) sum += SourceSample(frame + c * bytes, tag, bits);
        samples[k] = int16_t(sum / int64_t(channels));
    }
    return d;
}

const int kImaIndex[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// IMA ADPCM blocks to mono 16-bit at the file's rate; null after printing on failure.
sound_data_t *DecodeAdpcm(const char *path, const wav_info_t &w) {
    const uint32_t h = 4 * w.channels;
    if (w.block_align <= h) {
        WavFail(path, "IMA ADPCM block too small", w);
        return nullptr;
    }
    // Two codes per byte shared among the channels, plus the sample held in the header. A mono
    // block of 1024 bytes gives 1020 * 2 + 1 = 2041.
    const uint32_t n = (w.block_align - h) * 2 / w.channels + 1;
    uint64_t blocks = w.data_size / w.block_align;
    // A cut last block counts only if its channel headers are whole, because the loop below reads
    // them without a bounds check.
    if (w.data_size % w.block_align >= h) blocks++;
    uint64_t total = uint64_t(n) * blocks;  // 64 bits: n times blocks passes 2^32 for large files
    // The fact count can only shorten the result, which drops the filler at the end of the last
    // block.
    if (w.fact && w.fact < total) total = w.fact;
    auto *mono = total && total < s_decode_frame_limit ? static_cast<int16_t *>(std::calloc(total, 2)) : nullptr;
    if (!mono) {
        NoAudio(path, w.tag);
        return nullptr;
    }
    std::vector<int32_t> sum(n);
    for (uint64_t b = 0; b * n < total; b++) {
        const uint64_t base = b * w.block_align;
        const uint64_t end = std::min<uint64_t>(base + w.block_align, w.data_size);
        const uint8_t *block = w.data + base;
        std::fill(sum.begin(), sum.end(), 0);
        for (uint32_t c = 0; c < w.channels; c++) {
            int predictor = int16_t(Le16(block + c * 4));
            // The index comes from the file, so it is capped to the last entry of the step table.
            int index = std::min<int>(block[c * 4 + 2], 88);
            sum[0] += predictor;
            for (uint32_t j = 0; j + 1 < n; j++) {
                // After the headers, channels take turns with groups of four bytes, eight codes
                // each, low nibble first. In stereo, channel 1 with j = 9 reads the high nibble of
                // byte 4 + 0 + 2 * 8 = 20 of the block.
                uint64_t at = base + c * 4 + ((j >> 1) & 3) + uint64_t(j / 8 + 1) * h;
                // Codes missing from a cut block add nothing, so samples without any channel's
                // code stay silent.
                if (at >= end) break;
                int v = (j & 1) ? w.data[at] >> 4 : w.data[at] & 15;
                int step = mpq_adpcm_step[index];  // the standard IMA step table
                // With step 16, code 5 gives 2 + 16 + 4 = 22, and code 13, which has the sign bit
                // set, gives -22.
                int diff = step >> 3;
                if (v & 4) diff += step;
                if (v & 2) diff += step >> 1;
                if (v & 1) diff += step >> 2;
                predictor += (v & 8) ? -diff : diff;
                predictor = std::clamp(predictor, -32768, 32767);
                index = std::clamp(index + kImaIndex[v & 7], 0, 88);
                sum[j + 1] += predictor;
            }
        }
        // The cast keeps the division signed; an unsigned divisor would turn negative sums into
        // large positive ones.
        for (uint32_t i = 0; i < n && b * n + i < total; i++) mono[b * n + i] = int16_t(sum[i] / int32_t(w.channels));
    }
    // The frame limit checked above keeps total * 2 within 32 bits. Resample writes to a block of
    // its own, so mono can be freed afterwards.
    sound_data_t *d = Resample(path, reinterpret_cast<const uint8_t *>(mono), uint32_t(total * 2), 1, 1, w.rate, 2,
                               16, w.has_cue, w.cue);
    std::free(mono);
    return d;
}

sound_data_t *DecodeWave(const char *path, const uint8_t *bytes, uint32_t size) {
    wav_info_t w;
    if (size < 20) {
        WavFail(path, "missing or empty fmt chunk", w);
        return nullptr;
    }
    // at never exceeds size when this test runs, so the unsigned subtraction cannot wrap.
    for (uint64_t at = 12; size - at >= 8;) {
        const uint8_t *chunk = bytes + at;
        uint64_t length = std::min<uint64_t>(Le32(chunk + 4), size - at - 8);
        const uint8_t *d = chunk + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0 && length >= 16) {
            w.tag = Le16(d);
            if (length >= 40 && w.tag == 0xFFFE) w.tag = Le16(d + 24);  // the sub-format's first bytes
            w.channels = Le16(d + 2);
            w.rate = Le32(d + 4);
            w.block_align = Le16(d + 12);
            w.bits = Le16(d + 14);
        } else if (std::memcmp(chunk, "fact", 4) == 0 && length >= 4) {
            w.fact = Le32(d);
        } else if (std::memcmp(chunk, "cue ", 4) == 0 && length >= 28) {
            w.has_cue = true;
            // The sample offset of the first cue point: 4 bytes of count, then 20 bytes into the
            // entry.
            w.cue = Le32(d + 24);
        } else if (std::memcmp(chunk, "data", 4) == 0 && !w.data) {
            w.data = d;
            w.data_size = uint32_t(length);
        }
        // Chunks are padded to an even length, so one of 5 bytes advances by 14. The pad byte may
        // lie past the end of the file, hence the check that follows.
        at += 8 + length + (length & 1);
        if (at > size) break;
    }

    bool pcm = w.tag == 1 && (w.bits == 8 || w.bits == 16 || w.bits == 24 || w.bits == 32);
    bool flt = w.tag == 3 && w.bits == 32;
    if (pcm || flt) {
        if (!w.rate || !w.channels) {
            WavFail(path, "missing or empty fmt chunk", w);
            return nullptr;
        }
        if (!w.data) {
            WavFail(path, "missing data chunk", w);
            return nullptr;
        }
        // Keeps SourceSample inside the frame and, as channels is at least 1, rules out a zero
        // divisor in Resample.
        if (w.block_align < w.channels * (w.bits / 8)) {
            WavFail(path, "block align smaller than one frame", w);
            return nullptr;
        }
        return Resample(path, w.data, w.data_size, w.tag, w.channels, w.rate, w.block_align, w.bits, w.has_cue, w.cue);
    }
    if (w.tag == 0x11 && w.rate && w.channels && w.data) return DecodeAdpcm(path, w);
    if (w.tag == 0x55 && w.data) {
        sound_data_t *d = s_mp3_decode(w.data, w.data_size);
        if (!d) NoAudio(path, w.tag);
        return d;
    }
    const char *text = "missing or empty fmt chunk";
    if (w.rate && w.channels && w.data)
        text = "unsupported WAV format";
    else if (w.rate && w.channels)
        text = "missing data chunk";
    WavFail(path, text, w);
    return nullptr;
}

}  // namespace

sound_data_t *S_DecodeSound(const char *path, const uint8_t *bytes, uint32_t size) {
    if (size >= 12 && std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WAVE", 4) == 0)
        return DecodeWave(path, bytes, size);
    sound_data_t *d = s_mp3_decode(bytes, size);
    if (!d) fprintf(stderr, "[sound] %s: neither a RIFF/WAVE file nor MPEG audio frames\n", path);
    return d;
}
