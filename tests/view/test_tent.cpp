// Temp entities: every type's payload as the parser reads it, bad types, confirmations, missiles,
// indicators with their blink and lookup, text tags free and keyed, with fade, drift and visibility.
#include "view_fixture.h"

#include <cmath>
#include <functional>

#include "common/msg.h"
#include "common/protocol.h"

namespace {

// One server message built by a writer and handed to the parser.
void Parse(const std::function<void(sizebuf_t *)> &write) {
    // Callers write the raw bytes of one or more server commands in the order the parser reads
    // them. A field left out or written in the wrong size shifts all that follows, and several
    // tests use this by ending with the unknown kind 27.
    static uint8_t bytes[4096];
    sizebuf_t msg;
    SZ_Init(&msg, bytes, sizeof(bytes));
    write(&msg);
    // Reading starts at the first byte written.
    msg.readcount = 0;
    CL_ParseServerMessage(&msg);
}

void Pos(sizebuf_t *m, float x, float y, float z) {
    const float v[3] = {x, y, z};
    MSG_WritePos(m, v);
}

void Tag(sizebuf_t *m, const char *text, uint32_t colour, int font, int32_t duration, int32_t fade, float vx,
         float vy) {
    // This order is the tail shared by free and keyed text tags; each caller writes its own header
    // and position first.
    MSG_WriteString(m, text);
    // The cast keeps the bit pattern: a colour with a high alpha such as 0xC0FF8040 does not fit a
    // positive int32_t.
    MSG_WriteLong(m, static_cast<int32_t>(colour));
    MSG_WriteShort(m, font);
    MSG_WriteLong(m, duration);
    MSG_WriteLong(m, fade);
    MSG_WriteFloat(m, vx);
    MSG_WriteFloat(m, vy);
}

void Keyed(sizebuf_t *m, int id, uint32_t key, int op, uint32_t visible = 0xFFFFFFFF, int32_t follow = -1,
           int32_t duration = 1000, const char *text = "tag") {
    MSG_WriteByte(m, svc_temp_entity);
    MSG_WriteByte(m, TE_TEXTTAG_KEYED);
    MSG_WriteShort(m, id);
    MSG_WriteLong(m, static_cast<int32_t>(key));
    MSG_WriteByte(m, op);
    // Op 1 carries the full description; for other ops the message ends with the op byte. Writing
    // more for them would leave bytes that the parser takes for the next command.
    if (op != 1)
        return;
    MSG_WriteLong(m, static_cast<int32_t>(visible));
    Pos(m, 10, 20, 0);
    MSG_WriteLong(m, follow);
    // A height added to the followed entity's origin: a unit at (300, 0, 0) gets its tag at (300,
    // 0, 50). A tag that follows nothing stays at the position sent above, without the 50.
    MSG_WriteFloat(m, 50);
    Tag(m, text, 0xFF112233, 1, duration, 500, 0, 0);
    MSG_WriteByte(m, 0);
}

struct TentTest : ViewTest {
    void SetUp() override {
        ViewTest::SetUp();
        // The record is global and several tests point R_DrawText at a lambda of their own, so
        // TearDown puts the saved copy back before the base fixture runs.
        saved_re = re;  // cases put their own text drawer into the record
        cl.font_draw[1] = 11;
    }
    void TearDown() override {
        re = saved_re;
        ViewTest::TearDown();
    }
    refexport_t saved_re{};
    // Runs one callback with the standard error stream captured and returns what it printed.
    static std::string Err(const std::function<void()> &run) {
        testing::internal::CaptureStderr();
        run();
        return testing::internal::GetCapturedStderr();
    }
    // Finds the live keyed tag with this id, or null. The pointer goes straight into the global
    // table, so it shows later changes to that slot and must be fetched again once the tag may
    // have moved or ended.
    static const tent_texttag_t *Active(int id) {
        for (const tent_texttag_t &t : tents.texttags)
            if (t.active && t.keyed && t.id == id)
                return &t;
        return nullptr;
    }
};

TEST_F(TentTest, BadTypeIsReportedAndTheParserGoesOn) {
    const std::string err = Err([] {
        Parse([](sizebuf_t *m) {
            // Type 11 is refused without reading a payload, so the 27 after it is taken as the
            // next command. The second message shows that the parser did not stop or skip a byte.
            MSG_WriteByte(m, svc_temp_entity);
            MSG_WriteByte(m, 11);
            MSG_WriteByte(m, 27);
        });
    });
    EXPECT_NE(err.find("CL_ParseTEnt: bad type 11"), std::string::npos) << err;
    EXPECT_NE(err.find("Unknown message 27"), std::string::npos) << err;
    // The message ends before the type byte, and the missing byte is reported as type 0.
    const std::string none = Err([] { Parse([](sizebuf_t *m) { MSG_WriteByte(m, svc_temp_entity); }); });
    EXPECT_NE(none.find("CL_ParseTEnt: bad type 0"), std::string::npos) << none;
}

TEST_F(TentTest, RendererEffectsAreHandedOnAsTheyCome) {
    const std::string err = Err([] {
        Parse([](sizebuf_t *m) {
            MSG_WriteByte(m, svc_temp_entity);
            MSG_WriteByte(m, TE_RENDER_FX3);
            // The effect of type 9 has no payload, so commands may follow its type byte directly.
            // The 27 at the end is reached only if the pair's eight bytes are read in full.
            MSG_WriteByte(m, svc_nop);
            MSG_WriteByte(m, svc_temp_entity);
            MSG_WriteByte(m, TE_RENDER_FX2);
            MSG_WriteLong(m, 7);
            MSG_WriteLong(m, 8);
            MSG_WriteByte(m, 27);
        });
    });
    EXPECT_EQ(prask::Texts(52), std::vector<std::string>{"R_TempEffectByte(9)"});
    EXPECT_EQ(prask::Texts(51), std::vector<std::string>{"R_TempEffectPair(7, 8)"});
    EXPECT_NE(err.find("Unknown message 27"), std::string::npos) << "the kinds after type 9 are read";
    Parse([](sizebuf_t *m) {
        MSG_WriteByte(m, svc_temp_entity);
        MSG_WriteByte(m, TE_RENDER_FX2);
        // Two bytes stand where two longs of four bytes each are due. The effect is still handed
        // on, with both values as 0.
        MSG_WriteShort(m, 5);  // the first value cut short
    });
    EXPECT_EQ(prask::Texts(51).back(), "R_TempEffectPair(0, 0)");
    Parse([](sizebuf_t *m) {
        MSG_WriteByte(m, svc_temp_entity);
        MSG_WriteByte(m, TE_RENDER_FX1);
        // The longest of the three renderer effects: a long, a byte, eight floats, three longs and
        // a byte. It must reach the renderer as a single call.
        MSG_WriteLong(m, 1);
        MSG_WriteByte(m, 2);
        for (int i = 0; i < 8; ++i)
            MSG_WriteFloat(m, 0.5f * i);
        MSG_WriteLong(m, -4);
        MSG_WriteLong(m, 5);
        MSG_WriteLong(m, -6);
        MSG_WriteByte(m, 3);
        MSG_WriteByte(m, 27);
    });
    EXPECT_EQ(prask::Texts(50).size(), 1u);
}

TEST_F(TentTest, ConfirmationIsAnOrderMarkerForOneSecond) {
    cl.order_marker = 77;
    Parse([](sizebuf_t *m) {
        MSG_WriteByte(m, svc_temp_entity);
        MSG_WriteByte(m, TE_CONFIRM_GREEN);
        Pos(m, 100, 200, 0);
    });
    EXPECT_EQ(cl_confcounter, 1u);
    // The limit is inclusive: a marker is drawn at an age of 1000 ms and gone at 1001. The message
    // arrived at time 1000, so cl.time is 1000 plus the age.
    for (const uint32_t age : {0u, 500u, 1000u, 1001u}) {
        cl.time = 1000 + age;
        V_RenderView();
        const refentity_t *e = Find(0);
        if (age > 1000) {
            EXPECT_FALSE(e) << age;
            continue;
        }
        ASSERT_TRUE(e) << age;
        EXPECT_EQ(e->model, 77u);
        EXPECT_EQ(e->flags, 0x400160u);
        EXPECT_EQ(e->value, 0xFF00FF00u);
        // The frame is the marker's age in milliseconds, so its animation starts with the message.
        EXPECT_EQ(e->frame, age);
        // The position was sent with z = 0, so the marker is lifted 8 units off the ground.
        EXPECT_FLOAT_EQ(e->origin[2], 8);
        EXPECT_FLOAT_EQ(e->ground_offset, 8);
    }
    // Red, and the ring of 16: the seventeenth overwrites the first.
    for (int i = 0; i < 16; ++i)
        Parse([](sizebuf_t *m) {
            MSG_WriteByte(m, svc_temp_entity);
            MSG_WriteByte(m, TE_CONFIRM_RED);
            Pos(m, 1, 2, 3);
        });
    // The green one took slot 0, the first fifteen red ones slots 1 to 15, and the sixteenth wraps
    // round to slot 0.
    EXPECT_EQ(cl_confs[0].color, 0xFF0000FFu);
    // The red markers have an age of 0 at this time, so the missing model is the one thing that
    // keeps them from being drawn.
    cl.order_marker = 0;
    V_RenderView();
    EXPECT_EQ(view_state.num_entities, 0u) << "no marker model, no confirmation";
}

TEST_F(TentTest, NeverWrittenConfirmationsAreNotDrawn) {
    cl.order_marker = 77;
    // An empty slot has a start time of 0, so at time 10 its age would be within the second. Age
    // alone cannot tell it from a live marker.
    cl.time = 10;
    V_RenderView();
    EXPECT_EQ(view_state.num_entities, 0u);
}

// Speed is in units per second and flight in milliseconds. The angle byte splits a full turn into
// 256 steps, so 64 is a quarter turn.
void Missile(sizebuf_t *m, int model, int speed, int flight, int angle) {
    MSG_WriteByte(m, svc_temp_entity);
    MSG_WriteByte(m, TE_MISSILE);
    Pos(m, 0, 0, 10);
    MSG_WriteShort(m, model);
    MSG_WriteShort(m, speed);
    MSG_WriteShort(m, flight);
    MSG_WriteByte(m, angle);
}

TEST_F(TentTest, MissileFliesAnArcAndEnds) {
    cl.model_draw[5] = 55;
    // 1000 units a second for 400 ms makes a range of 400 units.
    Parse([](sizebuf_t *m) { Missile(m, 5, 1000, 400, 64); });  // angle 64: +y
    cl.time = 1200;  // halfway: 200 units along, the arc's peak
    V_RenderView();
    const refentity_t *e = Find(0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->model, 55u);
    EXPECT_NEAR(e->origin[0], 0, 1e-3f);
    EXPECT_NEAR(e->origin[1], 200, 1e-3f);
    // The peak is the start height of 10 plus half the range, 10 + 200 = 210.
    EXPECT_NEAR(e->origin[2], 210, 1e-3f);
    EXPECT_NEAR(e->angles[1], 3.14159265f / 2, 1e-6f);
    cl.time = 1300;  // three quarters: sqrt(1 - 2 * 0.25)
    V_RenderView();
    // This gives 10 + 200 * 0.7071, about 151.4.
    EXPECT_NEAR(Find(0)->origin[2], 10 + 200 * std::sqrt(0.5f), 1e-3f);
    cl.time = 1400;
    V_RenderView();
    EXPECT_TRUE(Find(0)) << "drawn until its end time";
    // The end time 1400 itself is still drawn. One millisecond later V_RenderView finds the
    // missile expired, leaves it out and frees its slot.
    cl.time = 1401;
    V_RenderView();
    EXPECT_FALSE(Find(0));
    EXPECT_EQ(tents.missiles[0].active, 0);
}

TEST_F(TentTest, MissileWithoutFlightTimeNeverStartsAndTheSixtyFifthTakesSlotZero) {
    // A flight time of 0 or less takes no slot at all. The position depends on elapsed time over
    // flight time, which such a missile could not give.
    Parse([](sizebuf_t *m) {
        Missile(m, 5, 100, 0, 0);
        Missile(m, 5, 100, -20, 0);
    });
    V_RenderView();
    EXPECT_EQ(view_state.num_entities, 0u);
    for (const tent_missile_t &m : tents.missiles)
        EXPECT_FALSE(m.active);
    // Fills the 64 slots and uses the speed as a label, so slot 1 holds speed 1. The next missile
    // finds no free slot and takes slot 0, told apart by model 6 and speed 999.
    for (int i = 0; i < 64; ++i)
        Parse([i](sizebuf_t *m) { Missile(m, 5, i, 1000, 0); });
    Parse([](sizebuf_t *m) { Missile(m, 6, 999, 1000, 0); });
    EXPECT_EQ(tents.missiles[0].model, 6);
    EXPECT_EQ(tents.missiles[0].speed, 999);
    EXPECT_EQ(tents.missiles[1].speed, 1);
    V_RenderView();
    // Still 64: the extra missile replaced one and was not added to the table.
    EXPECT_EQ(view_state.num_entities, 64u);
    for (uint32_t i = 0; i < view_state.num_entities; ++i)
        for (float v : view_state.entities[i].origin)
            EXPECT_TRUE(std::isfinite(v));
}

void Indicator(sizebuf_t *m, int32_t entity, uint32_t colour) {
    MSG_WriteByte(m, svc_temp_entity);
    MSG_WriteByte(m, TE_INDICATOR);
    MSG_WriteLong(m, entity);
    MSG_WriteLong(m, static_cast<int32_t>(colour));
}

TEST_F(TentTest, IndicatorBlinksForElevenHundredMilliseconds) {
    Spawn(9);
    Parse([](sizebuf_t *m) { Indicator(m, 9, 0xFF0000FF); });
    // The tint goes by 300 ms phases, on in the even ones: 899 / 300 is 2 and tinted, 900 / 300 is
    // 3 and not. From 1100 ms on it stays off, although 1300 / 300 is 4 and even.
    const struct {
        uint32_t age;
        bool tinted;
    } cases[] = {{0, true},    {299, true},  {300, false}, {599, false}, {600, true},
                 {899, true},  {900, false}, {1099, false}, {1100, false}, {1300, false}};
    for (const auto &c : cases) {
        cl.time = 1000 + c.age;
        V_RenderView();
        const refentity_t *e = Find(9);
        // The entity stays in the scene throughout; the indicator changes nothing but its tint.
        ASSERT_TRUE(e);
        EXPECT_EQ(e->has_tint != 0, c.tinted) << c.age;
        if (c.tinted) {
            EXPECT_EQ(e->tint, 0xFF0000FFu);
        }
    }
    // At 1099 ms the tint is already off by phase, so the slot itself has to be checked to see
    // that the indicator ended.
    EXPECT_EQ(tents.indicators[0].active, 0) << "switched off after 1099 ms";
    // Alpha 0 switches it off at once.
    Parse([](sizebuf_t *m) { Indicator(m, 9, 0xFF00FF00); });
    V_RenderView();
    EXPECT_TRUE(Find(9)->has_tint);
    // The colour bits are not zero here; the alpha byte alone decides that this is a switch-off.
    Parse([](sizebuf_t *m) { Indicator(m, 9, 0x0000FF00); });
    V_RenderView();
    EXPECT_FALSE(Find(9)->has_tint);
}

TEST_F(TentTest, IndicatorSlotsAndLookup) {
    // Out-of-range entities change nothing; 32 indicators fill the table; a new one replaces the oldest.
    Parse([](sizebuf_t *m) {
        // Valid entity numbers run from 1 to 32767. These three sit just below, just above and on
        // the negative side of that range.
        Indicator(m, 0, 0xFFFFFFFF);
        Indicator(m, 32768, 0xFFFFFFFF);
        Indicator(m, -5, 0xFFFFFFFF);
    });
    for (const tent_indicator_t &ind : tents.indicators)
        EXPECT_FALSE(ind.active);
    // Entities 64 apart share a bucket: the lookup probes on.
    for (int i = 0; i < 32; ++i) {
        // The numbers are 1, 65, 129 and so on up to 1985. All leave 1 when divided by 64, so the
        // 32 indicators collide in one bucket.
        Spawn(1 + 64 * i);
        // Start times one millisecond apart make slot 0, which holds entity 1, the oldest.
        cl.time = 1000 + i;
        Parse([i](sizebuf_t *m) { Indicator(m, 1 + 64 * i, 0xFF000000u | static_cast<uint32_t>(i)); });
    }
    Spawn(5000);
    cl.time = 1040;
    Parse([](sizebuf_t *m) { Indicator(m, 5000, 0xFF00FFFF); });
    EXPECT_EQ(tents.indicators[0].entity, 5000) << "the oldest slot";
    // The ages run from 10 to 49 ms, inside the first lit phase, so a missing tint means a failed
    // lookup and not a blink.
    cl.time = 1050;
    V_RenderView();
    EXPECT_EQ(Find(5000)->tint, 0xFF00FFFFu);
    EXPECT_FALSE(Find(1)->has_tint) << "replaced";
    for (int i = 1; i < 32; ++i)
        EXPECT_EQ(Find(1 + 64 * i)->tint, 0xFF000000u | static_cast<uint32_t>(i)) << i;
    // A switch-off reaches the entity's own active slot even with a free slot before it.
    tents.indicators[0].active = 0;
    // Entity 321 sits in slot 5 behind the slot just freed. A search that settled for the first
    // free slot would leave its tint on.
    Parse([](sizebuf_t *m) { Indicator(m, 1 + 64 * 5, 0x00000000); });
    V_RenderView();
    EXPECT_FALSE(Find(1 + 64 * 5)->has_tint);
}

TEST_F(TentTest, TextTagIsDrawnTwiceWithShadowAndFades) {
    cl.time = 1000;
    Parse([](sizebuf_t *m) {
        MSG_WriteByte(m, svc_temp_entity);
        MSG_WriteByte(m, TE_TEXTTAG);
        Pos(m, 0, 0, 0);
        Tag(m, "+25", 0xC0FF8040, 1, 1000, 600, 0, 0);
    });
    ASSERT_TRUE(tents.texttags[0].active);
    // Static because R_DrawText is a plain function pointer and its lambda cannot capture. The
    // vector survives the test, so it is cleared before use.
    static std::vector<reftext_t> drawn;
    drawn.clear();
    re.R_DrawText = [](const void *t) { drawn.push_back(*static_cast<const reftext_t *>(t)); };
    cl.time = 1200;
    V_RenderView();
    ASSERT_EQ(drawn.size(), 2u);
    // The shadow comes first so that the text covers it, and it keeps the tag's alpha of 0xC0.
    EXPECT_EQ(drawn[0].colour, 0xC0000000u) << "a black shadow";
    EXPECT_EQ(drawn[1].colour, 0xC0FF8040u);
    EXPECT_EQ(drawn[0].font, 11u);
    // The shadow lies 3 pixels across and 1 pixel along y from the text. The canvas is 0.6 high,
    // so 0.6 / pixel_height is one pixel.
    EXPECT_NEAR(drawn[0].rect[0] - drawn[1].rect[0], 3 * canvas.rect[2] / canvas.pixel_width, 1e-6f);
    EXPECT_NEAR(drawn[0].rect[1] - drawn[1].rect[1], 0.6f / canvas.pixel_height, 1e-6f);
    drawn.clear();
    cl.time = 1800;  // half way through the fade from 600 to 1000
    V_RenderView();
    ASSERT_EQ(drawn.size(), 2u);
    // The tag is 800 ms old, with 200 of the 400 fading milliseconds left, so the alpha is 0xC0 *
    // 200 / 400 = 0x60.
    EXPECT_EQ(drawn[1].colour >> 24, 0x60u);
    drawn.clear();
    // An age equal to the duration ends the tag and frees its slot, unlike a missile, which is
    // still drawn at its end time.
    cl.time = 2000;
    V_RenderView();
    EXPECT_TRUE(drawn.empty());
    EXPECT_FALSE(tents.texttags[0].active);
}

TEST_F(TentTest, TextTagWithoutDurationOrTextIsNeverShown) {
    // Each of the three fails on one point: no duration, no text, a negative duration. Their
    // payloads are still read, or the next tag in the same message would be misread.
    Parse([](sizebuf_t *m) {
        for (const auto &[text, duration] : {std::pair<const char *, int32_t>{"x", 0}, {"", 500}, {"y", -5}}) {
            MSG_WriteByte(m, svc_temp_entity);
            MSG_WriteByte(m, TE_TEXTTAG);
            Pos(m, 0, 0, 0);
            Tag(m, text, 0xFFFFFFFF, 1, duration, 0, 0, 0);
        }
    });
    for (const tent_texttag_t &t : tents.texttags)
        EXPECT_FALSE(t.active);
    V_RenderView();
    EXPECT_TRUE(prask::Texts(42).empty());
}

TEST_F(TentTest, DriftInPixelsOrInterfaceUnits) {
    static std::vector<reftext_t> drawn;
    drawn.clear();
    re.R_DrawText = [](const void *t) { drawn.push_back(*static_cast<const reftext_t *>(t)); };
    Parse([](sizebuf_t *m) {
        MSG_WriteByte(m, svc_temp_entity);
        MSG_WriteByte(m, TE_TEXTTAG);
        Pos(m, 0, 0, 0);
        // The fade starts at 5000 ms, the full duration, so alpha plays no part here.
        Tag(m, "px", 0xFFFFFFFF, 1, 5000, 5000, 64, 48);  // pixels per second
    });
    V_RenderView();
    // Index 1 is the text itself; index 0 is its shadow.
    const float x0 = drawn[1].rect[0], y0 = drawn[1].rect[1];
    drawn.clear();
    cl.time += 500;
    V_RenderView();
    ASSERT_EQ(drawn.size(), 2u);
    // Half a second at 64 and 48 pixels a second is 32 and 24 pixels, scaled to canvas units. A
    // positive vertical speed lowers y, hence the minus sign below.
    EXPECT_NEAR(drawn[1].rect[0] - x0, 32 * canvas.rect[2] / canvas.pixel_width, 1e-5f);
    EXPECT_NEAR(drawn[1].rect[1] - y0, -24 * 0.6f / canvas.pixel_height, 1e-5f);
}

TEST_F(TentTest, KeyedTagKeysAndOps) {
    Parse([](sizebuf_t *m) { Keyed(m, 4, 100, 1); });
    const tent_texttag_t *tag = Active(4);
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->start, 1000u);
    EXPECT_TRUE(tag->ui_units);
    cl.time = 1300;
    // A server may send the same tag again without restarting its life or its fade; a different
    // key for the same id is what starts it over.
    Parse([](sizebuf_t *m) { Keyed(m, 4, 100, 1); });
    EXPECT_EQ(Active(4)->start, 1000u) << "the same key keeps its start";
    Parse([](sizebuf_t *m) { Keyed(m, 4, 101, 1); });
    EXPECT_EQ(Active(4)->start, 1300u) << "a new key starts over";
    // The tag now has key 101, so a removal that names the old key 100 must not touch its
    // successor.
    Parse([](sizebuf_t *m) { Keyed(m, 4, 100, 0); });
    EXPECT_TRUE(Active(4)) << "op 0 with another key";
    Parse([](sizebuf_t *m) { Keyed(m, 4, 101, 7); });
    EXPECT_TRUE(Active(4)) << "other ops do nothing";
    Parse([](sizebuf_t *m) { Keyed(m, 4, 101, 0); });
    EXPECT_FALSE(Active(4));
    // A negative id changes nothing, yet its payload is read past.
    const std::string err = Err([] {
        Parse([](sizebuf_t *m) {
            // The tag is refused because of its id, yet the whole op 1 payload has to be consumed
            // for the 27 behind it to be read as a command.
            Keyed(m, -1, 5, 1);
            MSG_WriteByte(m, 27);
        });
    });
    for (const tent_texttag_t &t : tents.texttags)
        EXPECT_FALSE(t.active && t.key == 5);
    EXPECT_NE(err.find("Unknown message 27"), std::string::npos) << err;
}

TEST_F(TentTest, KeyedTagVisibilityAndFollow) {
    static int drawn;
    drawn = 0;
    re.R_DrawText = [](const void *) { ++drawn; };
    // The visible mask has one bit per player, so 1 << 3 shows the tag to player 3 alone. The
    // follow value -7 is stored as 0xFFFFFFFF, which stands for no entity.
    Parse([](sizebuf_t *m) { Keyed(m, 1, 1, 1, 1u << 3, -7); });
    EXPECT_EQ(Active(1)->follow, 0xFFFFFFFFu) << "a negative follow entity is none";
    cl.frame.ps.number = 2;
    V_RenderView();
    EXPECT_EQ(drawn, 0) << "visible only to player 3";
    cl.frame.ps.number = 3;
    V_RenderView();
    // Two draws for one tag, the shadow and the text.
    EXPECT_EQ(drawn, 2);
    // A 32-bit mask has no bit for player 40, so the tag stays hidden and the count stays at 2.
    cl.frame.ps.number = 40;
    V_RenderView();
    EXPECT_EQ(drawn, 2) << "players from 32 see no keyed tag";

    entity_state_t &unit = Spawn(12);
    unit.origin[0] = 300;
    Settle(12);
    // Back to player 3, who can see the first tag as well as the two added here with all bits set.
    cl.frame.ps.number = 3;
    Parse([](sizebuf_t *m) { Keyed(m, 2, 1, 1, 0xFFFFFFFF, 12); });
    Parse([](sizebuf_t *m) { Keyed(m, 3, 1, 1, 0xFFFFFFFF, 40000); });
    static std::vector<reftext_t> texts;
    texts.clear();
    re.R_DrawText = [](const void *t) { texts.push_back(*static_cast<const reftext_t *>(t)); };
    V_RenderView();
    // Three tags with two draws each, in slot order: the texts themselves are at 1, 3 and 5, so 3
    // belongs to the followed unit and 5 to the tag whose entity number is out of range.
    ASSERT_EQ(texts.size(), 6u);
    // The followed point takes its x and y from the unit, not from the position sent, which was
    // (10, 20, 0).
    const float followed[3] = {300, 0, 50}, fixed[3] = {10, 20, 0};
    float a[2], b[2];
    ASSERT_TRUE(SCR_ProjectWorldPoint(followed, a));
    ASSERT_TRUE(SCR_ProjectWorldPoint(fixed, b));
    EXPECT_NEAR(texts[3].rect[0], a[0], 1e-5f);
    EXPECT_NEAR(texts[5].rect[0], b[0], 1e-5f) << "an entity past 32767 is not followed";
}

TEST_F(TentTest, ClearStateForgetsEverything) {
    cl.order_marker = 0;
    // Puts one entry into each of the four tables, so a table left out of the reset shows up
    // below.
    Parse([](sizebuf_t *m) {
        Missile(m, 5, 100, 1000, 0);
        Indicator(m, 3, 0xFFFFFFFF);
        Keyed(m, 1, 1, 1);
        MSG_WriteByte(m, svc_temp_entity);
        MSG_WriteByte(m, TE_CONFIRM_GREEN);
        Pos(m, 1, 2, 3);
    });
    CL_ClearState();
    EXPECT_EQ(cl_confcounter, 0u);
    EXPECT_FALSE(tents.missiles[0].active);
    EXPECT_FALSE(tents.indicators[0].active);
    EXPECT_FALSE(tents.texttags[0].active);
    // The colour has to be cleared along with the counter: the slots must look never written, or
    // old confirmations could be drawn again once the clock restarts.
    EXPECT_EQ(cl_confs[0].color, 0u);
}

}  // namespace
