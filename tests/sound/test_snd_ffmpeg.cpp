// Codec files made at test time by ffmpeg from a generated tone: IMA ADPCM WAVE, MP3 with an
// ID3v2 tag and MP3 inside WAVE (format 0x55). MPEG decoders differ by a frame or so, so MPEG
// lengths are checked within a range, never exactly.
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/mpq/mpq_builder.h"
#include "tests/sound/snd_fixture.h"
#include "tests/sound/wav_writer.h"
#include "tests/support/run_process.h"

using snd_test::SoundPtr;
using wav_writer::Bytes;

namespace {

std::string FindProgram(const char *name) {
    const char *path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(at, end - at) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return "";
}

class SoundCodecs : public testing::Test {
protected:
    mpqtest::TempDir dir;

    // A one-second 440 Hz tone at 22050 Hz, encoded by ffmpeg with the given output arguments.
    Bytes Make(const std::string &name, const std::vector<std::string> &encode) {
        std::string ffmpeg = FindProgram("ffmpeg");
        EXPECT_FALSE(ffmpeg.empty()) << "ffmpeg is needed for codec fixtures (tools/deps.sh installs it)";
        if (ffmpeg.empty()) return {};
        std::vector<std::string> args = {ffmpeg, "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                         "sine=frequency=440:sample_rate=22050:duration=1"};
        args.insert(args.end(), encode.begin(), encode.end());
        args.push_back(dir / name);
        qlm_test::ProcessResult r = qlm_test::RunProcess(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::ifstream in(dir / name, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

SoundPtr Decode(const Bytes &file, std::string *err = nullptr) {
    testing::internal::CaptureStderr();
    SoundPtr d(S_DecodeSound("x.wav", file.data(), uint32_t(file.size())));
    std::string text = testing::internal::GetCapturedStderr();
    if (err) *err = text;
    return d;
}

double Power(const sound_data_t *d, double hz) {  // Goertzel over the whole sound
    double w = 2 * M_PI * hz / 44100, c = 2 * std::cos(w), s1 = 0, s2 = 0;
    for (int i = 0; i < d->frames; i++) {
        double s0 = S_SoundSamples(d)[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

void ExpectTone440(const sound_data_t *d) {
    double tone = Power(d, 440);
    for (double other : {220.0, 330.0, 660.0, 880.0, 1320.0}) EXPECT_GT(tone, 50 * Power(d, other)) << other;
}

size_t Find(const Bytes &b, const char *id) {
    for (size_t i = 12; i + 4 <= b.size(); i++)
        if (std::memcmp(b.data() + i, id, 4) == 0) return i;
    return std::string::npos;
}

TEST_F(SoundCodecs, ImaAdpcmDecodesBlocksAndHonoursASmallerFact) {
    Bytes file = Make("a.wav", {"-ac", "2", "-c:a", "adpcm_ima_wav", "-block_size", "1024"});
    ASSERT_FALSE(file.empty());
    std::string err;
    SoundPtr d = Decode(file, &err);
    ASSERT_TRUE(d) << err;
    EXPECT_EQ(d->frames, 2 * 1017 * 22);  // 1017 frames a block, 22 blocks, doubled to 44100 Hz
    ExpectTone440(d.get());
    // Against ffmpeg's own decoding of the file, which rounds each step a little differently.
    qlm_test::ProcessResult r = qlm_test::RunProcess(
        {FindProgram("ffmpeg"), "-hide_banner", "-loglevel", "error", "-i", dir / "a.wav", "-f", "s16le", "-"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(r.out.size(), size_t(1017 * 22) * 4);
    const auto *ref = reinterpret_cast<const int16_t *>(r.out.data());
    int worst = 0;
    for (int i = 0; i < 1017 * 22; i++) {
        int want = (ref[i * 2] + ref[i * 2 + 1]) / 2;
        for (int k : {i * 2, i * 2 + 1}) worst = std::max(worst, std::abs(S_SoundSamples(d.get())[k] - want));
    }
    EXPECT_LE(worst, 64);  // the tone is 4096 high; a misplaced nibble strays by thousands

    size_t fact = Find(file, "fact");
    ASSERT_NE(fact, std::string::npos);
    Bytes patched = file;
    patched[fact + 8] = 0xE8;  // 1000 frames
    patched[fact + 9] = 0x03;
    patched[fact + 10] = patched[fact + 11] = 0;
    d = Decode(patched);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->frames, 2000);

    size_t fmt = Find(file, "fmt ");
    patched = file;
    patched[fmt + 8 + 12] = 8;  // block align of two channel headers only
    patched[fmt + 8 + 13] = 0;
    d = Decode(patched, &err);
    EXPECT_FALSE(d);
    EXPECT_EQ(err, "[sound] x.wav: IMA ADPCM block too small (format 0x0011, 2 channels, 4 bits)\n");
}

TEST_F(SoundCodecs, Mp3WithId3TagAndMp3InsideWaveDecodeToTheTone) {
    struct {
        const char *name;
        std::vector<std::string> encode;
    } cases[] = {
        {"t.mp3", {"-c:a", "libmp3lame", "-id3v2_version", "3"}},
        {"t.wav", {"-c:a", "libmp3lame", "-f", "wav"}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = Make(c.name, c.encode);
        ASSERT_FALSE(file.empty());
        if (std::string(c.name) == "t.mp3") {
            ASSERT_EQ(std::memcmp(file.data(), "ID3", 3), 0);
        }
        std::string err;
        SoundPtr d = Decode(file, &err);
        ASSERT_TRUE(d) << err;
        EXPECT_EQ(d->loop_start, -1);
        EXPECT_GE(d->frames, 44100);
        EXPECT_LE(d->frames, 50715);  // 1.15 s
        ExpectTone440(d.get());
    }
}

}  // namespace
