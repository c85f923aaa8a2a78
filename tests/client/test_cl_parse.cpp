// The server message parser on a connected client: kinds that stop or drop the message, frames
// and their delta bases, entity updates and lists, the game-written payloads, layouts and windows.
#include "cl_messages.h"

namespace {

TEST_F(ParseTest, KindsThatEndTheMessage) {
    server_message_t m;
    m.Byte(27).Byte(svc_set_selection).Byte(1).Long(9);
    EXPECT_NE(Parse(m).find("Unknown message 27\n"), std::string::npos);
    EXPECT_EQ(cl.selection_count, 0u) << "nothing after an unknown kind is read";

    server_message_t end;
    end.Byte(svc_end).Byte(svc_set_selection).Byte(1).Long(9);
    Parse(end);
    EXPECT_EQ(cl.selection_count, 0u);

    server_message_t bye;
    bye.Byte(svc_disconnect).Byte(svc_set_selection).Byte(1).Long(9);
    testing::internal::CaptureStderr();
    bye.sb.readcount = 0;
    CL_ParseServerMessage(&bye.sb);
    Cbuf_Execute();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("CL_Disconnect: Server disconnected.\n"), std::string::npos) << err;
    EXPECT_NE(err.find("menu stand-in: menu_disconnected shown"), std::string::npos) << err;
    EXPECT_EQ(cls.state, ca_disconnected);
}

TEST_F(ParseTest, BadNumbersDropTheRestOrSkipOnlyTheirOwn) {
    server_message_t m;
    m.Byte(svc_spawnbaseline);
    MSG_WriteEntityBits(&m.sb, 0, 40000);
    m.Byte(svc_configstring).Short(20).String("never");
    EXPECT_NE(Parse(m).find("CL_ParseBaseline: bad entity 40000\n"), std::string::npos);
    EXPECT_STREQ(cl.configstrings[20], "");

    server_message_t s;
    const float pos[3] = {1, 2, 3};
    s.Byte(svc_sound).Byte(0x04).Short(2000);
    MSG_WritePos(&s.sb, pos);
    s.Byte(svc_sound).Byte(0x08).Short(5).Short(0).Byte(0);
    s.Byte(27);
    const std::string err = Parse(s);
    EXPECT_NE(err.find("CL_ParseSound: bad sound=2000 flags=0x4\n"), std::string::npos) << err;
    EXPECT_NE(err.find("CL_ParseSound: bad entity=0 sound=5\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Unknown message 27\n"), std::string::npos) << "the sounds' payloads were read whole";

    server_message_t unsigned_numbers;
    unsigned_numbers.Byte(svc_configstring).Short(0xFFFF);  // the next byte is read as a kind again
    unsigned_numbers.Byte(svc_sound).Byte(0).Short(0x8001);
    unsigned_numbers.Byte(svc_spawnbaseline);
    MSG_WriteEntityBits(&unsigned_numbers.sb, 0, 0xFFFF);
    const std::string u = Parse(unsigned_numbers);
    EXPECT_NE(u.find("configstring 65535 > MAX_CONFIGSTRINGS"), std::string::npos) << u;
    EXPECT_NE(u.find("CL_ParseSound: bad sound=32769 flags=0x0\n"), std::string::npos) << u;
    EXPECT_NE(u.find("CL_ParseBaseline: bad entity 65535\n"), std::string::npos) << u;
}

TEST_F(ParseTest, ConfigstringsAreStoredAsTheirSlotsSay) {
    server_message_t m;
    std::string raw(256, '\0');
    for (int i = 0; i < 256; ++i)
        raw[i] = static_cast<char>(i);
    m.Byte(svc_configstring).Short(5).Raw(raw);
    m.Byte(svc_configstring).Short(4156).String(std::string("ann\x1f" "bo\x1f", 7));
    m.Byte(svc_configstring).Short(40).String(std::string(300, 'm'));
    m.Byte(svc_configstring).Short(41).String("after");
    Parse(m);
    EXPECT_EQ(std::string(cl.configstrings[5], 256), raw);
    EXPECT_EQ(std::string(cl.configstrings[4156], 7), std::string("ann\0bo\0", 7));
    EXPECT_EQ(strlen(cl.configstrings[40]), 255u);
    EXPECT_STREQ(cl.configstrings[41], "after");

    server_message_t truncated;
    truncated.Byte(svc_configstring).Short(5).Raw("short");
    EXPECT_NE(Parse(truncated).find("Truncated binary configstring 5"), std::string::npos);
}

TEST_F(ParseTest, MissingDeltaBaseAsksOnceForAFullFrame) {
    const player_state_t none;
    player_state_t ps;
    server_message_t full;
    full.Frame(1, -1).PlayerInfo(none, ps).Entities({{nullptr, Entity(7, 3)}});
    Parse(full);
    ASSERT_TRUE(cl.frame.valid);
    ASSERT_EQ(cl.num_active_entities, 1u);

    for (int pass = 0; pass < 2; ++pass) {
        server_message_t m;
        m.Frame(3 + pass, 5).PlayerInfo(none, ps).Entities({{nullptr, Entity(8, 3)}});
        const std::string err = Parse(m);
        EXPECT_NE(err.find("CL_ParseFrame: delta base frame 5 is not held (last applied 1)\n"), std::string::npos) << err;
        EXPECT_EQ(cl.frame.serverframe, 1) << "the frame is discarded";
        EXPECT_EQ(cl.num_active_entities, 1u) << "its entities are read and thrown away";
    }
    EXPECT_EQ(ReliableCommands(), std::vector<std::string>{"nodelta"}) << "one request for two missing bases";

    server_message_t again;
    again.Frame(6, -1).PlayerInfo(none, ps).Entities({{nullptr, Entity(7, 3)}});
    Parse(again);
    server_message_t missing;
    missing.Frame(7, 5).PlayerInfo(none, ps).Entities({});
    Parse(missing);
    EXPECT_EQ(ReliableCommands(), (std::vector<std::string>{"nodelta", "nodelta"})) << "a full frame ends the request";
}

TEST_F(ParseTest, BaseTwoFramesOldComesFromTheHistory) {
    const player_state_t none;
    player_state_t ps;
    ps.stats[3] = 42;
    const entity_state_t a = Entity(7, 3, 10), b = Entity(9, 4, 20);
    server_message_t f10;
    f10.Frame(10, -1).PlayerInfo(none, ps).Entities({{nullptr, a}, {nullptr, b}});
    Parse(f10);
    entity_state_t a2 = a;
    a2.origin[0] = 11;
    player_state_t ps11 = ps;
    ps11.stats[3] = 43;
    server_message_t f11;
    f11.Frame(11, 10).PlayerInfo(ps, ps11).Entities({{&a, a2}, {nullptr, Entity(-9, 0)}});
    Parse(f11);
    ASSERT_EQ(cl.num_active_entities, 1u);
    EXPECT_EQ(CL_HistoryEntityCount(10), 2);

    server_message_t f12;
    f12.Frame(12, 10).PlayerInfo(ps, ps).Entities({});
    const std::string err = Parse(f12);
    EXPECT_EQ(err.find("not held"), std::string::npos) << err;
    EXPECT_TRUE(ReliableCommands().empty());
    EXPECT_EQ(cl.num_active_entities, 2u) << "frame 10's entities are back";
    EXPECT_EQ(cl.entities[7].current.origin[0], 10.0f);
    EXPECT_EQ(cl.frame.ps.stats[3], 42);
}

TEST_F(ParseTest, EntityUpdatesKeepListsAndInterpolationHonest) {
    const player_state_t none;
    player_state_t ps;
    const entity_state_t a = Entity(7, 3, 10);
    server_message_t f1;
    f1.Frame(1, -1).PlayerInfo(none, ps).Entities({{nullptr, a}});
    Parse(f1);
    server_message_t f2;  // entity 7 is absent from frame 2
    f2.Frame(2, 1).PlayerInfo(ps, ps).Entities({});
    Parse(f2);
    entity_state_t moved = a;
    moved.origin[0] = 500;
    server_message_t f3;
    f3.Frame(3, 2).PlayerInfo(ps, ps).Entities({{&a, moved}});
    Parse(f3);
    EXPECT_EQ(cl.entities[7].previous.origin[0], 500.0f) << "a stale entity does not interpolate from its old place";

    entity_state_t noisy = Entity(20, 0, 5);
    noisy.sound = 3;
    noisy.event = 1;
    server_message_t f4;
    f4.Frame(4, 3).PlayerInfo(ps, ps).Entities({{nullptr, noisy}});
    Parse(f4);
    ASSERT_EQ(cl.num_sound_entities, 1u);
    EXPECT_EQ(cl.sound_entities[0], 20u);
    EXPECT_EQ(cl.sound_index[20], 1u);
    server_message_t f5;
    f5.Frame(5, 4).PlayerInfo(ps, ps).Entities({{nullptr, Entity(-7, 0)}});
    Parse(f5);
    EXPECT_EQ(cl.num_sound_entities, 1u) << "the model-less entity stays listed";
    EXPECT_EQ(cl.num_active_entities, 0u);
    EXPECT_EQ(cl.entities[7].serverframe, 5);
}

TEST_F(ParseTest, GameDatagramLists) {
    const player_state_t none;
    player_state_t ps;
    std::string two(2 + 2 * 28, 'w');
    two[0] = 2;
    two[1] = 0;
    server_message_t m;
    m.Frame(1, -1, two).PlayerInfo(none, ps).Entities({});
    Parse(m);
    EXPECT_EQ(cl.num_weather, 2u);
    server_message_t empty;
    empty.Frame(2, 1).PlayerInfo(ps, ps).Entities({});
    Parse(empty);
    EXPECT_EQ(cl.num_weather, 0u) << "header 0 empties the list";

    std::string bad(2 + 257 * 28, 'w');
    bad[0] = 1;
    bad[1] = 1;  // 257
    server_message_t over;
    over.Frame(3, 2, bad).Byte(svc_set_selection).Byte(1).Long(9);
    EXPECT_NE(Parse(over).find("CL_ParseFrame: invalid weather snapshot count=257\n"), std::string::npos);
    EXPECT_EQ(cl.selection_count, 0u) << "the rest of the message is dropped";
}

TEST_F(ParseTest, SmallReadersCheckTheirPayloads) {
    server_message_t sel;
    sel.Byte(svc_set_selection).Byte(3).Long(5).Long(0).Long(40000);
    Parse(sel);
    ASSERT_EQ(cl.selection_count, 1u);
    EXPECT_EQ(cl.selection[0], 5);

    server_message_t big;
    big.Byte(svc_set_selection).Byte(65);
    for (int i = 0; i < 65; ++i)
        big.Long(i + 1);
    big.Byte(svc_mirror).String("never");
    EXPECT_NE(Parse(big).find("CL: oversized set_selection payload (65 entities)\n"), std::string::npos);
    EXPECT_EQ(cl.selection_count, 1u);
    EXPECT_TRUE(ReliableCommands().empty());

    server_message_t vitals;
    vitals.Byte(svc_ui_entity_stats).Byte(0).Byte(1).Short(12).Byte(200).Byte(100).Byte(1);
    vitals.Byte(svc_ui_entity_stats).Byte(0).Byte(1).Short(13).Byte(1).Byte(1).Byte(2);
    vitals.Byte(svc_mirror).String("never");
    EXPECT_NE(Parse(vitals).find("CL_ParseUIEntityStats: malformed HUD vital packet\n"), std::string::npos);
    EXPECT_EQ(cl.entity_vitals[12].life, 200);
    EXPECT_EQ(cl.entity_vitals[12].present, 1);
    EXPECT_EQ(cl.entity_vitals[13].present, 0);
    EXPECT_TRUE(ReliableCommands().empty()) << "a bad vitals record stops the message";

    server_message_t mirror;
    mirror.Byte(svc_mirror).String(std::string(300, 'c')).Byte(svc_mirror).String("precache");
    mirror.Byte(svc_mirror).String("begin").Byte(svc_set_selection).Byte(0);
    Parse(mirror);
    EXPECT_EQ(ReliableCommands(), std::vector<std::string>{std::string(255, 'c')});
    EXPECT_EQ(cl.precache, 1);
    EXPECT_EQ(cl.selection_count, 0u) << "parsing went on after the long text";

    server_message_t cursor;
    cursor.Byte(svc_cursor_splat).Short(7).Float(2.5f).Byte(svc_cursor_splat).Short(3000).Float(1);
    Parse(cursor);
    EXPECT_EQ(cl.cursor_splat_image, 0);
    EXPECT_EQ(cl.cursor_splat_size, 0.0f);
}

TEST_F(ParseTest, LobbySetupPrintsItsSlots) {
    server_message_t m;
    m.Byte(svc_lobby_setup).String("Maps/(2)Two Rivers.vrx").String("Den\x01").Byte(2).Byte(2).Byte(1).Long(9);
    m.Byte(1).Byte(1).Byte(0).Byte(0).Byte(1).Byte(2).Byte(0).Byte(3).Byte(0).Byte(100).String("Ann");
    m.Byte(0).Byte(0).Byte(255).Byte(255).Byte(0).Byte(0).Byte(0).Byte(0).Byte(0).Byte(0).String("hidden");
    const std::string err = Parse(m);
    EXPECT_NE(err.find("CL_ParseLobbySetup: map=\"Maps/(2)Two Rivers.vrx\" name=\"Den?\" speed=2 slots=2 local_slot=1 "
                       "revision=9\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("  client lobby slot 0: occupied=1 client=0 map_player=0 type=human race=orc team=0 color=3 "
                       "difficulty=0 handicap=100 name=\"Ann\"\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("hidden"), std::string::npos) << "only visible slots are listed";
}

int released_cameras;
void CountRelease(uint64_t) { ++released_cameras; }

TEST_F(ParseTest, LayoutsAreValidatedBeforeTheyAreStored) {
    const auto saved = re.R_ReleaseCamera;
    re.R_ReleaseCamera = CountRelease;
    uiFrame_t frame{};
    frame.number = 4;
    frame.size[0] = 0.5f;
    server_message_t stored;
    stored.Byte(svc_layout).Byte(3);
    MSG_WriteDeltaUIFrame(&stored.sb, nullptr, &frame, 1);
    stored.Byte(2).Short(0x0101).Long(0).Short(0);
    Parse(stored);
    ASSERT_NE(cl.layer_buffers[3], nullptr);

    server_message_t clear;
    clear.Byte(svc_layout).Byte(3).Long(0).Short(0);
    released_cameras = 0;
    Parse(clear);
    EXPECT_EQ(cl.layer_buffers[3], nullptr);
    EXPECT_EQ(released_cameras, 1024);
    re.R_ReleaseCamera = saved;

    Parse(stored);
    server_message_t bad_layer;
    bad_layer.Byte(svc_layout).Byte(18).Long(0).Short(0);
    EXPECT_NE(Parse(bad_layer).find("CL_ParseLayout: bad layer 18\n"), std::string::npos);
    EXPECT_NE(cl.layer_buffers[3], nullptr);

    server_message_t past_end;
    past_end.Byte(svc_layout).Byte(3);
    MSG_WriteDeltaUIFrame(&past_end.sb, nullptr, &frame, 1);
    past_end.Byte(200).Raw("xy");
    EXPECT_NE(Parse(past_end).find("CL_ParseLayout: malformed layer 3\n"), std::string::npos);
    EXPECT_EQ(cl.layer_buffers[3], nullptr) << "a malformed layout leaves its layer empty";
}

TEST_F(ParseTest, WindowStringOffsetsMustLieInTheTable) {
    const auto window = [](uint32_t onclick, const std::string &table) {
        server_message_t m;
        uiFrame_t frame{};
        frame.number = 1;
        frame.onclick = UI_WindowSlot(onclick);
        m.Byte(svc_window).Byte(0).Long(77).Long(1).Long(0);
        MSG_WriteDeltaUIWindowFrame(&m.sb, nullptr, &frame, 1);
        m.Byte(0).Long(0).Short(0).Long(static_cast<int32_t>(table.size())).Raw(table);
        return m;
    };
    const std::string table("\0go\0", 4);
    auto good = window(1, table);
    EXPECT_EQ(Parse(good).find("malformed"), std::string::npos);
    for (uint32_t offset : {4u, 100u}) {
        auto bad = window(offset, table);
        EXPECT_NE(Parse(bad).find("CL_ParseWindow: malformed window 77\n"), std::string::npos) << offset;
    }
    auto no_nul = window(1, std::string("\0go", 3));
    EXPECT_NE(Parse(no_nul).find("CL_ParseWindow: malformed window 77\n"), std::string::npos);
    server_message_t op;
    op.Byte(svc_window).Byte(2).Long(5);
    EXPECT_NE(Parse(op).find("CL_ParseWindow: bad operation 2\n"), std::string::npos);
}

TEST_F(ParseTest, LostPacketsAndNameChangesKeepOwnedTexts) {
    const player_state_t none;
    player_state_t named;
    player_state_t::SetText(named.name, "first");
    server_message_t f1;
    f1.Frame(1, -1).PlayerInfo(none, named).Entities({});
    Parse(f1);
    player_state_t renamed = named;
    player_state_t::SetText(renamed.name, "second");
    server_message_t f2;
    f2.Frame(2, 1).PlayerInfo(named, renamed).Entities({});
    Parse(f2);
    server_message_t lost;  // its base (frame 9) was never held: read into a copy and dropped
    lost.Frame(3, 9).PlayerInfo(renamed, named).Entities({});
    Parse(lost);
    ASSERT_NE(cl.frame.ps.name, nullptr);
    EXPECT_STREQ(cl.frame.ps.name, "second");
    server_message_t back;  // from frame 1 in the history
    back.Frame(4, 1).PlayerInfo(named, named).Entities({});
    Parse(back);
    ASSERT_NE(cl.frame.ps.name, nullptr);
    EXPECT_STREQ(cl.frame.ps.name, "first");
}

}  // namespace
