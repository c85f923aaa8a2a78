// Writes RIFF/WAVE files byte by byte for the sound loading tests and the fuzz seeds: chunks
// with their padding, "fmt " in the plain and the extensible form, "fact", "cue " and "data".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wav_writer {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes &b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void Put32(Bytes &b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// A chunk: id, size (the data's own unless given), data, a pad byte after odd data.
inline Bytes Chunk(const char *id, const Bytes &data, int64_t declared_size = -1) {
    Bytes b(id, id + 4);
    Put32(b, declared_size < 0 ? uint32_t(data.size()) : uint32_t(declared_size));
    b.insert(b.end(), data.begin(), data.end());
    if (data.size() & 1) b.push_back(0);
    return b;
}

struct Format {
    uint32_t tag = 1, channels = 2, rate = 22050, bits = 16;
    uint32_t block_align = 0;  // 0: channels x bits / 8
    bool extensible = false;   // the 40-byte form with `sub_format` in its sub-format field
    uint32_t sub_format = 1;
};

inline Bytes Fmt(const Format &f) {
    Bytes d;
    uint32_t align = f.block_align ? f.block_align : f.channels * f.bits / 8;
    Put16(d, f.tag);
    Put16(d, f.channels);
    Put32(d, f.rate);
    Put32(d, f.rate * align);
    Put16(d, align);
    Put16(d, f.bits);
    if (f.extensible) {
        Put16(d, 22);
        Put16(d, f.bits);
        Put32(d, 3);  // channel mask
        Put16(d, f.sub_format);
        static const uint8_t guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        d.insert(d.end(), guid_tail, guid_tail + 14);
    }
    return Chunk("fmt ", d);
}

inline Bytes Cue(uint32_t sample_offset) {
    Bytes d;
    Put32(d, 1);  // one cue point
    Put32(d, 1);  // its id
    Put32(d, 0);  // position
    d.insert(d.end(), {'d', 'a', 't', 'a'});
    Put32(d, 0);  // chunk start
    Put32(d, 0);  // block start
    Put32(d, sample_offset);
    return Chunk("cue ", d);
}

inline Bytes Fact(uint32_t frames) {
    Bytes d;
    Put32(d, frames);
    return Chunk("fact", d);
}

inline Bytes Riff(const std::vector<Bytes> &chunks) {
    Bytes body{'W', 'A', 'V', 'E'};
    for (const Bytes &c : chunks) body.insert(body.end(), c.begin(), c.end());
    Bytes b{'R', 'I', 'F', 'F'};
    Put32(b, uint32_t(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// Interleaved 16-bit samples as a "data" chunk.
inline Bytes Data16(const std::vector<int16_t> &samples) {
    Bytes d;
    for (int16_t v : samples) Put16(d, uint16_t(v));
    return Chunk("data", d);
}

inline Bytes Pcm16(const Format &f, const std::vector<int16_t> &samples) { return Riff({Fmt(f), Data16(samples)}); }

// MPEG-1 layer III frames of silence: 128 kbit/s, 44100 Hz, mono, 417 bytes each, with all-zero
// side information (no bits of sound at all).
inline Bytes SilentMpegFrames(int count) {
    Bytes b;
    for (int i = 0; i < count; i++) {
        const uint8_t header[4] = {0xFF, 0xFB, 0x90, 0xC0};
        b.insert(b.end(), header, header + 4);
        b.resize(b.size() + 413, 0);
    }
    return b;
}

}  // namespace wav_writer
