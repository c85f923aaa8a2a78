// Functions handed to the game module: written values byte for byte, media pools, and the
// configstring table's limits.
#include "sv_fixture.h"

#include "common/msg_delta.h"

#include <cmath>

namespace svtest {
namespace {

using Bytes = std::vector<uint8_t>;

class SvMedia : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        SV_Map(kTestMap);
        ASSERT_EQ(sv.state, ss_game);
        // The map start may have written to this buffer, and the tests compare its content
        // exactly.
        SZ_Clear(&sv.multicast);
    }
    static Bytes Multicast() { return Bytes(sv.multicast.data, sv.multicast.data + sv.multicast.cursize); }
    // Clears first, so the result is what this one write added. It is a copy, which a later write
    // does not change.
    static Bytes Written(int kind, const void *value) {
        SZ_Clear(&sv.multicast);
        PF_Write(kind, value);
        return Multicast();
    }
};

TEST_F(SvMedia, WriteKindsByteForByte) {
    const int32_t i = 0x12345678;
    const float f = 1.5f;  // 0x3fc00000
    // Kind 7 packs an angle into one byte with 256 steps to a full turn: a quarter turn is 256 / 4
    // = 64, and minus a quarter turn is -64, stored as 192.
    const float half_pi = static_cast<float>(M_PI / 2), minus_half_pi = -half_pi;
    // A block carries its own length, so "raw" goes out as three bytes without a terminator and
    // length 0 adds nothing.
    const write_block_t block{"raw", 3}, empty_block{"raw", 0};
    // Integers go out low byte first: 0x12345678 gives 78, then 78 56, then 78 56 34 12 for the
    // one, two and four byte kinds. Kind 12 is past the last known kind and must write nothing.
    const struct {
        int kind;
        const void *value;
        Bytes bytes;
    } cases[] = {
        {0, &i, {0x78}},
        {1, &i, {0x78, 0x56}},
        {2, &i, {0x78, 0x56, 0x34, 0x12}},
        {3, &f, {0x00, 0x00, 0xc0, 0x3f}},
        {4, "ab", {'a', 'b', 0}},
        {7, &half_pi, {64}},
        {7, &minus_half_pi, {static_cast<uint8_t>(-64)}},
        {11, &block, {'r', 'a', 'w'}},
        {11, &empty_block, {}},
        {12, &i, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Written(c.kind, c.value), c.bytes) << "kind " << c.kind;

    // A null pointer writes nothing, except the empty string for kind 4.
    for (int kind = 0; kind <= 11; ++kind)
        EXPECT_EQ(Written(kind, nullptr), kind == 4 ? Bytes{0} : Bytes{}) << "kind " << kind;
}

TEST_F(SvMedia, WriteFramesAndEntities) {
    // An interface frame is a forced delta from a base whose tex.coord is 0xFF00FF00, then the
    // payload's size byte and its bytes; the call answers how many bytes it added.
    const uint8_t payload[3] = {7, 8, 9};
    uiFrame_t frame{};
    frame.number = 5;
    frame.tex.coord = 0xFF00FF00u;
    frame.payload = payload;
    frame.payloadSize = 3;
    SZ_Clear(&sv.multicast);
    // A byte already in the buffer shows that PF_Write appends and that its answer leaves out what
    // was there: 11 bytes in the buffer, 10 reported.
    MSG_WriteByte(&sv.multicast, 99);
    EXPECT_EQ(PF_Write(9, &frame), 10);
    // After the 99 come four bytes of field mask, all zero as nothing differs from the base, two
    // bytes of frame number, the payload size 3 and the payload.
    EXPECT_EQ(Multicast(), (Bytes{99, 0, 0, 0, 0, 5, 0, 3, 7, 8, 9}));

    frame.tex.coord = 0;
    frame.payload = nullptr;
    SZ_Clear(&sv.multicast);
    PF_Write(9, &frame);
    // Only tex.coord (field 11) differs from the base; no payload.
    EXPECT_EQ(Multicast(), (Bytes{0, 8, 0, 0, 5, 0, 0, 0, 0, 0, 0}));

    entity_state_t s{};
    s.number = 9;
    s.model = 3;
    sizebuf_t expect;
    uint8_t buf[256];
    SZ_Init(&expect, buf, sizeof(buf));
    const entity_state_t zero{};
    // The expected bytes come from the delta writer itself, forced and against an all-zero state,
    // so this checks which base PF_Write uses and not the entity layout.
    MSG_WriteDeltaEntity(&expect, &zero, &s, true);
    EXPECT_EQ(Written(8, &s), Bytes(buf, buf + expect.cursize));
}

TEST_F(SvMedia, PoolsNameAndNumberTheirEntries) {
    const int a = SV_ModelIndex("a");
    EXPECT_STREQ(sv.configstrings[CS_MODELS + a], "a.mdx");
    EXPECT_EQ(SV_ModelIndex("a"), a) << "the same model, the same index";
    // A model extension is replaced by .mdx and a missing one is added, but another extension such
    // as .tga stays. A dot in a directory name is no extension.
    EXPECT_STREQ(sv.configstrings[CS_MODELS + SV_ModelIndex("b.MDL")], "b.mdx");
    EXPECT_STREQ(sv.configstrings[CS_MODELS + SV_ModelIndex("x.y\\c")], "x.y\\c.mdx") << "only the last part counts";
    EXPECT_STREQ(sv.configstrings[CS_MODELS + SV_ModelIndex("d/e.tga")], "d/e.tga");
    EXPECT_EQ(SV_ModelIndex(""), 0);
    EXPECT_EQ(SV_ModelIndex(nullptr), 0);

    const int plain = SV_SoundIndex("s.wav");
    // The entry is found by name and alias together, while the configstring holds only the name;
    // the alias is kept beside it under the same index.
    const int aliased = SV_SoundIndexAlias("s.wav", "hit");
    EXPECT_NE(plain, aliased) << "an alias makes another entry";
    EXPECT_EQ(SV_SoundIndexAlias("s.wav", "hit"), aliased);
    EXPECT_STREQ(sv.configstrings[CS_SOUNDS + aliased], "s.wav");
    EXPECT_STREQ(sv.sound_aliases[aliased], "hit");
    testing::internal::CaptureStderr();
    // An alias of 256 characters is refused with index 0, the same answer as for no name.
    EXPECT_EQ(SV_SoundIndexAlias("s.wav", std::string(256, 'q').c_str()), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("SV_SoundIndexAlias: alias too long: "), std::string::npos);

    // The size is part of the stored name, so one font in two sizes takes two entries.
    const int f16 = SV_FontIndex("f", 16), f12 = SV_FontIndex("f", 12);
    EXPECT_NE(f16, f12);
    EXPECT_STREQ(sv.configstrings[CS_FONTS + f16], "f,16");
    EXPECT_STREQ(sv.configstrings[CS_FONTS + f12], "f,12");

    // One record is reused, and fields not set again keep their values. Registering must reach the
    // same pools as the direct calls, so it returns the indices found above.
    media_record_t record{};
    record.kind = MEDIA_FONT;
    record.name = "f";
    record.size = 16;
    EXPECT_EQ(PF_RegisterMedia(&record), f16);
    record.kind = MEDIA_SOUND;
    record.alias = "hit";
    record.name = "s.wav";
    EXPECT_EQ(PF_RegisterMedia(&record), aliased);
    record.name = "";
    EXPECT_EQ(PF_RegisterMedia(&record), 0);
    // A kind outside the known ones answers 0.
    record.kind = 4;
    EXPECT_EQ(PF_RegisterMedia(&record), 0);
}

TEST_F(SvMedia, FullModelPoolAnswersZero) {
    // Index 0 means no model, so numbering starts at 1 and a pool of 512 holds 511 names.
    for (int i = 1; i <= 511 - 1; ++i)  // "a" of no test yet: the pool is empty
        ASSERT_EQ(SV_ModelIndex(("m" + std::to_string(i)).c_str()), i);
    ASSERT_EQ(SV_ModelIndex("m511"), 511);
    testing::internal::CaptureStderr();
    EXPECT_EQ(SV_ModelIndex("m512"), 0);
    EXPECT_EQ(SV_ModelIndex("m511"), 511) << "a known name still answers";
    // Compared as a whole, so the lookup of the known name must also have printed nothing.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "SV_FindIndex: pool full start=32 max=512 name=m512.mdx\n");
}

TEST_F(SvMedia, ConfigstringLimits) {
    const std::string long_text(300, 'z');
    // Text is cut to 255 characters, which leaves room for the terminator in a 256 byte slot.
    PF_Configstring(CS_GENERAL, long_text.c_str());
    EXPECT_EQ(std::string(sv.configstrings[CS_GENERAL]), long_text.substr(0, 255));
    sizebuf_t msg;
    uint8_t buf[512];
    SZ_Init(&msg, buf, sizeof(buf));
    SV_AppendConfigString(&msg, CS_GENERAL);
    Bytes expect = {svc_configstring, static_cast<uint8_t>(CS_GENERAL & 0xff), static_cast<uint8_t>(CS_GENERAL >> 8)};
    expect.insert(expect.end(), 255, 'z');
    expect.push_back(0);
    EXPECT_EQ(Bytes(buf, buf + msg.cursize), expect);
    // One command byte, two index bytes, 255 characters and a zero make 259. The binary slot comes
    // to the same size as 3 + 256, with no terminator added.
    EXPECT_EQ(SV_ConfigStringWireSize(CS_GENERAL), 259u);
    EXPECT_EQ(SV_ConfigStringWireSize(CS_BINARY), 259u);

    // 4211 is the last valid index. Reading outside the table quietly gives an empty string, while
    // writing there is reported.
    PF_Configstring(4211, "last");
    EXPECT_STREQ(PF_GetConfigstring(4211), "last");
    EXPECT_STREQ(PF_GetConfigstring(4212), "");
    EXPECT_STREQ(PF_GetConfigstring(-1), "");
    testing::internal::CaptureStderr();
    PF_Configstring(4212, "x");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "configstring: bad index 4212\n");
    PF_Configstring(CS_GENERAL, nullptr);
    EXPECT_STREQ(sv.configstrings[CS_GENERAL], "");

    // The binary slot goes out as its 256 raw bytes.
    const uint8_t raw[4] = {0, 1, 0, 2};
    // The length is passed because the data holds zero bytes, at which a string copy would stop.
    PF_Confignstring(CS_BINARY, reinterpret_cast<const char *>(raw), 4);
    SZ_Clear(&msg);
    SV_AppendConfigString(&msg, CS_BINARY);
    ASSERT_EQ(msg.cursize, 259u);
    EXPECT_EQ(Bytes(buf + 3, buf + 7), Bytes(raw, raw + 4));
}

TEST_F(SvMedia, ErrorsAndUnicastWithoutRecipient) {
    testing::internal::CaptureStderr();
    // The call logs and returns, so the test simply goes on.
    PF_error("boom %d", 7);
    AddRemote(0, IPv4(2, 4000), cs_spawned);
    Sent().clear();
    // Six characters and the terminator make the payload=7 in the report. Edict 5 belongs to no
    // client, and the buffer is emptied all the same, so the bytes cannot end up in the next
    // message.
    PF_Write(4, "nobody");
    PF_Unicast(SV_EdictNum(5));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Game Error: boom 7\nPF_Unicast: recipient unavailable payload=7\n");
    EXPECT_EQ(sv.multicast.cursize, 0u);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(svs.clients[0].netchan.message.cursize, 0u);
}

TEST_F(SvMedia, UnicastReachesTheSpawnedClientAndReportsLayouts) {
    client_t *cl = AddRemote(0, IPv4(2, 4000), cs_spawned);
    // PF_Unicast finds its client by edict, so the two must be tied together first.
    cl->edict = ge->ClientConnect(0);
    Cvar_Set("sv_debug_layout", "1");
    ASSERT_TRUE(ge->LoadPresentation(kTestMap));
    // Read before the unicast, because sending empties the buffer.
    const uint32_t size = sv.multicast.cursize;
    Sent().clear();
    testing::internal::CaptureStderr();
    PF_Unicast(cl->edict);
    const std::string err = testing::internal::GetCapturedStderr();
    Cvar_Set("sv_debug_layout", "0");
    EXPECT_EQ(err, "SV layout: layer=12 bytes=" + std::to_string(size) + " frames=1 textured=0 stats=0\n");
    ASSERT_EQ(Sent().size(), 1u) << "transmitted at once";
    const std::string &packet = Sent()[0].bytes;
    // The first 8 bytes are the channel header. The layout takes the last bytes of the packet, so
    // counting back by its size lands on its command byte.
    ASSERT_GE(packet.size(), 8 + size);
    EXPECT_EQ(packet[packet.size() - size], char(svc_layout)) << "after the pending configstrings";
}

}  // namespace
}  // namespace svtest
