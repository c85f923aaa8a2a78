// PKWare DCL decompression through libquade's blast.
#include "modules/quade/blast.h"
#include "modules/quade/lerp.h"
#include "tests/codecs/codec_encoders.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Runs blast over hand-written bytes and over streams from DclImplode, then checks the return
// code, the output and how much input was left. Blast hands over the whole input up front through
// a count and a pointer, while DribbleIn supplies it on request; either way SinkOut gathers the
// output in a Sink. Output is appended, so each run needs a Sink of its own. A short check of
// LerpNumber closes the tests.
struct Sink {
    std::string bytes;
    size_t limit = SIZE_MAX;
    int calls = 0;
};

// A nonzero return tells blast to stop. A block that would pass the limit is refused whole, but
// the call is still counted.
int SinkOut(void *how, unsigned char *buf, unsigned len) {
    auto *s = static_cast<Sink *>(how);
    ++s->calls;
    if (s->bytes.size() + len > s->limit)
        return 1;
    s->bytes.append(reinterpret_cast<char *>(buf), len);
    return 0;
}

// Takes the vector by value because blast wants a pointer to non-const bytes. With no input
// function, running out of `left` is the end of the input.
int Blast(std::vector<uint8_t> in, Sink &sink, unsigned *leftAfter = nullptr) {
    unsigned left = static_cast<unsigned>(in.size());
    unsigned char *p = in.data();
    int rc = blast(nullptr, nullptr, SinkOut, &sink, &left, &p);
    if (leftAfter)
        *leftAfter = left;
    return rc;
}

// Feeds the input one byte per call, to cross every refill point of the bit reader.
struct Dribble {
    const std::vector<uint8_t> *data;
    size_t pos = 0;
    unsigned char byte = 0;
};

// The byte lives in the Dribble, so the pointer handed out stays valid after the return. Returning
// 0 signals the end of input.
unsigned DribbleIn(void *how, unsigned char **buf) {
    auto *d = static_cast<Dribble *>(how);
    if (d->pos >= d->data->size())
        return 0;
    d->byte = (*d->data)[d->pos++];
    *buf = &d->byte;
    return 1;
}

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(Blast, DecodesTheKnownVectorAndHonoursAStoppingOutput) {
    const std::vector<uint8_t> known = {0x00, 0x04, 0x82, 0x24, 0x25, 0x8f, 0x80, 0x7f};
    Sink all;
    EXPECT_EQ(Blast(known, all), 0);
    EXPECT_EQ(all.bytes, "AIAIAIAIAIAIA");

    Sink five;
    // The vector decodes to 13 bytes, more than 5, so SinkOut refuses the block and blast returns
    // 1.
    five.limit = 5;
    EXPECT_EQ(Blast(known, five), 1);
}

TEST(Blast, ReportsEachKindOfBadStream) {
    struct Case {
        const char *what;
        std::vector<uint8_t> in;
        int rc;
    };
    // Code 2 means the input ran out; the negative codes tell a bad literal flag, a bad dictionary
    // size and a distance that reaches too far back.
    const Case cases[] = {
        {"empty", {}, 2},
        {"literal flag 2", {0x02, 0x04, 0x00}, -1},
        {"dictionary 3", {0x00, 0x03, 0x00}, -2},
        {"dictionary 7", {0x00, 0x07, 0x00}, -2},
        {"header only", {0x00, 0x04}, 2},
        {"cut before the end code", {0x00, 0x04, 0x82, 0x24, 0x25, 0x8f}, 2},
        // first token: flag 1, length 3 (code 00, sent inverted as 1 1), distance code 00
        // (sent as 1 1) and four low bits 0: distance 1 with nothing written yet
        {"distance before the start", {0x00, 0x04, 0x1F, 0x00}, -3},
    };
    for (const Case &c : cases) {
        Sink sink;
        EXPECT_EQ(Blast(c.in, sink), c.rc) << c.what;
    }
}

TEST(Blast, RoundTripsEveryLiteralModeAndDictionarySize) {
    // The fixed seed gives the same text and noise on each run.
    std::mt19937 rng(7);
    std::string text;
    while (text.size() < 9000)  // past two 4096-byte windows
        text += "unit footman " + std::to_string(rng() % 40) + " hp 420; ";
    std::vector<uint8_t> noise(700);
    for (auto &b : noise)
        b = static_cast<uint8_t>(rng());
    // The 3000 equal bytes become one literal, five matches of 518 and one of 409, all at distance
    // 1. "ab" has nothing to match, and the empty input is only the end code.
    const std::vector<uint8_t> inputs[] = {
        Bytes(text),
        noise,
        std::vector<uint8_t>(3000, 'x'),  // runs of the longest length, 518
        Bytes("ab"),
        {},
    };
    for (const auto &data : inputs)
        for (bool coded : {false, true})
            for (int dict : {4, 5, 6}) {
                Sink sink;
                // Starts at 99 so that the 0 expected below has to come from blast.
                unsigned left = 99;
                ASSERT_EQ(Blast(DclImplode(data, coded, dict), sink, &left), 0) << coded << dict;
                EXPECT_EQ(sink.bytes, std::string(data.begin(), data.end())) << coded << dict;
                EXPECT_EQ(left, 0u);
            }
}

TEST(Blast, ReadsInputHandedOverPieceByPiece) {
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "peon" + std::to_string(i % 9);
    const auto stream = DclImplode(Bytes(text), true, 6);
    // Holds only a pointer, so `stream` must outlive the run.
    Dribble d{&stream};
    Sink sink;
    EXPECT_EQ(blast(DribbleIn, &d, SinkOut, &sink, nullptr, nullptr), 0);
    EXPECT_EQ(sink.bytes, text);
    EXPECT_EQ(sink.calls, 1);  // 1500 bytes fit one window: one flush at the end
}

TEST(Blast, LeavesInputAfterTheEndCodeUnread) {
    auto stream = DclImplode(Bytes("tail test"), false, 4);
    // Two extra bytes after the end code must show up as exactly 2 left.
    stream.push_back(0xEE);
    stream.push_back(0xEF);
    Sink sink;
    unsigned left = 0;
    EXPECT_EQ(Blast(stream, sink, &left), 0);
    EXPECT_EQ(sink.bytes, "tail test");
    EXPECT_EQ(left, 2u);
}

TEST(Lerp, InterpolatesLinearly) {
    // A quarter of the way from 2 to 6 is 2 + 4 * 0.25 = 3; factors 0 and 1 must give the two
    // ends.
    EXPECT_FLOAT_EQ(LerpNumber(2.0f, 6.0f, 0.25f), 3.0f);
    EXPECT_FLOAT_EQ(LerpNumber(2.0f, 6.0f, 0.0f), 2.0f);
    EXPECT_FLOAT_EQ(LerpNumber(-1.0f, 1.0f, 1.0f), 1.0f);
}
