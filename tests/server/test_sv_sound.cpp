// Sounds, minimap pings and the loading progress: checks, flag bytes on the wire and who
// receives them.
#include "sv_fixture.h"

#include <cmath>
#include <limits>

namespace svtest {
namespace {

using Bytes = std::vector<uint8_t>;

// Checks sound, ping and loading progress calls byte by byte. SetUp starts a map and adds two
// spawned remote clients with edicts of their own. A sound normally lands in the message buffer of
// each recipient, where Message reads it, while calls that transmit at once show up in Sent. Since
// buffers keep growing until they are cleared or transmitted, a test clears them between cases.
// Refused calls are recognised by their printed line and by buffers that stay empty.
class SvSound : public ServerTest {
protected:
    client_t *owner = nullptr, *other = nullptr;
    edict_t *owner_edict = nullptr;

    void SetUp() override {
        ServerTest::SetUp();
        SV_Map(kTestMap);
        ASSERT_EQ(sv.state, ss_game);
        owner = AddRemote(0, IPv4(2, 4000), cs_spawned);
        other = AddRemote(1, IPv4(3, 4001), cs_spawned);
        owner->edict = owner_edict = ge->ClientConnect(0);
        other->edict = ge->ClientConnect(1);
        // Without this, configstrings still waiting to go out could be mixed into the messages,
        // and the exact byte comparisons would fail.
        for (int i = 0; i < MAX_CONFIGSTRINGS; ++i)
            sv.cs_sent[i] = 1;  // nothing pending: messages hold only what a test writes
    }
    // Returns a copy, so the bytes stay valid after the buffer is cleared or transmitted.
    static Bytes Message(const client_t *cl) {
        return Bytes(cl->netchan.message.data, cl->netchan.message.data + cl->netchan.message.cursize);
    }
    // Encodes the position with the same writer the server uses, so the expected bytes follow the
    // position format if it changes.
    static Bytes Pos(const float p[3]) {
        uint8_t buf[16];
        sizebuf_t m;
        SZ_Init(&m, buf, sizeof(buf));
        MSG_WritePos(&m, p);
        return Bytes(buf, buf + m.cursize);
    }
};

TEST_F(SvSound, FlagBytesAndRecipients) {
    const float at[3] = {10, 20, 30};
    edict_t *thing = SV_EdictNum(7);

    // At an edict with a position, default values, no policy: entity and position only.
    SV_StartSound(at, thing, 2, 5, 1, 1, 0);
    // The flag byte 0x0C has two bits set, one for the entity and one for the position. Sound 5
    // and entity 7 follow as two bytes each, low byte first, then the channel 2, and the position
    // closes the message.
    Bytes expect = {svc_sound, 0x0C, 5, 0, 7, 0, 2};
    const Bytes pos = Pos(at);
    expect.insert(expect.end(), pos.begin(), pos.end());
    EXPECT_EQ(Message(owner), expect);
    EXPECT_EQ(Message(other), expect) << "every spawned client";
    EXPECT_EQ(sv.multicast.cursize, 0u);

    // Owner only, no position: the owner alone, with neither entity nor position.
    SZ_Clear(&owner->netchan.message);
    SZ_Clear(&other->netchan.message);
    // Volume 0.5 becomes 127 because 127.5 is cut down, and offset 0.1 becomes 100. The flag byte
    // 0x13 has three bits set, one for each value that differs from its default.
    SV_StartSound(nullptr, owner_edict, 0x20, 5, 0.5f, 4, 0.1f);
    EXPECT_EQ(Message(owner), (Bytes{svc_sound, 0x13, 5, 0, 127, 255, 100})) << "attenuation 4 is sent as 255";
    EXPECT_TRUE(Message(other).empty());

    // Request flags go out without a policy and give way to one.
    SZ_Clear(&owner->netchan.message);
    // The low byte of the request is zero and the 16 bits above it are the flags: 0xABCD is sent
    // as CD then AB, announced by 0x20.
    SV_StartSound(nullptr, nullptr, 0xABCD00, 5, 1, 1, 0);
    EXPECT_EQ(Message(owner), (Bytes{svc_sound, 0x20, 5, 0, 0xCD, 0xAB}));
    SZ_Clear(&owner->netchan.message);
    // With a policy the flag byte is 0x40 and the request flags are gone. Priority -2 travels as
    // fe ff ff ff, the cooldown of 300 (0x12c) as 2c 01 00 00, and max_same is the last byte.
    // Fields left at zero are still written, so the block keeps its length.
    sound_policy_t policy{};
    policy.priority = -2;
    policy.cooldown_ms = 300;
    policy.max_same = 4;
    SV_StartSoundPolicy(nullptr, nullptr, 0xABCD00, 5, 1, 1, 0, &policy);
    EXPECT_EQ(Message(owner), (Bytes{svc_sound, 0x40, 5, 0, 0xfe, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     0x2c, 0x01, 0, 0, 0, 4}));

    // Transmit at once.
    Sent().clear();
    // Both clients get a packet straight away. The owner's buffer still held the policy sound from
    // above, so its size of zero shows that this was sent along and not left waiting.
    SV_StartSound(nullptr, nullptr, 0x10, 5, 1, 1, 0);
    EXPECT_EQ(Sent().size(), 2u);
    EXPECT_EQ(owner->netchan.message.cursize, 0u);
}

TEST_F(SvSound, InvalidSoundsAreRefused) {
    // NaN compares false with everything, so a plain "below minimum or above maximum" test would
    // let it through. That is why it has rows of its own beside infinity and the finite values out
    // of range.
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    const struct {
        int sound;
        float volume, attenuation, offset;
        const char *line;
    } cases[] = {
        {1, 1.5f, 1, 0, "SV_StartSound: invalid sound=1 volume=1.500 attenuation=1.000 offset=0.000\n"},
        {1, nan, 1, 0, "SV_StartSound: invalid sound=1 volume=nan attenuation=1.000 offset=0.000\n"},
        {1, 1, inf, 0, "SV_StartSound: invalid sound=1 volume=1.000 attenuation=inf offset=0.000\n"},
        {1, 1, 1, nan, "SV_StartSound: invalid sound=1 volume=1.000 attenuation=1.000 offset=nan\n"},
        {1, 1, 1, 0.3f, "SV_StartSound: invalid sound=1 volume=1.000 attenuation=1.000 offset=0.300\n"},
        {0, 1, 1, 0, "SV_StartSound: invalid sound=0 volume=1.000 attenuation=1.000 offset=0.000\n"},
        {1024, 1, 1, 0, "SV_StartSound: invalid sound=1024 volume=1.000 attenuation=1.000 offset=0.000\n"},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        SV_StartSound(nullptr, nullptr, 0, c.sound, c.volume, c.attenuation, c.offset);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        // Nothing is cleared between rows, so one refused sound that got written would fail this
        // row and the ones after it.
        EXPECT_TRUE(Message(owner).empty());
    }
    testing::internal::CaptureStderr();
    SV_StartSound(nullptr, SV_EdictNum(40), 0x20, 3, 1, 1, 0);  // owned by player 0, who has an edict
    SV_EdictNum(41)->s.player = 9;
    SV_StartSound(nullptr, SV_EdictNum(41), 0x20, 3, 1, 1, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "SV_StartSound: recipient unavailable for player=9 sound=3\n");
    // Type, flags and a two-byte sound number make 4 bytes. The second sound, for a player without
    // a client, added nothing.
    EXPECT_EQ(Message(owner).size(), 4u) << "the owning player's client took the first";
}

TEST_F(SvSound, MinimapPings) {
    const float at[2] = {1.5f, -2};
    Sent().clear();
    // The ping goes to the client of the given edict's player, so one packet is expected although
    // two clients are connected.
    SV_MinimapPing(owner_edict, at, 3, 0xff00ff00u, 7);
    ASSERT_EQ(Sent().size(), 1u) << "transmitted at once";
    // After the type come 1.5, -2 and the duration 3 as floats, low byte first: 1.5 is 0x3fc00000
    // and so 00 00 c0 3f. The colour follows in the same byte order and the flags take one byte.
    // The comparison skips the 8 bytes that precede the message in the packet.
    const Bytes expect = {svc_minimap_ping, 0, 0, 0xc0, 0x3f, 0, 0, 0, 0xc0, 0, 0, 0x40, 0x40, 0, 0xff, 0, 0xff, 7};
    EXPECT_EQ(Bytes(Sent()[0].bytes.begin() + 8, Sent()[0].bytes.end()), expect);

    const float nan = std::nanf("");
    const float bad_x[2] = {nan, 0};
    const struct {
        const float *position;
        float duration;
        uint32_t flags;
        const char *line;
    } cases[] = {
        {at, 0, 0, "SV_MinimapPing: invalid duration=0.000 flags=0x0\n"},
        {at, 4294968, 0, "SV_MinimapPing: invalid duration=4294968.000 flags=0x0\n"},
        {at, nan, 0, "SV_MinimapPing: invalid duration=nan flags=0x0\n"},
        {bad_x, 1, 0, "SV_MinimapPing: invalid duration=1.000 flags=0x0\n"},
        {nullptr, 1, 0, "SV_MinimapPing: invalid duration=1.000 flags=0x0\n"},
        {at, 1, 256, "SV_MinimapPing: invalid duration=1.000 flags=0x100\n"},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        SV_MinimapPing(owner_edict, c.position, c.duration, 0, c.flags);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    }
    SV_EdictNum(50)->s.player = 12;
    testing::internal::CaptureStderr();
    SV_MinimapPing(SV_EdictNum(50), at, 1, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "SV_MinimapPing: no recipient for player=12\n");
    // Still the one packet from the top of the test, so no refused ping was transmitted.
    EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(SvSound, LoadingProgressStopsAfterThePairThatPasses223) {
    // A spawned client is reported as 100 whatever its own percentage is, while a connected one
    // reports its loading_percent.
    owner->state = cs_spawned;
    owner->player = 3;
    other->state = cs_connected;
    other->player = MAX_CLIENTS;  // none: reported as player 0
    other->loading_percent = 40;
    SV_PublishLoadingProgress();
    EXPECT_STREQ(sv.configstrings[CS_LOADING_PROGRESS], "3:100 0:40");
    EXPECT_EQ(sv.cs_sent[CS_LOADING_PROGRESS], 0) << "goes out as a pending change";

    for (int i = 0; i < MAX_CLIENTS; ++i) {
        client_t *cl = AddRemote(i, IPv4(static_cast<uint8_t>(10 + i), 5000), cs_connected);
        cl->player = i;
        // Ten-digit numbers fill the text quickly. Players 0 to 15 take 213 characters with their
        // separators, which is below 223, so player 16 is still added and brings it to 227. Only
        // then does the list stop.
        cl->loading_percent = 2000000000 + i;
    }
    SV_PublishLoadingProgress();
    const std::string text = sv.configstrings[CS_LOADING_PROGRESS];
    EXPECT_GT(text.size(), 223u);
    const size_t last = text.rfind(' ');
    ASSERT_NE(last, std::string::npos);
    EXPECT_LE(last, 223u) << "the text before the last pair had not passed the cap";
    EXPECT_EQ(text.substr(last + 1), "16:2000000016");

    sv.all_loaded = 1;
    // Would change player 0's entry if the text were built again, so an equal text proves that
    // nothing was published.
    owner->loading_percent = 7;
    SV_PublishLoadingProgress();
    EXPECT_EQ(std::string(sv.configstrings[CS_LOADING_PROGRESS]), text) << "nothing once everyone has loaded";
}

}  // namespace
}  // namespace svtest
