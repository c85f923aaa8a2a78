// Archive-level reads of sectors packed with DCL, ADPCM and Huffman + ADPCM, and the
// fallbacks of sectors whose decoder fails or whose mask is unknown.
#include "tests/codecs/codec_encoders.h"
#include "tests/mpq/mpq_builder.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace mpqtest;

namespace {

constexpr uint32_t kSector = 4096;  // sector shift 3 of the raw builder

Bytes WithMask(uint8_t mask, const Bytes &body) {
    Bytes b{mask};
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

std::vector<int16_t> Tone(size_t samples, double rate) {
    std::vector<int16_t> pcm(samples);
    for (size_t i = 0; i < samples; ++i)
        pcm[i] = static_cast<int16_t>(9000 * std::sin(i * rate) + 3000 * std::sin(i * rate * 7.1));
    return pcm;
}

RawMember SectorMember(const std::string &name, const std::vector<Bytes> &sectors, uint32_t fileSize) {
    return RawMember{name, SectorBody(sectors), fileSize, MPQ_FILE_EXISTS | MPQ_FILE_COMPRESSED};
}

struct OpenArchive {
    Bytes bytes;
    mpq_archive_t *archive = nullptr;
    explicit OpenArchive(std::vector<RawMember> members) : bytes(RawArchive(std::move(members))) {
        EXPECT_TRUE(SFileOpenArchiveFromMemory(bytes.data(), uint32_t(bytes.size()), 0, &archive));
    }
    ~OpenArchive() { SFileCloseArchive(archive); }
};

// Reads the member whole in one call; `got` is what the read delivered.
Bytes ReadUpTo(mpq_archive_t *a, const char *name, uint32_t want) {
    mpq_file_t *f = nullptr;
    if (!SFileOpenFileEx(a, name, 0, &f))
        return {};
    Bytes out(want);
    uint32_t got = 0;
    SFileReadFile(f, out.data(), want, &got);
    out.resize(got);
    SFileCloseFile(f);
    return out;
}

}  // namespace

TEST(MpqSectors, ReadsDclAdpcmAndHuffmanSectorsOfOneMember) {
    Bytes text = RepeatedText(kSector);
    const AdpcmStream mono = AdpcmEncode(Tone(kSector / 2, 0.03), 1, 3);
    const AdpcmStream stereo = AdpcmEncode(Tone(kSector / 2, 0.05), 2, 4);  // 1024 frames of 2
    const AdpcmStream tail = AdpcmEncode(Tone(900, 0.02), 1, 2);            // 1800 bytes, the last sector
    ASSERT_EQ(mono.decoded.size(), kSector);
    ASSERT_EQ(stereo.decoded.size(), kSector);

    const std::vector<Bytes> sectors = {
        WithMask(0x08, DclImplode(text, true, 6)),
        WithMask(0x40, mono.bytes),
        WithMask(0x80, stereo.bytes),
        WithMask(0x41, HuffmanEncode(tail.bytes)),
    };
    Bytes expected = text;
    for (const Bytes *part : {&mono.decoded, &stereo.decoded, &tail.decoded})
        expected.insert(expected.end(), part->begin(), part->end());
    for (const Bytes &s : sectors)
        ASSERT_LT(s.size(), kSector);  // each one really is packed

    OpenArchive a({SectorMember("sound\\mixed.wav", sectors, uint32_t(expected.size()))});
    Bytes whole;
    ASSERT_TRUE(ReadMember(a.archive, "sound\\mixed.wav", whole));
    EXPECT_EQ(whole, expected);

    // Small reads across sector edges go through the cached sector and give the same bytes.
    mpq_file_t *f = nullptr;
    ASSERT_TRUE(SFileOpenFileEx(a.archive, "sound\\mixed.wav", 0, &f));
    Bytes pieces;
    uint8_t buf[1000];
    uint32_t got = 0;
    while (SFileReadFile(f, buf, sizeof(buf), &got) && got > 0)
        pieces.insert(pieces.end(), buf, buf + got);
    SFileCloseFile(f);
    EXPECT_EQ(pieces, expected);
}

TEST(MpqSectors, StereoHuffmanSectorReadsBack) {
    const AdpcmStream stereo = AdpcmEncode(Tone(kSector / 2, 0.04), 2, 3);
    OpenArchive a({SectorMember("s.wav", {WithMask(0x81, HuffmanEncode(stereo.bytes))}, kSector)});
    Bytes whole;
    ASSERT_TRUE(ReadMember(a.archive, "s.wav", whole));
    EXPECT_EQ(whole, stereo.decoded);
}

TEST(MpqSectors, UnsupportedMaskIsReportedOnEveryRead) {
    const Bytes plain = Pattern(kSector);
    const Bytes unknown = WithMask(0x10, Pattern(100, 9));  // shorter than its 4096 bytes
    OpenArchive a({SectorMember("m", {plain, unknown}, 2 * kSector)});
    for (int read = 0; read < 2; ++read) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(ReadUpTo(a.archive, "m", 2 * kSector), plain);  // stops before the bad sector
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "MPQ: unsupported sector compression mask 0x10\n");
    }
}

// A failed decoder stops the read when the stored sector is shorter than expected, and gives
// the first expected bytes of the stored sector (mask byte included) when it is longer.
TEST(MpqSectors, FailedSectorsFallBackToTheirStoredBytes) {
    Bytes shortAdpcm = {0x40, 0, 2, 1};  // three bytes after the mask: too few for ADPCM
    Bytes oversizedDcl = DclImplode(Bytes(3000, 'z'), false, 4);  // unpacks past 100 bytes
    struct Case {
        const char *what;
        Bytes stored;
        uint32_t expected;
    };
    const Case cases[] = {
        {"broken zlib", WithMask(0x02, Pattern(300, 4)), 200},
        {"huffman type 0", WithMask(0x41, Bytes{0x00, 0x11, 0x22, 0x33, 0x44}), 3},
        {"huffman type 0 short", WithMask(0x41, Bytes{0x00, 0x11}), 300},
        {"dcl longer than expected", WithMask(0x08, oversizedDcl), 100},
        {"adpcm input too short", shortAdpcm, 3},
        {"unknown mask long", WithMask(0x10, Pattern(50, 5)), 20},
    };
    for (const Case &c : cases) {
        OpenArchive a({SectorMember("x", {c.stored}, c.expected)});
        testing::internal::CaptureStderr();
        const Bytes got = ReadUpTo(a.archive, "x", c.expected);
        testing::internal::GetCapturedStderr();
        if (c.stored.size() < c.expected)
            EXPECT_TRUE(got.empty()) << c.what;
        else
            EXPECT_EQ(got, Bytes(c.stored.begin(), c.stored.begin() + c.expected)) << c.what;
    }
}

// Below 2 (mono) or 4 (stereo) bytes of room, an ADPCM sector is taken as stored.
TEST(MpqSectors, AdpcmSectorWithoutRoomForASampleIsTakenAsStored) {
    const Bytes stored = {0x80, 0, 4, 0x10, 0x20, 0x30, 0x40, 0x55};
    OpenArchive a({SectorMember("tiny", {stored}, 3)});
    EXPECT_EQ(ReadUpTo(a.archive, "tiny", 3), (Bytes{0x80, 0, 4}));
}
