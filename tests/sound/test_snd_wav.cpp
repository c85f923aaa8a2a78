// WAVE decoding from files written byte by byte: sample formats, down-mix and resampling, the
// extensible form, cue loop starts, the chunk walk and the failure lines.
#include <cstring>
#include <string>

#include "tests/sound/snd_fixture.h"
#include "tests/sound/wav_writer.h"

using namespace wav_writer;
using snd_test::SoundPtr;

namespace {

// Builds sound files in memory, runs them through S_DecodeSound and checks the mono 44100 Hz
// result or the line printed on failure. Decode captures stderr around the decoder call alone and
// hands the text back through err, while the SoundPtr takes the result, which is null for a
// rejected file. Tests therefore check the pointer first and only then read frames, loop_start or
// the copy that Samples makes.
SoundPtr Decode(const Bytes &file, std::string *err = nullptr, const char *path = "x.wav") {
    testing::internal::CaptureStderr();
    SoundPtr d(S_DecodeSound(path, file.data(), uint32_t(file.size())));
    std::string text = testing::internal::GetCapturedStderr();
    if (err) *err = text;
    return d;
}

// One sample per frame, since decoded sound is mono; d must not be null.
std::vector<int16_t> Samples(const sound_data_t *d) {
    return std::vector<int16_t>(S_SoundSamples(d), S_SoundSamples(d) + d->frames);
}

TEST(SoundWav, StereoAt22050DoublesEachAveragedFrame) {
    std::vector<int16_t> src;
    for (int i = 0; i < 1000; i++) {
        // The two channels differ by 2, so their mean is a whole number and no rounding enters:
        // frame 10 holds 30 and 32 and gives 31 twice.
        src.push_back(int16_t(i * 3));
        src.push_back(int16_t(i * 3 + 2));
    }
    SoundPtr d = Decode(Pcm16({}, src));
    ASSERT_TRUE(d);
    ASSERT_EQ(d->frames, 2000);
    EXPECT_EQ(d->loop_start, -1);
    std::vector<int16_t> out = Samples(d.get());
    for (int i = 0; i < 1000; i++) {
        ASSERT_EQ(out[i * 2], i * 3 + 1) << i;
        ASSERT_EQ(out[i * 2 + 1], i * 3 + 1) << i;
    }
}

// One frame of raw sample bytes in a given format, and the mono sample it must give.
struct SampleCase {
    const char *name;
    Format format;
    Bytes frame;
    int16_t want;
};

TEST(SoundWav, SampleFormatsGiveTheirTop16Bits) {
    // Packs a left and a right float in the host's byte order, which matches the file's only on a
    // little-endian machine.
    auto f32 = [](float a, float b) {
        Bytes v(8);
        std::memcpy(v.data(), &a, 4);
        std::memcpy(v.data() + 4, &b, 4);
        return v;
    };
    // Two channels are averaged after conversion. Unsigned 8-bit 0x00 and 0xFF become -32768 and
    // 32512, mean -128. Float 1.5 is clamped to 32767, and NaN counts as 0, so 0.5 beside it gives
    // 16383 / 2 = 8191. The negative case sums -1 and -2: -3 / 2 is -1, where a right shift would
    // give -2.
    const SampleCase cases[] = {
        {"8-bit 0x80 is zero", {1, 2, 44100, 8}, {0x80, 0x80}, 0},
        {"8-bit extremes", {1, 2, 44100, 8}, {0x00, 0xFF}, int16_t((-32768 + 32512) / 2)},
        {"24-bit", {1, 1, 44100, 24}, {0x56, 0x34, 0x12}, 0x1234},
        {"32-bit", {1, 1, 44100, 32}, {0x78, 0x56, 0x34, 0x92}, int16_t(0x9234)},
        {"float 1.5", {3, 2, 44100, 32}, f32(1.5f, 1.5f), 32767},
        {"float -1.0", {3, 2, 44100, 32}, f32(-1.0f, -1.0f), -32767},
        {"float 0.5 and NaN", {3, 2, 44100, 32}, f32(0.5f, std::nanf("")), 16383 / 2},
        {"negative sum truncates toward zero", {1, 2, 44100, 16}, {0xFF, 0xFF, 0xFE, 0xFF}, -1},
        {"extensible with PCM inside", {0xFFFE, 2, 44100, 16, 0, true, 1}, {0x10, 0x00, 0x30, 0x00}, 0x20},
    };
    for (const SampleCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string err;
        // Every case is at 44100 Hz, so one source frame gives exactly one output frame and
        // resampling plays no part.
        SoundPtr d = Decode(Riff({Fmt(c.format), Chunk("data", c.frame)}), &err);
        ASSERT_TRUE(d) << err;
        ASSERT_EQ(d->frames, 1);
        EXPECT_EQ(S_SoundSamples(d.get())[0], c.want);
    }
}

TEST(SoundWav, CueAndChunkWalk) {
    std::vector<int16_t> src(22050 * 2, 100);
    // The cue offset counts source frames, so it scales with the resampling: 11025 at 22050 Hz
    // becomes 22050 at 44100 Hz.
    SoundPtr d = Decode(Riff({Fmt({}), Cue(11025), Data16(src)}));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->frames, 44100);
    EXPECT_EQ(d->loop_start, 22050);

    // An odd-sized chunk ahead of "fmt " is padded; a second "data" is ignored; a size past the
    // file's end is clipped to what is there.
    Bytes odd = Chunk("LIST", Bytes(7, 'a'));
    Bytes second = Data16(std::vector<int16_t>(50, 9));
    Bytes first = Data16({1, 3, 5, 7});
    d = Decode(Riff({odd, Fmt({}), first, second}));
    ASSERT_TRUE(d);
    // Means of (1, 3) and (5, 7), each doubled for the rate; a 9 here would come from the second
    // "data" chunk.
    EXPECT_EQ(Samples(d.get()), (std::vector<int16_t>{2, 2, 6, 6}));
    // The chunk declares 1000000 bytes but holds 8, which are two stereo frames and so four output
    // frames.
    Bytes clipped = Riff({Fmt({}), Chunk("data", Bytes{1, 0, 3, 0, 5, 0, 7, 0}, 1000000)});
    d = Decode(clipped);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->frames, 4);
}

TEST(SoundWav, LongSoundAt48kHzReadsOnlyInsideItsData) {
    // Past 7.7 million output frames the fixed-point product k x 278 passes 2^31.
    const uint32_t source = 9000000;  // 8.27 million output frames
    Bytes file = Riff({Fmt({1, 1, 48000, 16}), Data16(std::vector<int16_t>(source, 0))});
    const int32_t frames = int32_t(double(source) / (48000.0 / 44100));
    // The cast comes first, so the product is 64-bit. With about 8268750 frames it is near 2.3
    // billion, and the shift gives a source index near 8979344, still below 9000000.
    const uint64_t last = uint64_t(frames - 1) * 278 >> 8;  // 278 = floor(256 x 48000 / 44100)
    // "data" is the last chunk and has an even size, so its samples are exactly the file's final
    // bytes.
    uint8_t *data = file.data() + file.size() - size_t(source) * 2;
    data[last * 2] = 0x34;
    data[last * 2 + 1] = 0x12;
    SoundPtr d = Decode(file);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->frames, frames);
    EXPECT_EQ(S_SoundSamples(d.get())[d->frames - 1], 0x1234);
    // Two output frames back is at least two source samples back, so the single marked sample must
    // not show up here.
    EXPECT_EQ(S_SoundSamples(d.get())[d->frames - 3], 0);
}

struct FailCase {
    const char *name;
    Bytes file;
    // The message without its "[sound] x.wav: " prefix and its newline, which the test adds.
    std::string line;
};

TEST(SoundWav, BrokenFilesPrintTheirReason) {
    // The 12-byte RIFF header plus 7 zero bytes, one too few for a chunk's id and size.
    Bytes nineteen = Riff({});
    nineteen.resize(19, 0);
    Format narrow;
    narrow.block_align = 2;  // stereo 16-bit needs 4
    Format ext16;
    ext16.tag = 0xFFFE;  // without the 40-byte form the sub-format is not read
    Format bits12;
    bits12.bits = 12;
    Format no_rate;
    no_rate.rate = 0;
    // A stereo IMA ADPCM block opens with 4 bytes per channel, so a block of 8 has no room for
    // samples.
    Format adpcm_small{0x11, 2, 22050, 4, 8};
    Format mpeg{0x55, 1, 22050, 0, 1};
    // The numbers in a message are the fields read so far, hence zeros without "fmt ". The order
    // of the checks shows too: 12 bits without data reports the missing data, not the format. In
    // the last case 3 x 44100 / 4000000000 is far below one output frame.
    const FailCase cases[] = {
        {"19 bytes", nineteen, "missing or empty fmt chunk (format 0x0000, 0 channels, 0 bits)"},
        {"no fmt", Riff({Data16({1, 2})}), "missing or empty fmt chunk (format 0x0000, 0 channels, 0 bits)"},
        {"no data", Riff({Fmt({})}), "missing data chunk (format 0x0001, 2 channels, 16 bits)"},
        {"narrow block", Riff({Fmt(narrow), Data16({1, 2})}),
         "block align smaller than one frame (format 0x0001, 2 channels, 16 bits)"},
        {"no rate", Riff({Fmt(no_rate), Data16({1, 2})}), "missing or empty fmt chunk (format 0x0001, 2 channels, 16 bits)"},
        {"extensible in 16 bytes", Riff({Fmt(ext16), Data16({1, 2})}),
         "unsupported WAV format (format 0xfffe, 2 channels, 16 bits)"},
        {"12 bits", Riff({Fmt(bits12), Data16({1, 2})}), "unsupported WAV format (format 0x0001, 2 channels, 12 bits)"},
        {"12 bits without data", Riff({Fmt(bits12)}), "missing data chunk (format 0x0001, 2 channels, 12 bits)"},
        {"ADPCM block of 8 for stereo", Riff({Fmt(adpcm_small), Chunk("data", Bytes(64, 0))}),
         "IMA ADPCM block too small (format 0x0011, 2 channels, 4 bits)"},
        {"ADPCM data shorter than a header", Riff({Fmt({0x11, 2, 22050, 4, 1024}), Chunk("data", Bytes(7, 0))}),
         "WAV format 0x0011 holds no decodable audio"},
        {"MPEG junk", Riff({Fmt(mpeg), Chunk("data", Bytes(3000, 'j'))}), "WAV format 0x0055 holds no decodable audio"},
        {"rate too high for one output frame", Riff({Fmt({1, 1, 4000000000u, 16}), Data16({1, 2, 3})}),
         "WAV format 0x0001 holds no decodable audio"},
    };
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string err;
        SoundPtr d = Decode(c.file, &err);
        EXPECT_FALSE(d);
        // Compares all of the captured text, so a second line of output fails the test as well.
        EXPECT_EQ(err, "[sound] x.wav: " + c.line + "\n");
    }
}

TEST(SoundWav, BareMpegFramesAndMpegInsideWave) {
    Bytes frames = SilentMpegFrames(8);
    std::string err;
    SoundPtr bare = Decode(frames, &err, "x.mp3");
    ASSERT_TRUE(bare) << err;
    // An MPEG-1 layer III frame holds 1152 samples, so eight frames give at most 9216, and 6912 is
    // the least accepted.
    EXPECT_GE(bare->frames, 6 * 1152);  // decoders differ by a frame or so
    EXPECT_LE(bare->frames, 8 * 1152);
    EXPECT_EQ(bare->loop_start, -1);
    std::vector<int16_t> out = Samples(bare.get());
    EXPECT_EQ(out, std::vector<int16_t>(out.size(), 0));
    Format mpeg{0x55, 1, 44100, 0, 1};
    SoundPtr inside = Decode(Riff({Fmt(mpeg), Chunk("data", frames)}), &err);
    ASSERT_TRUE(inside) << err;
    // The same MPEG bytes must decode to the same length with or without the WAVE wrapper.
    EXPECT_EQ(inside->frames, bare->frames);
}

TEST(SoundWav, TextIsNeitherWaveNorMpeg) {
    std::string text;
    while (text.size() < 5000) text += "Sound effects are loaded once and kept decoded. ";
    // Plain ASCII has no 0xFF byte, so no MPEG frame sync can turn up by chance anywhere in the
    // text.
    text.resize(5000);
    std::string err;
    SoundPtr d = Decode(Bytes(text.begin(), text.end()), &err, "x.bin");
    EXPECT_FALSE(d);
    EXPECT_EQ(err, "[sound] x.bin: neither a RIFF/WAVE file nor MPEG audio frames\n");
}

}  // namespace
