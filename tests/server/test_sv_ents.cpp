// Client frames in process: ranking and the 2048 best, player edicts out of view, delta bases
// (acknowledged on IPv4, immediate on the loopback, across the ring index's 2^32), forced entries,
// an oversized game block and the rate limit.
#include "sv_fixture.h"

#include "common/msg_delta.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

namespace svtest {
namespace {

// One frame as it left in a packet.
struct wire_frame_t {
    // Becomes true only when each part parsed and the reader stopped exactly at the message's end.
    // An early return leaves it false with whatever was read so far.
    bool ok = false;
    uint32_t framenum = 0;
    // Number of the frame this one is a delta from, or -1 when it was written without a base.
    int32_t delta = 0;
    std::vector<int> written;  // entity numbers with a record, in wire order
    std::vector<int> removed;
};

// Copies four bytes in host order, so the offset need not be aligned. The caller must have at
// least at + 4 bytes.
uint32_t Word(const std::string &b, size_t at) {
    uint32_t v = 0;
    memcpy(&v, b.data() + at, 4);
    return v;
}

// The messages of the packets sent to an address, IPv4 fragments joined, channel headers cut.
std::vector<std::string> Messages(const std::vector<packet_t> &packets) {
    std::vector<std::string> out;
    std::string joined;
    for (const packet_t &p : packets) {
        // Packets to other address types, such as the loopback, are kept whole because they have
        // no channel header to cut.
        if (p.to.type != NA_IP) {
            out.push_back(p.bytes);
            continue;
        }
        // Bit 30 of the first word marks a fragment. Without it the packet is a complete message
        // behind an 8-byte header.
        if (!(Word(p.bytes, 0) & (1u << 30))) {
            out.push_back(p.bytes.substr(8));
            continue;
        }
        // A fragment has a 16-byte header, with its offset at 8 and the length of the joined
        // message at 12. Fragments must arrive in order, since they are appended without looking
        // at gaps. With a total of 2000 and a first payload of 1200, the message waits; the
        // second, at offset 1200 with 800 bytes, reaches 2000 and completes it.
        const uint32_t offset = Word(p.bytes, 8), total = Word(p.bytes, 12);
        if (offset == 0)
            joined.clear();
        joined += p.bytes.substr(16);
        if (offset + (p.bytes.size() - 16) >= total)
            out.push_back(joined);
    }
    return out;
}

// Reads the frame that begins a message.
wire_frame_t ReadFrame(std::string bytes) {
    wire_frame_t f;
    sizebuf_t msg;
    SZ_Init(&msg, bytes.data(), static_cast<uint32_t>(bytes.size()));
    // The buffer is set up with its capacity; cursize must be set as well, so that the string's
    // bytes count as content to read.
    msg.cursize = static_cast<uint32_t>(bytes.size());
    int kind = MSG_ReadByte(&msg);
    for (; kind == svc_configstring; kind = MSG_ReadByte(&msg)) {  // pending changes go first
        MSG_ReadShort(&msg);
        MSG_ReadStringRef(&msg);
    }
    if (kind != svc_frame)
        return f;
    f.framenum = static_cast<uint32_t>(MSG_ReadLong(&msg));
    MSG_ReadLong(&msg);
    f.delta = MSG_ReadLong(&msg);
    if (MSG_ReadShort(&msg) != 0)  // the stand-in's empty game block
        return f;
    if (MSG_ReadByte(&msg) != svc_playerinfo)
        return f;
    uint32_t mask = 0;
    player_state_t ps;
    const int number = MSG_ReadPlayerBits(&msg, &mask);
    // Decoded just to move the read position past the record; the player state itself is not
    // looked at.
    MSG_ReadDeltaPlayerState(&msg, &ps, number, mask);
    if (MSG_ReadByte(&msg) != svc_packetentities)
        return f;
    for (;;) {
        // The loop's normal way out is the zero record below, so a message cut short has to leave
        // here, with ok still false.
        if (msg.cursize - msg.readcount < 6)
            return f;
        const int n = MSG_ReadEntityBits(&msg, &mask);
        // Both must be zero. A forced entry with no changed fields can have an empty mask, but its
        // number is not 0, so it still counts as written.
        if (mask == 0 && n == 0)
            break;
        // The top bit alone means the entity is gone. No fields follow, so nothing more is read
        // for it.
        if (mask == 0x80000000u) {
            f.removed.push_back(n);
            continue;
        }
        entity_state_t s{};
        MSG_ReadDeltaEntity(&msg, &s, n, mask);
        f.written.push_back(n);
    }
    // Bytes left over after the last record also make the frame not ok.
    f.ok = msg.readcount == msg.cursize;
    return f;
}

class SvEnts : public ServerTest {
protected:
    // Console variables outlive a test, so the ones these tests set are emptied both before and
    // after each of them.
    static void ClearKnobs() {
        for (const char *name : {"stub_entities", "stub_spacing", "stub_moving", "stub_datagram", "sv_rate"})
            Cvar_Set(name, "");
    }
    void SetUp() override {
        ServerTest::SetUp();
        ClearKnobs();
    }
    void TearDown() override {
        ServerTest::TearDown();
        ClearKnobs();  // later suites start the stand-in without entities
    }
    // A spawned client of player 0 with its edict.
    static client_t *Player(const netadr_t &address) {
        client_t *cl = AddRemote(0, address, cs_spawned);
        cl->player = 0;
        cl->edict = ge->ClientConnect(0);
        return cl;
    }
    // One game frame; the frames it sent to address.
    static std::vector<wire_frame_t> Step(const netadr_t &address) {
        // Emptied first so the result holds this step's packets alone. They stay in Sent()
        // afterwards, which the rate test uses to count bytes.
        Sent().clear();
        SV_Frame(100);
        std::vector<wire_frame_t> out;
        for (const std::string &m : Messages(SentTo(address)))
            out.push_back(ReadFrame(m));
        return out;
    }
    // Tells the server the client received the packet that carried the latest frame.
    static void Acknowledge(client_t *cl) {
        // No packet is received: the channel is told that its latest data packet arrived, and
        // SV_AcknowledgeFrames then works out which frame that makes the base.
        cl->netchan.incoming_acknowledged = cl->netchan.last_data_sequence;
        SV_AcknowledgeFrames(cl);
    }
    // Places index k on a grid centred on 0. With side 55 and spacing 10, k = 0 gives -270, k = 27
    // gives 0 and k = 54 gives 270.
    static float StubOrigin(int k, int side, float spacing) {
        return (static_cast<float>(k) - static_cast<float>(side - 1) / 2) * spacing;
    }
};

TEST_F(SvEnts, PriorityBoxes) {
    // The comma runs SV_Map first and then reads the state it left, inside a single macro
    // argument.
    ASSERT_EQ((SV_Map(kTestMap), sv.state), ss_game);
    edict_t *e = SV_EdictNum(100);
    // Viewed from 0, 0 by player 0. The near box gives 3, but a forced entity there gets 2. The
    // wide box gives 2 and includes its edges: -2048, 1536 is still in, while y = 1600 is out.
    // Outside it the viewer's own entity gets 1 and others 0. NaN fails each comparison and so
    // ends at 0.
    struct {
        float x, y;
        int owner;
        bool forced;
        int priority;
    } cases[] = {
        {100, -100, 255, false, 3}, {100, -100, 255, true, 2}, {300, 100, 255, false, 2},
        {-2048, 1536, 255, false, 2}, {300, 1600, 0, false, 1}, {300, 1600, 255, false, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0, 255, false, 0},
    };
    for (const auto &c : cases) {
        e->s.origin[0] = c.x;
        e->s.origin[1] = c.y;
        e->s.player = static_cast<uint8_t>(c.owner);
        sv_candidate_t r;
        SV_RankCandidate(0, 0, 0, e, c.forced, &r);
        EXPECT_EQ(r.priority, c.priority) << c.x << " " << c.y << " owner " << c.owner;
        EXPECT_EQ(r.number, 100);
    }
    e->s.origin[0] = 300;
    e->s.origin[1] = 100;
    sv_candidate_t r;
    SV_RankCandidate(0, 0, 0, e, false, &r);
    // The distance is left squared: 300 * 300 + 100 * 100 = 100000.
    EXPECT_EQ(r.distance, 100000.0f);
}

TEST_F(SvEnts, FrameHoldsTheBestEntitiesInAscendingNumbers) {
    Cvar_Set("stub_entities", "3000");
    Cvar_Set("stub_spacing", "10");
    SV_Map(kTestMap);
    const netadr_t to = IPv4(2, 4000);
    Player(to);
    const std::vector<wire_frame_t> got = Step(to);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_TRUE(got[0].ok);
    EXPECT_EQ(got[0].delta, -1);

    // The ranking recomputed: priority, forced (none), squared distance, then the number.
    const int side = 55, first = MAX_CLIENTS + 1;
    std::vector<std::tuple<int, float, int>> ranked;
    for (int k = 0; k < 3000; ++k) {
        const float x = StubOrigin(k % side, side, 10), y = StubOrigin(k / side, side, 10);
        const int priority = std::fabs(x) <= 256 && std::fabs(y) <= 256 ? 3 : 2;
        // The priority is negated so that an ascending sort puts the highest first; equal
        // distances then go to the lower number.
        ranked.emplace_back(-priority, x * x + y * y, first + k);
    }
    std::sort(ranked.begin(), ranked.end());
    std::vector<int> best;
    for (int i = 0; i < MAX_FRAME_ENTITIES; ++i)
        best.push_back(std::get<2>(ranked[static_cast<size_t>(i)]));
    // Ranking chooses the entities, but the wire carries them by number, so the chosen ones are
    // sorted again.
    std::sort(best.begin(), best.end());
    EXPECT_EQ(got[0].written, best);
}

TEST_F(SvEnts, FarPlayerEdictIsSentFarUnitIsNot) {
    SV_Map(kTestMap);
    const netadr_t to = IPv4(2, 4000);
    Player(to);
    edict_t *other = ge->ClientConnect(5);  // edict 6, another player's
    other->s.model = 1;
    other->s.origin[0] = 9000;
    // Set up like edict 6 and just as far away, but it belongs to nobody and is not a player's
    // edict, so distance drops it.
    edict_t *unit = SV_EdictNum(40);
    unit->inuse = 1;
    unit->s.model = 1;
    unit->s.player = 255;  // nobody's
    unit->s.origin[0] = 9000;
    edict_t *near = SV_EdictNum(41);
    near->inuse = 1;
    near->s.sound = 3;  // no model, but a sound: still a candidate
    // Hidden and owner-only edicts stay out although they are in view; the second belongs to
    // player 7 and the client is player 0.
    edict_t *hidden = SV_EdictNum(42);
    hidden->inuse = 1;
    hidden->s.model = 1;
    hidden->svflags = SVF_HIDDEN;
    edict_t *private_unit = SV_EdictNum(43);
    private_unit->inuse = 1;
    private_unit->s.model = 1;
    private_unit->s.player = 7;
    private_unit->svflags = SVF_OWNER_ONLY;
    // One past the highest edict set up by hand, so that 43 is still within the range in use.
    ge->num_edicts = 44;
    const std::vector<wire_frame_t> got = Step(to);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].written, (std::vector<int>{6, 41}));
}

TEST_F(SvEnts, AcknowledgedBaseServesUntilThirteenFramesPass) {
    Cvar_Set("stub_entities", "20");
    SV_Map(kTestMap);
    const netadr_t to = IPv4(2, 4000);
    client_t *cl = Player(to);
    std::vector<wire_frame_t> f = Step(to);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].delta, -1) << "nothing acknowledged yet";
    EXPECT_EQ(f[0].written.size(), 20u) << "entries are forced: equal to their baselines, still written";
    const uint32_t acked = f[0].framenum;
    Acknowledge(cl);
    // These frames are not acknowledged, so the base stays at the first one. Ages 1 to 13 still
    // use it; age 14 falls back to a whole frame.
    for (int i = 1; i <= 13; ++i) {
        f = Step(to);
        ASSERT_EQ(f.size(), 1u);
        ASSERT_TRUE(f[0].ok);
        EXPECT_EQ(f[0].delta, static_cast<int32_t>(acked)) << i;
        EXPECT_TRUE(f[0].written.empty()) << "nothing moved";
    }
    f = Step(to);
    EXPECT_EQ(f[0].delta, -1) << "the base is 14 frames old";
    EXPECT_EQ(f[0].written.size(), 20u);
    Acknowledge(cl);
    f = Step(to);
    EXPECT_EQ(f[0].delta, static_cast<int32_t>(f[0].framenum - 1));

    // "nodelta" forgets the base, and the acknowledgement of a frame sent before it no longer counts.
    char nodelta[] = "nodelta";
    char *argv[] = {nodelta};
    ASSERT_TRUE(SV_RunClientCommand(cl, 1, argv));
    // Repeats the acknowledgement of a packet that left before the command. If it counted, the
    // next frame would be a delta again.
    Acknowledge(cl);
    f = Step(to);
    EXPECT_EQ(f[0].delta, -1);
    EXPECT_EQ(f[0].written.size(), 20u);
}

TEST_F(SvEnts, LoopbackClientAlwaysDeltasThePreviousFrame) {
    Cvar_Set("stub_entities", "30");
    Cvar_Set("stub_moving", "10");
    SV_Map(kTestMap);
    netadr_t loop{};
    loop.type = NA_LOOPBACK;
    client_t *cl = Player(loop);
    std::vector<wire_frame_t> f = Step(loop);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].delta, -1);
    // The base moves on as the frame is sent, with no call to Acknowledge.
    EXPECT_EQ(cl->delta_frame, static_cast<int32_t>(f[0].framenum));
    for (int i = 0; i < 20; ++i) {
        const uint32_t previous = f[0].framenum;
        f = Step(loop);
        ASSERT_EQ(f.size(), 1u);
        ASSERT_TRUE(f[0].ok);
        EXPECT_EQ(f[0].delta, static_cast<int32_t>(previous));
        // 10 percent of 30 entities move, which is three, starting at the first number after the
        // player edicts.
        EXPECT_EQ(f[0].written, (std::vector<int>{29, 30, 31})) << "the three that moved";
    }
}

TEST_F(SvEnts, RingIndexPastTwoToThe32KeepsBases) {
    Cvar_Set("stub_entities", "50");
    SV_Map(kTestMap);
    const netadr_t to = IPv4(2, 4000);
    client_t *cl = Player(to);
    // Set before the first frame, so the bases are stored around the crossing. With 50 entities a
    // frame, the first ends 20 short of 2^32 and the second straddles it.
    svs.next_client_entity = (uint64_t{1} << 32) - 70;
    for (int i = 0; i < 6; ++i) {
        const std::vector<wire_frame_t> f = Step(to);
        ASSERT_EQ(f.size(), 1u);
        ASSERT_TRUE(f[0].ok);
        // The first frame has no base to compare with.
        if (i > 0) {
            EXPECT_EQ(f[0].delta, static_cast<int32_t>(f[0].framenum - 1)) << i;
            EXPECT_TRUE(f[0].written.empty() && f[0].removed.empty()) << "same entities: nothing to write " << i;
        }
        Acknowledge(cl);
    }
    EXPECT_GT(svs.next_client_entity, uint64_t{1} << 32);
}

TEST_F(SvEnts, EntitiesLeavingViewAreRemovedAndComeBackWhole) {
    Cvar_Set("stub_entities", "4");
    SV_Map(kTestMap);
    netadr_t loop{};
    loop.type = NA_LOOPBACK;
    Player(loop);
    Step(loop);
    // Edict 30 is not player 0's, so leaving the view is enough to remove it; an owned one would
    // still rank 1 and stay.
    edict_t *e = SV_EdictNum(MAX_CLIENTS + 2);
    const float x = e->s.origin[0];
    e->s.origin[0] = 5000;
    std::vector<wire_frame_t> f = Step(loop);
    EXPECT_EQ(f[0].removed, std::vector<int>{MAX_CLIENTS + 2});
    e->s.origin[0] = x;  // back, equal to its baseline
    f = Step(loop);
    EXPECT_EQ(f[0].written, std::vector<int>{MAX_CLIENTS + 2}) << "an entry is written even when unchanged";
}

TEST_F(SvEnts, OversizedGameBlockIsReportedAndLeftEmpty) {
    Cvar_Set("stub_datagram", "9000");
    SV_Map(kTestMap);
    const netadr_t to = IPv4(2, 4000);
    Player(to);
    testing::internal::CaptureStderr();
    const std::vector<wire_frame_t> f = Step(to);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("SV_WriteFrameToClient: game datagram too large (9000)\n"), std::string::npos) << err;
    ASSERT_EQ(f.size(), 1u);
    // ReadFrame accepts nothing but a zero block length, so ok also shows that no part of the 9000
    // bytes was written.
    EXPECT_TRUE(f[0].ok) << "the frame reads whole with an empty block";
}

TEST_F(SvEnts, NanOriginsAreRankedWithoutFault) {
    Cvar_Set("stub_entities", "10");
    SV_Map(kTestMap);
    const netadr_t to = IPv4(2, 4000);
    client_t *cl = Player(to);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int n = MAX_CLIENTS + 1; n < MAX_CLIENTS + 6; ++n) {
        SV_EdictNum(n)->s.origin[0] = nan;
        // Linked again so that the area lookup meets the NaN as well as the ranking.
        SV_LinkEntity(SV_EdictNum(n));
    }
    player_state_t *ps = static_cast<player_state_t *>(cl->edict->client);
    // A NaN view puts even entities with finite origins outside both boxes. What remains is player
    // 0's own: 29 and 33 with NaN origins, 37 without.
    ps->vieworigin[1] = nan;
    const std::vector<wire_frame_t> f = Step(to);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_TRUE(f[0].ok);
    EXPECT_EQ(f[0].written, (std::vector<int>{29, 33, 37})) << "only the owned ones, NaN origins or not";
    ps->vieworigin[1] = 0;
}

TEST_F(SvEnts, RateDelaysTheNextFrame) {
    Cvar_Set("stub_entities", "100");
    Cvar_Set("stub_moving", "100");
    Cvar_Set("sv_rate", "20000");
    SV_Map(kTestMap);
    const netadr_t to = IPv4(2, 4000);
    client_t *cl = Player(to);
    std::vector<wire_frame_t> f = Step(to);
    ASSERT_EQ(f.size(), 1u);
    uint32_t bytes = 0;
    for (const packet_t &p : SentTo(to))
        bytes += static_cast<uint32_t>(p.bytes.size());
    // All packets count, fragments and headers included. At 20000 bytes a second, 5000 bytes keep
    // the link busy for 250 ms.
    EXPECT_EQ(cl->rate_next, svs.realtime + bytes * 1000 / 20000);
    EXPECT_TRUE(SV_ClientLinkBusy(cl));
    const uint32_t frames = cl->frame_count;
    // Whole game frames that pass while the link is busy. For 250 ms that is 2: the steps at 100
    // and 200 ms send nothing and the one at 300 does.
    const int busy_frames = static_cast<int>((bytes * 1000 / 20000) / 100);
    for (int i = 0; i < busy_frames; ++i)
        EXPECT_TRUE(Step(to).empty()) << "busy: no frame " << i;
    EXPECT_EQ(cl->frame_count, frames);
    f = Step(to);
    EXPECT_EQ(f.size(), 1u) << "the link is free again";
    Cvar_Set("sv_rate", "");
}

}  // namespace
}  // namespace svtest
