// Delta records of protocol 36: exact bytes of every field type and of whole records, change
// detection, text ownership of player states, interface window checks and truncated records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>

#include "common/msg_delta.h"
#include "tests/msg/msg_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One slot wide enough for any field type, driven by a one-row table.
struct Slot {
    // The members share the same 16 bytes, enough for four floats. A test fills the view that
    // suits the type, and the table's offset 0 points the field code at the start.
    union {
        uint8_t raw[16];
        float f[4];
        const char *text;
    };
};

// Writes one field without any record header. The table row holds a name, an offset and a type and
// is followed by a null row; mask 1 selects row 0. The window flag changes how texts are written.
Bytes Encode(int32_t type, const Slot &slot, bool window = false) {
    const netfield_t table[] = {{"v", 0, type}, {nullptr, 0, 0}};
    TestMsg<> m;
    MSG_WriteFields(m.get(), &slot, table, 1, window);
    return m.Bytes();
}

// Reads one field over a zeroed slot and demands that the bytes are used up exactly. The message
// dies on return, and a normal-mode text refers into it, so the test of such a reference reads the
// field itself instead of calling this.
Slot Decode(int32_t type, const Bytes &bytes, bool window = false) {
    const netfield_t table[] = {{"v", 0, type}, {nullptr, 0, 0}};
    TestMsg<> m(bytes);
    Slot out{};
    MSG_ReadFields(m.get(), &out, table, 1, window);
    EXPECT_EQ(m->readcount, m->cursize) << "type " << type;
    return out;
}

Slot Floats(float a, float b = 0, float c = 0, float d = 0) {
    Slot s{};
    s.f[0] = a, s.f[1] = b, s.f[2] = c, s.f[3] = d;
    return s;
}

// Takes at most 16 bytes, the size of the slot; the rest stays zero.
Slot Raw(std::initializer_list<uint8_t> bytes) {
    Slot s{};
    std::copy(bytes.begin(), bytes.end(), s.raw);
    return s;
}

TEST(MsgDelta, EveryFieldTypeHasItsWireForm) {
    // The wire bytes are fixed by hand and used in both directions, so a writer and a reader that
    // share the same mistake still fail. Fixed point with scale 500 turns 1.2345 into 617, or
    // 0x0269, which reads back as 1.234; 100 would need 50000 and stops at 32767, which is 65.534.
    // The 16-bit angle has 65536 steps to a turn: 20 radians are about 208607.56 steps, or
    // 11999.56 after three full turns, rounded to 12000 (0x2ee0).
    const struct {
        const char *name;
        int32_t type;
        Slot in;
        Bytes wire;
        float back[4];  // read-back floats for the float types
        int floats;
    } cases[] = {
        {"byte", NF_BYTE, Raw({0xab}), {0xab}, {}, 0},
        {"short", NF_SHORT, Raw({0x34, 0x12}), {0x34, 0x12}, {}, 0},
        {"long", NF_LONG, Raw({4, 3, 2, 1}), {4, 3, 2, 1}, {}, 0},
        {"float", NF_FLOAT, Floats(1.0f), {0x00, 0x00, 0x80, 0x3f}, {1.0f}, 1},
        {"float short", NF_FLOAT_SHORT, Floats(-3.7f), {0xfd, 0xff}, {-3.0f}, 1},
        {"float 500", NF_FLOAT_500, Floats(1.2345f), {0x69, 0x02}, {1.234f}, 1},
        {"float 500 clamps", NF_FLOAT_500, Floats(100.0f), {0xff, 0x7f}, {65.534f}, 1},
        {"float 500 of NaN", NF_FLOAT_500, Floats(NAN), {0x00, 0x00}, {0.0f}, 1},
        {"vec4 norm", NF_VEC4_NORM, Floats(1.0f, -1.0f, 0.5f, 2.0f),
         {0xff, 0x7f, 0x01, 0x80, 0xff, 0x3f, 0xff, 0x7f}, {1.0f, -1.0f, 16383.0f / 32767, 1.0f}, 4},
        {"vec2", NF_VEC2, Floats(1.0f, -2.0f), {0, 0, 0x80, 0x3f, 0, 0, 0, 0xc0}, {1.0f, -2.0f}, 2},
        {"vec4", NF_VEC4, Floats(1, 0, 0, 2),
         {0, 0, 0x80, 0x3f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40}, {1, 0, 0, 2}, 4},
        {"vec3 short", NF_VEC3_SHORT, Floats(1.5f, -2.5f, INFINITY),
         {0x01, 0x00, 0xfe, 0xff, 0xff, 0x7f}, {1.0f, -2.0f, 32767.0f}, 3},
        {"vec3", NF_VEC3, Floats(0, 1, 0), {0, 0, 0, 0, 0, 0, 0x80, 0x3f, 0, 0, 0, 0}, {0, 1, 0}, 3},
        {"angle of -1", NF_ANGLE16, Floats(-1.0f), {0x42, 0xd7}, {5.2832f}, 1},
        {"angle of 2 pi wraps", NF_ANGLE16, Floats(6.2831855f), {0x00, 0x00}, {0.0f}, 1},
        {"angle of 20", NF_ANGLE16, Floats(20.0f), {0xe0, 0x2e}, {1.15049f}, 1},
        {"angle of infinity", NF_ANGLE16, Floats(-INFINITY), {0x00, 0x00}, {0.0f}, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Encode(c.type, c.in), c.wire) << c.name;
        const Slot back = Decode(c.type, c.wire);
        // The tolerance of 1e-4 is wider than half an angle step, about 4.8e-5, so rounding passes
        // while an error of two steps fails.
        for (int i = 0; i < c.floats; i++)
            EXPECT_NEAR(back.f[i], c.back[i], 1e-4) << c.name << " [" << i << "]";
        if (c.floats == 0) {
            // Integer fields are compared as raw bytes, and only as many as the wire carries,
            // since the rest of the slot was not sent.
            EXPECT_EQ(memcmp(back.raw, c.in.raw, c.wire.size()), 0) << c.name;
        }
    }
}

TEST(MsgDelta, TextFieldsByMode) {
    Slot s{};
    s.text = "hi";
    EXPECT_EQ(Encode(NF_STRING, s), (Bytes{'h', 'i', 0}));
    EXPECT_EQ(Encode(NF_STRING_COPY, s), (Bytes{'h', 'i', 0}));
    // In window mode the pointer slot carries a 32-bit offset instead of an address. It must not
    // be read as a string, only turned back with UI_WindowOffset.
    s.text = UI_WindowSlot(0x11223344);
    EXPECT_EQ(Encode(NF_STRING, s, true), (Bytes{0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(UI_WindowOffset(Decode(NF_STRING, {0x44, 0x33, 0x22, 0x11}, true).text), 0x11223344u);

    // Normal mode refers into the message; a text cut by the message's end is handed out as "".
    TestMsg<> m(Bytes{'o', 'k', 0});
    const netfield_t table[] = {{"v", 0, NF_STRING}, {nullptr, 0, 0}};
    Slot out{};
    MSG_ReadFields(m.get(), &out, table, 1, false);
    // Equal addresses show that nothing was copied, so the text lives only as long as the message
    // buffer.
    EXPECT_EQ(out.text, reinterpret_cast<const char *>(m.data));
    EXPECT_STREQ(Decode(NF_STRING, {'c', 'u', 't'}).text, "");
}

// An entity in which each field of the wire table is non-zero, so that a delta from zero sets the
// whole mask. A field added to the table needs a value here too. Apart from the angle, the values
// survive their wire form unchanged (scale 1.5 is 750 at 500 steps per unit), which lets the round
// trip compare memory.
entity_state_t FullEntity() {
    entity_state_t e;
    memset(&e, 0, sizeof(e));  // padding too: the round trip compares whole records
    e.number = 7;
    e.class_id = 0x41424344;
    e.origin[0] = 1.5f, e.origin[1] = -2.0f, e.origin[2] = 300.0f;
    e.angle = 1.0f;
    e.scale = 1.5f;
    e.radius = 32.0f, e.collision = 16.0f, e.ground_offset = -1.0f;
    e.stats[0] = 1, e.stats[1] = 200, e.stats[2] = 3, e.stats[3] = 4;
    e.player = 3, e.model = 11, e.model2 = -12, e.effect = 13, e.effect_flags = 14, e.image = 15, e.name = 16;
    e.hover_value = -17, e.sound = 18, e.sound_damp = 19, e.frame = 20, e.event = 21, e.flags = 0x8100;
    e.renderfx = 1, e.ability = 2, e.pathing_width = 3, e.pathing_height = 4, e.pathing_preview = 5;
    e.splat = 6, e.shadow = 7, e.shadow_rect = 8;
    return e;
}

TEST(MsgDelta, EntityRecordBytes) {
    entity_state_t from{};
    from.number = 5;
    entity_state_t to = from;
    // Only y changes, yet the origin is one field, so all 12 bytes of the vector are sent.
    to.origin[1] = 1.0f;
    to.sound = 0x0102;
    TestMsg<> m;
    MSG_WriteDeltaEntity(m.get(), &from, &to, false);
    // A record is the 32-bit change mask, the 16-bit number, then the changed fields in the order
    // of their bits. Bits 1 and 27 make 0x08000002, low byte first.
    EXPECT_EQ(m.Bytes(), (Bytes{0x02, 0x00, 0x00, 0x08,             // bits 1 (origin) and 27 (sound)
                                0x05, 0x00,                         // number
                                0, 0, 0, 0, 0, 0, 0x80, 0x3f, 0, 0, 0, 0,  // origin
                                0x02, 0x01}));                      // sound

    TestMsg<> same;
    MSG_WriteDeltaEntity(same.get(), &from, &from, false);
    // Without a change and without force there is no record at all, so a reader must not expect
    // one for each entity.
    EXPECT_EQ(same->cursize, 0u);
    MSG_WriteDeltaEntity(same.get(), &from, &from, true);  // forced: mask 0 and the number
    EXPECT_EQ(same.Bytes(), (Bytes{0, 0, 0, 0, 5, 0}));
}

TEST(MsgDelta, EntityChangeBelowWirePrecisionIsStillSent) {
    entity_state_t from{};
    from.scale = 1.0f;
    entity_state_t to = from;
    to.scale = 1.0001f;  // both give 500 on the wire
    // Changes are found by comparing the states in memory, not their wire values: 1.0001 * 500 is
    // cut to 500 just like 1.0, but bit 3 is set.
    EXPECT_EQ(MSG_GetBits(&from, &to, entityStateFields, false), 1u << 3);
}

TEST(MsgDelta, FullEntityRoundTripsOverTheZeroBase) {
    const entity_state_t e = FullEntity();
    TestMsg<> m;
    // A null base stands for a state of all zeros, so each non-zero field counts as changed.
    MSG_WriteDeltaEntity(m.get(), nullptr, &e, true);
    uint32_t mask = 0;
    const int number = MSG_ReadEntityBits(m.get(), &mask);
    EXPECT_EQ(number, 7);
    // The mask must hold a bit for each field of the table, which catches a field that FullEntity
    // forgets to set.
    EXPECT_EQ(mask, (1u << ENTITY_STATE_FIELDS) - 1);
    entity_state_t out;
    // Clears the padding as well, because the memcmp below covers the whole struct.
    memset(&out, 0, sizeof(out));
    MSG_ReadDeltaEntity(m.get(), &out, number, mask);
    EXPECT_EQ(m->readcount, m->cursize);
    EXPECT_NEAR(out.angle, 1.0f, 1e-4);
    // The 16-bit angle comes back slightly off, so it is checked by distance and then overwritten
    // before the exact comparison.
    out.angle = e.angle;
    EXPECT_EQ(memcmp(&out, &e, sizeof(e)), 0);
}

TEST(MsgDelta, TruncatedEntityReadsMissingFieldsAsZero) {
    const entity_state_t e = FullEntity();
    TestMsg<> full;
    MSG_WriteDeltaEntity(full.get(), nullptr, &e, true);
    // Cuts the record after each possible byte, so the end falls between fields, inside fields and
    // inside the header.
    for (uint32_t cut = 0; cut < full->cursize; cut++) {
        TestMsg<> m(Bytes(full.data, full.data + cut));
        uint32_t mask;
        const int number = MSG_ReadEntityBits(m.get(), &mask);
        // Starts from the full entity, so a zero afterwards was written by the reader and is not
        // left over.
        entity_state_t out = e;
        MSG_ReadDeltaEntity(m.get(), &out, number, mask);
        EXPECT_LE(m->readcount, cut);
        // Six bytes are the mask and the number. With fewer, the header is incomplete and does not
        // tell which fields to read, so only the bound on readcount is checked.
        if (cut >= 6) {
            // A cut record reads zeros from the cut on, never stray bytes of a half value.
            EXPECT_EQ(out.sound_damp, 0) << cut;
            // A cut inside a value still leaves the reader at the end. The plain readers would
            // stay before the half value, and the next field could then take its bytes.
            EXPECT_EQ(m->readcount, cut);
        }
    }
}

TEST(MsgDelta, RecordThatDoesNotFitLeavesTheBufferAsItWas) {
    const entity_state_t e = FullEntity();
    // After the first byte 39 are free, too few for either of the two records below.
    TestMsg<40> m;
    MSG_WriteByte(m.get(), 9);
    testing::internal::CaptureStderr();
    MSG_WriteDeltaEntity(m.get(), nullptr, &e, true);
    player_state_t ps;
    ps.stats[0] = 1;
    // A null text counts as no text, so the record fails for its size alone.
    ps.name = nullptr;
    ps.fov = 90.0f;
    for (float &v : ps.viewangles)
        v = 1.0f;
    for (float &v : ps.vieworigin)
        v = 2.0f;
    for (float &v : ps.distance)
        v = 3.0f;
    MSG_WriteDeltaPlayerState(m.get(), nullptr, &ps);
    testing::internal::GetCapturedStderr();
    // Both records are taken back whole, mask and number included, because a partial record would
    // put the reader out of step for the rest of the message.
    EXPECT_EQ(m.Bytes(), Bytes{9});
    EXPECT_TRUE(m->overflowed);
}

TEST(MsgDelta, PlayerStateOnlyStatChangeBytes) {
    player_state_t from;
    from.number = 3;
    player_state_t to = from;
    to.stats[5] = 7;
    TestMsg<> m;
    MSG_WriteDeltaPlayerState(m.get(), &from, &to);
    // Stats are not part of the field mask, which is 0 here. They follow the fields with a 32-bit
    // mask of their own: stat 5 gives 0x20, then its value takes 4 bytes.
    EXPECT_EQ(m.Bytes(), (Bytes{0, 0, 0, 0, 3, 0, 0x20, 0, 0, 0, 7, 0, 0, 0}));

    uint32_t mask;
    const int number = MSG_ReadPlayerBits(m.get(), &mask);
    // The reader changes only what was sent, so it must start from the same base the writer
    // compared with.
    player_state_t out = from;
    MSG_ReadDeltaPlayerState(m.get(), &out, number, mask);
    EXPECT_EQ(m->readcount, m->cursize);
    EXPECT_EQ(out.number, 3);
    EXPECT_EQ(out.stats[5], 7);
    EXPECT_EQ(memcmp(out.stats, to.stats, sizeof(out.stats)), 0);
}

// A player state owns its texts: SetText stores a copy and copying a state copies the texts.
// Comparison therefore goes by content, since two equal states never share an address.
TEST(MsgDelta, PlayerTextsAreSentWhenTheirContentChanges) {
    player_state_t base;
    player_state_t::SetText(base.name, "alice");
    player_state_t::SetText(base.texts[0], "hello");

    player_state_t same = base;  // own copies of the same texts
    EXPECT_NE(same.name, base.name);
    EXPECT_EQ(MSG_GetBits(&base, &same, playerStateFields, false), 0u);

    player_state_t emptied = base;
    // With no bit set for it, a reader keeps the text it already had.
    player_state_t::SetText(emptied.name, "");  // an empty text is never sent
    EXPECT_EQ(MSG_GetBits(&base, &emptied, playerStateFields, false), 0u);

    player_state_t changed = base;
    player_state_t::SetText(changed.texts[1], "objective");
    player_state_t::SetText(changed.name, "bob");
    // Bit 10 is the name and bit 14 the second text. The first text is equal in both states and
    // stays out of the mask.
    EXPECT_EQ(MSG_GetBits(&base, &changed, playerStateFields, false), (1u << 10) | (1u << 14));

    TestMsg<> m;
    MSG_WriteDeltaPlayerState(m.get(), &base, &changed);
    uint32_t mask;
    const int number = MSG_ReadPlayerBits(m.get(), &mask);
    // A copy with texts of its own, so the reader can replace them without touching base.
    player_state_t out = base;
    MSG_ReadDeltaPlayerState(m.get(), &out, number, mask);
    EXPECT_STREQ(out.name, "bob");
    EXPECT_STREQ(out.texts[0], "hello");
    EXPECT_STREQ(out.texts[1], "objective");
    // The name has the lowest bit sent, so its characters start right after the 6 header bytes. A
    // pointer to that spot would dangle once the message is gone.
    EXPECT_NE(reinterpret_cast<const uint8_t *>(out.name), m.data + 6);  // a heap copy, not the message
}

TEST(MsgDelta, PlayerStateHistoryCopiesAndRereadsCleanly) {
    // The client's frame history: copy the previous state, read a delta over it, keep both.
    player_state_t history[16];
    player_state_t::SetText(history[0].name, "start");
    for (int i = 1; i < 10000; i++) {
        // The slot written in the round before: round 17 starts from slot 0, which round 16
        // filled.
        player_state_t from = history[(i - 1) % 16];
        player_state_t to = from;
        const std::string text = "line " + std::to_string(i);
        // The two texts take turns, so in each round one is replaced and the other is carried over
        // from older rounds.
        player_state_t::SetText(to.texts[i % 2], text.c_str());
        if (i % 3 == 0)
            player_state_t::SetText(to.name, text.c_str());
        to.stats[i % MAX_PLAYER_STATS] = i;
        TestMsg<> m;
        MSG_WriteDeltaPlayerState(m.get(), &from, &to);
        uint32_t mask;
        const int number = MSG_ReadPlayerBits(m.get(), &mask);
        player_state_t &slot = history[i % 16];
        // Drops the texts this slot held 16 rounds ago and takes copies of the current ones before
        // the delta is read over them. Each slot goes through this about 625 times, which gives a
        // text freed twice or still shared many chances to show.
        slot = from;
        MSG_ReadDeltaPlayerState(m.get(), &slot, number, mask);
        ASSERT_STREQ(slot.texts[i % 2], text.c_str());
        // In two rounds of three the name is not sent, so it must survive through the copy alone.
        ASSERT_STREQ(slot.name, to.name);
    }
    player_state_t moved = std::move(history[3]);
    // The move leaves the source without its text. If both kept the pointer, both destructors
    // would free it.
    EXPECT_EQ(history[3].name, nullptr);
    moved.Clear();
    EXPECT_EQ(moved.name, nullptr);
}

TEST(MsgDelta, TruncatedPlayerStateNeverReadsPast) {
    player_state_t from;
    player_state_t to;
    player_state_t::SetText(to.name, "name");
    player_state_t::SetText(to.texts[0], "text");
    to.fov = 75.0f;
    // The last stat is also the last value on the wire, after the texts and the stat mask, so it
    // arrives only when nothing is cut.
    to.stats[31] = -1;
    TestMsg<> full;
    MSG_WriteDeltaPlayerState(full.get(), &from, &to);
    // Runs up to and including the full size, so the last pass reads the whole record and has to
    // give -1; each shorter one has to give 0.
    for (uint32_t cut = 0; cut <= full->cursize; cut++) {
        TestMsg<> m(Bytes(full.data, full.data + cut));
        uint32_t mask;
        const int number = MSG_ReadPlayerBits(m.get(), &mask);
        player_state_t out = from;
        MSG_ReadDeltaPlayerState(m.get(), &out, number, mask);
        EXPECT_LE(m->readcount, cut);
        EXPECT_EQ(out.stats[31], cut == full->cursize ? -1 : 0) << cut;
    }
}

// A frame without texts, valid in both modes: its text slots are null, so each test adds a string
// or a window offset as its mode requires.
uiFrame_t SampleFrame() {
    uiFrame_t f{};
    f.number = 12;
    f.parent = 3;
    f.flagsvalue = 0x0400 | 27;
    f.points.x[FPP_MIN] = 0x80ff0010;
    f.size[0] = 0.25f;
    f.color = 0xff00ffff;
    f.value = 0.5f;
    f.hotkey = 'q';
    return f;
}

TEST(MsgDelta, InterfaceFrameNormalAndWindowModes) {
    uiFrame_t base{};
    uiFrame_t f = SampleFrame();
    f.text = "Go";
    TestMsg<> m;
    // The last argument is the force flag: 0 sends nothing for an unchanged frame, 1 sends at
    // least the empty mask and the number, as the checks on none show.
    MSG_WriteDeltaUIFrame(m.get(), &base, &f, 0);
    uint32_t mask;
    int number = MSG_ReadEntityBits(m.get(), &mask);
    uiFrame_t out{};
    MSG_ReadDeltaUIFrame(m.get(), &out, number, mask);
    EXPECT_EQ(out.number, 12u);
    EXPECT_EQ(out.points.x[FPP_MIN], 0x80ff0010u);
    EXPECT_EQ(out.size[0], 0.25f);
    EXPECT_EQ(out.hotkey, 'q');
    EXPECT_STREQ(out.text, "Go");
    EXPECT_EQ(out.tooltip, nullptr);  // no text sent: slot untouched
    EXPECT_EQ(m->readcount, m->cursize);

    TestMsg<> none;
    MSG_WriteDeltaUIFrame(none.get(), &f, &f, 0);
    EXPECT_EQ(none->cursize, 0u);
    MSG_WriteDeltaUIFrame(none.get(), &f, &f, 1);
    EXPECT_EQ(none.Bytes(), (Bytes{0, 0, 0, 0, 12, 0}));

    uiFrame_t w = SampleFrame();
    // The offset 40 stands in the text slot and must come back as the number 40. Mixing the modes
    // would treat 40 as an address.
    w.onclick = UI_WindowSlot(40);
    TestMsg<> win;
    MSG_WriteDeltaUIWindowFrame(win.get(), &base, &w, 0);
    number = MSG_ReadEntityBits(win.get(), &mask);
    EXPECT_NE(mask & (1u << 16), 0u);
    uiFrame_t wout{};
    // The window reader returns whether the record was accepted, so its result has to be tested
    // before the frame is used.
    ASSERT_TRUE(MSG_ReadDeltaUIWindowFrame(win.get(), &wout, number, mask));
    EXPECT_EQ(UI_WindowOffset(wout.onclick), 40u);
    EXPECT_EQ(wout.color, 0xff00ffffu);
    EXPECT_EQ(win->readcount, win->cursize);
}

TEST(MsgDelta, WindowFrameRecordIsCheckedBeforeReading) {
    uiFrame_t w = SampleFrame();
    uiFrame_t base{};
    TestMsg<> full;
    MSG_WriteDeltaUIWindowFrame(full.get(), &base, &w, 1);
    uint32_t mask;
    MSG_ReadEntityBits(full.get(), &mask);
    // Position of the first field after mask and number, where a refused record must leave the
    // reader.
    const uint32_t body = full->readcount;

    uiFrame_t out{};
    // A mask bit beyond the last field has no table row to describe it, so the record is refused
    // before a byte is read or the frame is touched.
    EXPECT_FALSE(MSG_ReadDeltaUIWindowFrame(full.get(), &out, 12, mask | (1u << UI_FRAME_FIELDS)));
    EXPECT_EQ(full->readcount, body);
    EXPECT_EQ(out.number, 0u);

    // Holds the fields without their header, less the last byte. The number and mask from the full
    // record are passed in by hand, so only the missing byte can cause the refusal.
    TestMsg<> cut(Bytes(full.data + body, full.data + full->cursize - 1));
    EXPECT_FALSE(MSG_ReadDeltaUIWindowFrame(cut.get(), &out, 12, mask));
    EXPECT_EQ(cut->readcount, 0u);
    // Still 0 although 12 was passed in: the number is stored only once the record has been
    // accepted.
    EXPECT_EQ(out.number, 0u);

    // A table whose text row copies (type 13) is no window record.
    const netfield_t copy_row[] = {{"t", 0, NF_STRING_COPY}, {nullptr, 0, 0}};
    // A size of -1 says that the type has no wire form in that mode. A window text is a 4-byte
    // offset, so a row that would make a copy has none, and neither has the unknown type 14 in
    // normal mode.
    EXPECT_EQ(MSG_FieldWireSize(copy_row[0].type, true), -1);
    EXPECT_EQ(MSG_FieldWireSize(NF_STRING, true), 4);
    EXPECT_EQ(MSG_FieldWireSize(14, false), -1);
}

// Whole records as they go on the wire: the bytes protocol 36 peers depend on.
TEST(MsgDelta, WholeRecordBytes) {
    const uiFrame_t base{};
    uiFrame_t frame{};
    frame.number = 12;
    frame.parent = 3;
    frame.text = "Go";
    TestMsg<> normal;
    MSG_WriteDeltaUIFrame(normal.get(), &base, &frame, 0);
    // Eleven bytes: mask 0x4001, number 12, parent 3 in 16 bits, then the text with its NUL.
    EXPECT_EQ(normal.Bytes(), (Bytes{0x01, 0x40, 0x00, 0x00,  // bits 0 (parent) and 14 (text)
                                     0x0c, 0x00, 0x03, 0x00, 'G', 'o', 0}));

    uiFrame_t window{};
    window.number = 12;
    window.parent = 3;
    window.onclick = UI_WindowSlot(40);
    window.value = 0.5f;
    TestMsg<> win;
    MSG_WriteDeltaUIWindowFrame(win.get(), &base, &window, 0);
    // The mask is 0x00050001. The click text is sent as the 4-byte offset 40, or 0x28, and the
    // value 0.5 as a float, so the record holds no characters.
    EXPECT_EQ(win.Bytes(), (Bytes{0x01, 0x00, 0x05, 0x00,  // bits 0, 16 (onclick) and 18 (value)
                                  0x0c, 0x00, 0x03, 0x00, 0x28, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3f}));

    player_state_t from;
    from.number = 2;
    player_state_t to = from;
    to.fov = 90.0f;
    player_state_t::SetText(to.name, "ab");
    to.stats[0] = -1;
    TestMsg<> ps;
    MSG_WriteDeltaPlayerState(ps.get(), &from, &to);
    // The mask is 0x0404. The fov of 90 travels as a float, the name with its NUL, and then come
    // the stat mask 1 and the value -1 as four bytes of ff.
    EXPECT_EQ(ps.Bytes(), (Bytes{0x04, 0x04, 0x00, 0x00,  // bits 2 (fov) and 10 (name)
                                 0x02, 0x00, 0x00, 0x00, 0xb4, 0x42, 'a', 'b', 0,
                                 0x01, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff}));
}

TEST(MsgDelta, RecordReadersAtTheEndGiveZeroAndStay) {
    const struct {
        const char *name;
        std::function<bool(sizebuf_t *)> read_is_zero;
    } cases[] = {
        {"entity bits",
         [](sizebuf_t *m) {
             // Starts non-zero, so the reader has to clear the mask itself. A stale mask would
             // make the next call read fields that were never sent.
             uint32_t mask = 9;
             return MSG_ReadEntityBits(m, &mask) == 0 && mask == 0;
         }},
        {"player bits",
         [](sizebuf_t *m) {
             uint32_t mask = 9;
             return MSG_ReadPlayerBits(m, &mask) == 0 && mask == 0;
         }},
        {"entity fields",
         [](sizebuf_t *m) {
             entity_state_t e{};
             e.frame = 5;
             // All 32 bits are set, more than the entity table has rows, so the reader must stop
             // at the table's end. The number comes from the argument and not from the message.
             MSG_ReadDeltaEntity(m, &e, 1, ~0u);
             return e.frame == 0 && e.number == 1;
         }},
        {"player fields",
         [](sizebuf_t *m) {
             player_state_t p;
             p.fov = 1.0f;
             player_state_t::SetText(p.name, "old");
             MSG_ReadDeltaPlayerState(m, &p, 1, ~0u);
             // The old text gives way to an empty one, not to null, because the mask said that a
             // text was sent.
             return p.fov == 0.0f && p.name && *p.name == '\0';
         }},
        {"frame fields",
         [](sizebuf_t *m) {
             uiFrame_t f{};
             f.text = "old";
             MSG_ReadDeltaUIFrame(m, &f, 1, 1u << 14);
             return *f.text == '\0';
         }},
        {"window fields",
         [](sizebuf_t *m) {
             uiFrame_t f{};
             // A refused window record leaves the frame at zero, number included.
             return !MSG_ReadDeltaUIWindowFrame(m, &f, 1, 1) && f.number == 0;
         }},
        {"input",
         [](sizebuf_t *m) {
             // Left unset on purpose: even with no byte to read, the reader has to give kind a
             // value.
             client_input_t in;
             return !MSG_ReadInput(m, &in) && in.kind == 0;
         }},
    };
    for (const auto &c : cases) {
        TestMsg<> m(Bytes{1, 2, 3, 4});
        // All four bytes count as read already. They are non-zero, so reading any of them again
        // would show.
        m->readcount = 4;
        EXPECT_TRUE(c.read_is_zero(m.get())) << c.name;
        EXPECT_EQ(m->readcount, 4u) << c.name;
    }
}

TEST(MsgDelta, InputRecordsRoundTrip) {
    const client_input_t valid[] = {
        {INPUT_CAMERA, {{1.5f, -2.0f, 0, 0}}},
        {INPUT_VIEW, {{0.1f, 0.2f, -0.3f, 0.0f}}},
        {INPUT_CAMERA_PREFS, {{1200.0f, 3000.0f, 0, 0}}},
    };
    for (const auto &in : valid) {
        TestMsg<> m;
        MSG_WriteInput(m.get(), &in);
        client_input_t out;
        ASSERT_TRUE(MSG_ReadInput(m.get(), &out)) << in.kind;
        // Compares the whole struct although a camera record carries only two values, so the
        // reader has to clear the words it does not receive; out starts uninitialised.
        EXPECT_EQ(memcmp(&out, &in, sizeof(in)), 0) << in.kind;
        EXPECT_EQ(m->readcount, m->cursize);
    }
    client_input_t move{};
    move.kind = INPUT_MOVE;
    // 15 and 250 are the largest values a move accepts; 16 and 251 are refused below.
    move.words[0] = 15;
    move.words[1] = 250;
    TestMsg<> m;
    MSG_WriteInput(m.get(), &move);
    // A move is 4 bytes: the kind, the mask in one byte and the milliseconds in two, low byte
    // first.
    EXPECT_EQ(m.Bytes(), (Bytes{2, 15, 250, 0}));
    client_input_t out;
    ASSERT_TRUE(MSG_ReadInput(m.get(), &out));
    EXPECT_EQ(out.words[0], 15u);
    EXPECT_EQ(out.words[1], 250u);
}

// Builds a record from a kind byte and floats without MSG_WriteInput, so values that are not
// allowed reach the reader exactly as given.
Bytes InputBytes(uint32_t kind, std::initializer_list<float> values) {
    TestMsg<> m;
    MSG_WriteByte(m.get(), static_cast<int>(kind));
    for (float v : values)
        MSG_WriteFloat(m.get(), v);
    return m.Bytes();
}

TEST(MsgDelta, InvalidInputRecordsAreRefused) {
    Bytes one_short = InputBytes(INPUT_VIEW, {1, 2, 3, 4});
    // A view record is 1 + 4 * 4 = 17 bytes; this leaves 16.
    one_short.pop_back();
    // Each row breaks one rule: a length one byte short, a value just past its limit, a negative
    // or non-finite float, or an unknown kind.
    const struct {
        const char *name;
        Bytes wire;
    } cases[] = {
        {"empty message", {}},
        {"move mask 16", {2, 16, 0, 0}},
        {"move 251 ms", {2, 1, 251, 0}},
        {"move one byte short", {2, 1, 10}},
        {"negative zoom", InputBytes(INPUT_VIEW, {0, 0, 0, -0.5f})},
        {"NaN view", InputBytes(INPUT_VIEW, {NAN, 0, 0, 1})},
        {"infinite camera x", InputBytes(INPUT_CAMERA, {INFINITY, 0})},
        {"negative preference", InputBytes(INPUT_CAMERA_PREFS, {1, -1})},
        {"infinite preference", InputBytes(INPUT_CAMERA_PREFS, {INFINITY, 1})},
        {"kind 4", InputBytes(4, {0, 0})},
        {"kind 255", {255}},
        {"view one byte short", one_short},
        {"camera one byte short", {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        TestMsg<> m(c.wire);
        client_input_t out;
        // Fills the record with a pattern, so the kind found afterwards must come from the reader.
        memset(&out, 0x5a, sizeof(out));
        EXPECT_FALSE(MSG_ReadInput(m.get(), &out)) << c.name;
        // Even a refused record reports the kind it started with. An empty message has no first
        // byte to compare with.
        if (!c.wire.empty()) {
            EXPECT_EQ(out.kind, c.wire[0]) << c.name;
        }
    }
    // A kind too large for its byte stays invalid instead of wrapping to a valid one.
    client_input_t huge{};
    // The low byte of 256 is 0, which is the kind of the camera records, so plain truncation would
    // yield a valid kind.
    huge.kind = 256;
    TestMsg<> m;
    MSG_WriteInput(m.get(), &huge);
    // One byte and no values: 255 is a kind the reader refuses, as the table above checks.
    EXPECT_EQ(m.Bytes(), Bytes{255});
}

}  // namespace
