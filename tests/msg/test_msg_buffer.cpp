// Buffer primitives: exact wire bytes of every writer, overflow rules, and readers at the end.
// A reader that moves or reads past the end would corrupt every later value of a message.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "tests/msg/msg_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One writer call and the bytes it must leave in an empty buffer. std::function lets a case
// capture the vectors of the test, which outlive the loop that calls it.
struct WriterCase {
    const char *name;
    std::function<void(sizebuf_t *)> write;
    Bytes expected;
};

TEST(MsgBuffer, WritersGiveExactLittleEndianBytes) {
    // Covers the three ways a position component changes on the wire: 1.9 becomes 1, -1.9 becomes
    // -1 (toward zero, not down to -2), and 40000 is held at 32767, bytes ff 7f.
    const float pos[3] = {1.9f, -1.9f, 40000.0f};
    const float dir[3] = {1.0f, -2.0f, 0.0f};
    // An angle takes one byte for a full turn of 256 steps: pi is 128, or 0x80, and 2 pi + 0.1 is
    // about 260, which keeps only 4. For the float2 cases 0.5 gives 32767 and 1.0 gives 65535, low
    // byte first.
    const WriterCase cases[] = {
        {"byte keeps low 8 bits", [](sizebuf_t *m) { MSG_WriteByte(m, 0x1ff); }, {0xff}},
        {"short", [](sizebuf_t *m) { MSG_WriteShort(m, -2); }, {0xfe, 0xff}},
        {"long", [](sizebuf_t *m) { MSG_WriteLong(m, 0x01020304); }, {0x04, 0x03, 0x02, 0x01}},
        {"float", [](sizebuf_t *m) { MSG_WriteFloat(m, 1.0f); }, {0x00, 0x00, 0x80, 0x3f}},
        {"float2 of a half", [](sizebuf_t *m) { MSG_WriteFloat2(m, 0.5f); }, {0xff, 0x7f}},
        {"float2 of one keeps 16 bits", [](sizebuf_t *m) { MSG_WriteFloat2(m, 1.0f); }, {0xff, 0xff}},
        {"string with NUL", [](sizebuf_t *m) { MSG_WriteString(m, "ab"); }, {'a', 'b', 0}},
        {"null string is empty", [](sizebuf_t *m) { MSG_WriteString(m, nullptr); }, {0}},
        {"angle pi", [](sizebuf_t *m) { MSG_WriteAngle(m, 3.14159265f); }, {0x80}},
        {"angle wraps in 8 bits", [](sizebuf_t *m) { MSG_WriteAngle(m, 2.0f * 3.14159265f + 0.1f); }, {0x04}},
        {"pos truncates and clamps", [&](sizebuf_t *m) { MSG_WritePos(m, pos); },
         {0x01, 0x00, 0xff, 0xff, 0xff, 0x7f}},
        {"dir as floats", [&](sizebuf_t *m) { MSG_WriteDir(m, dir); },
         {0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0xc0, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const auto &c : cases) {
        // A new buffer for each case keeps the bytes of one writer apart from those of the next.
        TestMsg<> m;
        c.write(m.get());
        EXPECT_EQ(m.Bytes(), c.expected) << c.name;
        EXPECT_FALSE(m->overflowed) << c.name;
    }
}

// Casting a float to an integer type that cannot hold it is undefined in C++, so these helpers
// have to deal with range, infinity and NaN before they cast. Values in range are cut toward zero,
// those outside go to the nearest limit, and NaN gives 0.
TEST(MsgBuffer, FloatConversionsAreDefinedEverywhere) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float in;
        int16_t out;
    } cases[] = {{1.9f, 1},       {-1.9f, -1},      {32767.9f, 32767}, {-32768.5f, -32768}, {1e9f, 32767},
                 {-1e9f, -32768}, {inf, 32767},     {-inf, -32768},    {NAN, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(MSG_FloatToShort(c.in), c.out) << c.in;
    EXPECT_EQ(MSG_FloatToLong(1e20), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(MSG_FloatToLong(-1e20), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(MSG_FloatToLong(NAN), 0);
    // Cut toward zero; rounding or flooring would give -8.
    EXPECT_EQ(MSG_FloatToLong(-7.99), -7);
}

TEST(MsgBuffer, WriteThatDoesNotFitLeavesBufferAndReports) {
    // Five of the 8 bytes get used, so 3 are free and neither the 10 bytes nor the 4-byte long can
    // fit.
    TestMsg<8> m;
    MSG_WriteLong(m.get(), 1);
    MSG_WriteByte(m.get(), 2);
    testing::internal::CaptureStderr();
    const uint8_t ten[10] = {};
    MSG_Write(m.get(), ten, 10);
    MSG_WriteLong(m.get(), 3);
    const std::string err = testing::internal::GetCapturedStderr();
    // Each refused write reports once, with the size it asked for. The second line still shows
    // cursize=5, so the first failure moved nothing.
    EXPECT_EQ(err,
              "Write buffer overflow (msg): size=10 cursize=5 maxsize=8\n"
              "Write buffer overflow (msg): size=4 cursize=5 maxsize=8\n");
    EXPECT_EQ(m->cursize, 5u);
    EXPECT_TRUE(m->overflowed);
    // No part of a refused value is stored, although 3 of its bytes would have had room.
    EXPECT_EQ(m.Bytes(), (Bytes{1, 0, 0, 0, 2}));
}

TEST(MsgBuffer, SzWriteRestartsAndNeverWritesPastTheEnd) {
    TestMsg<10> m;
    const uint8_t five[5] = {9, 9, 9, 9, 9};
    const uint8_t ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Unlike the MSG writers above, SZ_Write gives up the old content when the new data fits the
    // whole buffer but not the free part.
    SZ_Write(m.get(), five, 5);
    testing::internal::CaptureStderr();
    SZ_Write(m.get(), ten, 10);  // 5 free: the buffer restarts with the 10 bytes
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "SZ_GetSpace: overflow length=10 cursize=5 maxsize=10\n");
    EXPECT_EQ(m.Bytes(), Bytes(ten, ten + 10));
    // The flag is set even though the new data went in, because the 5 older bytes were lost.
    EXPECT_TRUE(m->overflowed);

    TestMsg<10> small;
    SZ_Write(small.get(), five, 5);
    testing::internal::CaptureStderr();
    const uint8_t big[11] = {};
    SZ_Write(small.get(), big, 11);  // larger than the whole buffer: dropped
    // Asking for the space directly gives null for the same size, so callers must test the pointer
    // before they write.
    EXPECT_EQ(SZ_GetSpace(small.get(), 11), nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(small->overflowed, 1);
    // Data that could not fit even an empty buffer causes no restart, so the old 5 bytes stay.
    EXPECT_EQ(small.Bytes(), Bytes(five, five + 5));
}

TEST(MsgBuffer, SzPrintfCountsTheNulAndRefusesWhatDoesNotFit) {
    TestMsg<8> m;
    SZ_Printf(m.get(), "ab%d", 1);
    // "ab1" and its NUL take 4 bytes, which leaves 4 free for the next step.
    EXPECT_EQ(m.Bytes(), (Bytes{'a', 'b', '1', 0}));
    testing::internal::CaptureStderr();
    SZ_Printf(m.get(), "%s", "wxyz");  // 5 bytes into 4 free
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Write buffer overflow (msg): maxsize=8 cursize=4\n");
    EXPECT_EQ(m->cursize, 4u);
    EXPECT_TRUE(m->overflowed);

    // Three characters and the NUL fill the last 4 bytes exactly; an exact fit is accepted.
    SZ_Printf(m.get(), "xyz");
    EXPECT_EQ(m->cursize, 8u);
    // The flag from the earlier failure is still up and would hide whether the next call sets it.
    m->overflowed = 0;
    testing::internal::CaptureStderr();
    SZ_Printf(m.get(), "x");  // already full: only the flag
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(m->overflowed);
    SZ_Clear(m.get());
    EXPECT_EQ(m->cursize, 0u);
    EXPECT_FALSE(m->overflowed);
}

TEST(MsgBuffer, ReadersAtTheEndGiveZeroAndStay) {
    // Each reader gets one byte too few for its value (zero for the byte readers).
    const struct {
        const char *name;
        // Bytes left before the end of the message when the reader is called.
        uint32_t have;
        std::function<bool(sizebuf_t *)> read_is_zero;
    } cases[] = {
        {"byte", 0, [](sizebuf_t *m) { return MSG_ReadByte(m) == 0; }},
        {"short", 1, [](sizebuf_t *m) { return MSG_ReadShort(m) == 0; }},
        {"long", 3, [](sizebuf_t *m) { return MSG_ReadLong(m) == 0; }},
        {"float", 3, [](sizebuf_t *m) { return MSG_ReadFloat(m) == 0.0f; }},
        {"angle", 0, [](sizebuf_t *m) { return MSG_ReadAngle(m) == 0.0f; }},
        {"pos", 1,
         [](sizebuf_t *m) {
             // Starts non-zero, so the zeros have to come from the reader itself.
             float v[3] = {1, 1, 1};
             MSG_ReadPos(m, v);
             return v[0] == 0 && v[1] == 0 && v[2] == 0;
         }},
        {"dir", 3,
         [](sizebuf_t *m) {
             float v[3] = {1, 1, 1};
             MSG_ReadDir(m, v);
             return v[0] == 0 && v[1] == 0 && v[2] == 0;
         }},
        {"read", 3,
         [](sizebuf_t *m) {
             // A raw read is all or nothing: with 3 of 4 bytes present it returns 0 and leaves the
             // destination alone.
             uint8_t b[4] = {7, 7, 7, 7};
             return MSG_Read(m, b, 4) == 0 && b[0] == 7;
         }},
        {"stringN", 0,
         [](sizebuf_t *m) {
             char s[8] = "zz";
             MSG_ReadStringN(m, s, sizeof(s));
             return s[0] == '\0';
         }},
        {"string2", 0, [](sizebuf_t *m) { return *MSG_ReadString2(m) == '\0'; }},
        {"string ref", 0, [](sizebuf_t *m) { return *MSG_ReadStringRef(m) == '\0'; }},
    };
    for (const auto &c : cases) {
        TestMsg<> m(Bytes{0x55, 0x66, 0x77, 0x88});
        // Places the reader that many bytes before the end; with 3 left it starts at 1. The bytes
        // there are non-zero, so a partial read would not pass as zero.
        m->readcount = 4 - c.have;
        EXPECT_TRUE(c.read_is_zero(m.get())) << c.name;
        // A failed read consumes nothing, not even the bytes that were there.
        EXPECT_EQ(m->readcount, 4 - c.have) << c.name;
    }
}

TEST(MsgBuffer, ReadersDecodeWhatWritersWrote) {
    TestMsg<> m;
    const float pos[3] = {-5.5f, 6.0f, 300.25f};
    // 200 must come back as 200, so bytes are read unsigned, while shorts and longs keep their
    // sign. Values are read in the order written, as the buffer holds no type marks.
    MSG_WriteByte(m.get(), 200);
    MSG_WriteShort(m.get(), -12345);
    MSG_WriteLong(m.get(), -7);
    MSG_WriteFloat(m.get(), 2.5f);
    MSG_WriteAngle(m.get(), 3.14159265f);
    MSG_WritePos(m.get(), pos);
    MSG_WriteDir(m.get(), pos);
    EXPECT_EQ(MSG_ReadByte(m.get()), 200);
    EXPECT_EQ(MSG_ReadShort(m.get()), -12345);
    EXPECT_EQ(MSG_ReadLong(m.get()), -7);
    EXPECT_EQ(MSG_ReadFloat(m.get()), 2.5f);
    EXPECT_NEAR(MSG_ReadAngle(m.get()), 3.14159265f, 1e-6);
    float v[3];
    MSG_ReadPos(m.get(), v);
    // A position loses its fraction, -5.5 to -5 and 300.25 to 300; the same vector sent as a
    // direction keeps it.
    EXPECT_EQ(v[0], -5.0f);
    EXPECT_EQ(v[2], 300.0f);
    MSG_ReadDir(m.get(), v);
    EXPECT_EQ(v[2], 300.25f);
    // Each reader took exactly as many bytes as its writer gave, otherwise the two counts would
    // differ.
    EXPECT_EQ(m->readcount, m->cursize);
}

TEST(MsgBuffer, StringReadsStopAtTheirNulOrTheEnd) {
    TestMsg<> m(Bytes{'a', 'b', 'c', 'd', 'e', 'f', 0, 'x'});
    // Room for three characters and the NUL. The rest of the text is dropped but still consumed,
    // so the next read starts at 'x' and not at 'd'.
    char s[4];
    MSG_ReadStringN(m.get(), s, sizeof(s));
    EXPECT_STREQ(s, "abc");
    EXPECT_EQ(m->readcount, 7u);

    TestMsg<> cut(Bytes{'h', 'i'});  // the message ends before the NUL
    char t[8];
    MSG_ReadString(cut.get(), t, sizeof(t));
    EXPECT_STREQ(t, "hi");
    EXPECT_EQ(cut->readcount, 2u);

    TestMsg<> ref(Bytes{'o', 'k', 0, 'n', 'o'});
    const char *r = MSG_ReadStringRef(ref.get());
    EXPECT_STREQ(r, "ok");
    EXPECT_EQ(r, reinterpret_cast<const char *>(ref.data));  // a reference, not a copy
    EXPECT_STREQ(MSG_ReadStringRef(ref.get()), "");  // unterminated: never handed out
    // The unterminated tail is consumed even though it is not returned, so no later read picks up
    // its letters.
    EXPECT_EQ(ref->readcount, ref->cursize);

    std::string longer(3000, 'q');
    TestMsg<> two;
    MSG_WriteString(two.get(), longer.c_str());
    // The text is cut to the size of the reader's own buffer, less one for the NUL, yet all 3001
    // bytes are taken from the message.
    EXPECT_EQ(std::string(MSG_ReadString2(two.get())), longer.substr(0, MSG_STRING2_SIZE - 1));
    EXPECT_EQ(two->readcount, two->cursize);
}

TEST(MsgBuffer, MessageScopeTakesBackHalfAMessage) {
    TestMsg<8> m;
    MSG_WriteByte(m.get(), 1);
    testing::internal::CaptureStderr();
    {
        // The scope treats the writes made inside it as one message: if one of them fails, leaving
        // the scope returns the buffer to the length it had here.
        MSG_Message whole(m.get());
        MSG_WriteByte(m.get(), 2);
        // Needs 9 bytes with the NUL while 6 are free, so this write breaks the message.
        MSG_WriteString(m.get(), "too long");
        MSG_WriteByte(m.get(), 3);  // fits the room, but the message is already broken
        EXPECT_FALSE(whole.Fits());
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(m.Bytes(), Bytes{1});
    EXPECT_TRUE(m->overflowed);
    {
        // The overflow flag is still set from before, yet Fits judges only the writes of its own
        // scope, so this message is kept.
        MSG_Message whole(m.get());
        MSG_WriteByte(m.get(), 4);
        EXPECT_TRUE(whole.Fits());
    }
    EXPECT_EQ(m.Bytes(), (Bytes{1, 4}));
    EXPECT_TRUE(m->overflowed);  // an earlier overflow stays visible to the caller
}

}  // namespace
