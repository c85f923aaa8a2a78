// The server message parser on a connected client: kinds that stop or drop the message, frames
// and their delta bases, entity updates and lists, the game-written payloads, layouts and windows.
#include "cl_messages.h"

#include <functional>

namespace {

TEST_F(ParseTest, KindsThatEndTheMessage) {
    server_message_t m;
    // A valid one-entity selection follows the bad kind as a probe. If the parser went on,
    // selection_count would become 1. Many tests below use the same probe, expecting 0 where
    // parsing must stop and 1 where it must go on.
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
    // This case parses by hand, so the read position is rewound first. Parsing and the command
    // buffer both run inside one capture, since the disconnected menu is expected only once queued
    // commands have been executed.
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
    // An entity number out of range stops the message, because the configstring behind it must not
    // be stored. The bad sound numbers below are milder: just the one sound is skipped.
    MSG_WriteEntityBits(&m.sb, 0, 40000);
    m.Byte(svc_configstring).Short(20).String("never");
    EXPECT_NE(Parse(m).find("CL_ParseBaseline: bad entity 40000\n"), std::string::npos);
    EXPECT_STREQ(cl.configstrings[20], "");

    server_message_t s;
    const float pos[3] = {1, 2, 3};
    // Flag 0x04 brings a position after the sound number, and flag 0x08 an entity number and one
    // more byte. Both sounds are refused, yet their payloads must be consumed, or the kind 27 at
    // the end would be read at the wrong offset.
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
    // 0x8001 must be reported as 32769; read as a signed short it would be -32767 and could slip
    // under an upper-bound check. The 0xFFFF values around it test the same for configstring and
    // entity numbers, as 65535 and not -1.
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
    // Every byte value from 0 to 255 appears once. The very first is a NUL, so reading slot 5 as
    // text would stop at once; the slot has to be read as a fixed block of 256 bytes.
    std::string raw(256, '\0');
    for (int i = 0; i < 256; ++i)
        raw[i] = static_cast<char>(i);
    m.Byte(svc_configstring).Short(5).Raw(raw);
    // In slot 4156 each 0x1F separator is stored as a NUL, giving "ann" and "bo" as two strings in
    // 7 bytes. The literal is split because the b of "bo" is a hex digit and would otherwise join
    // the escape.
    m.Byte(svc_configstring).Short(4156).String(std::string("ann\x1f" "bo\x1f", 7));
    // Of 300 characters 255 are kept, plus the NUL. Slot 41 is sent next to show that the surplus
    // was read off the message and did not spill into the following slot.
    m.Byte(svc_configstring).Short(40).String(std::string(300, 'm'));
    m.Byte(svc_configstring).Short(41).String("after");
    Parse(m);
    EXPECT_EQ(std::string(cl.configstrings[5], 256), raw);
    EXPECT_EQ(std::string(cl.configstrings[4156], 7), std::string("ann\0bo\0", 7));
    EXPECT_EQ(strlen(cl.configstrings[40]), 255u);
    EXPECT_STREQ(cl.configstrings[41], "after");

    server_message_t truncated;
    // Five bytes where the binary slot needs 256: the message ends inside the block, which has to
    // be reported and not filled from whatever lies behind the buffer.
    truncated.Byte(svc_configstring).Short(5).Raw("short");
    EXPECT_NE(Parse(truncated).find("Truncated binary configstring 5"), std::string::npos);
}

TEST_F(ParseTest, MissingDeltaBaseAsksOnceForAFullFrame) {
    const player_state_t none;
    player_state_t ps;
    server_message_t full;
    // A base of -1 marks a full frame, which needs nothing held earlier. The entity list pairs the
    // state a delta is made from with the new state; null stands for an entity without one.
    full.Frame(1, -1).PlayerInfo(none, ps).Entities({{nullptr, Entity(7, 3)}});
    Parse(full);
    ASSERT_TRUE(cl.frame.valid);
    ASSERT_EQ(cl.num_active_entities, 1u);

    // Frames 3 and 4 both build on frame 5, which was never received. Each is parsed to its end so
    // that the read position stays right, but entity 8 must not show up and frame 1 stays current.
    // Only the first failure sends "nodelta".
    for (int pass = 0; pass < 2; ++pass) {
        server_message_t m;
        m.Frame(3 + pass, 5).PlayerInfo(none, ps).Entities({{nullptr, Entity(8, 3)}});
        const std::string err = Parse(m);
        EXPECT_NE(err.find("CL_ParseFrame: delta base frame 5 is not held (last applied 1)\n"), std::string::npos) << err;
        EXPECT_EQ(cl.frame.serverframe, 1) << "the frame is discarded";
        EXPECT_EQ(cl.num_active_entities, 1u) << "its entities are read and thrown away";
    }
    EXPECT_EQ(ReliableCommands(), std::vector<std::string>{"nodelta"}) << "one request for two missing bases";

    // A full frame rearms the request. Frame 7 then names the missing base 5 again and a second
    // "nodelta" goes out; without the reset the client would stay silent and wait for a frame
    // nobody knows it needs.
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
    // Frame 11 moves entity 7 from x 10 to 11 and removes entity 9; a negative number in the list
    // means removal. The live state now differs from frame 10 in the entities and in stats[3], so
    // a wrong base would show.
    f11.Frame(11, 10).PlayerInfo(ps, ps11).Entities({{&a, a2}, {nullptr, Entity(-9, 0)}});
    Parse(f11);
    ASSERT_EQ(cl.num_active_entities, 1u);
    EXPECT_EQ(CL_HistoryEntityCount(10), 2);

    server_message_t f12;
    // The deltas are empty, so whatever the client ends up with comes from the base. Built on
    // frame 10 it has two entities, x 10 and stat 42; built by mistake on the newest frame it
    // would have one entity, x 11 and stat 43.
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
    // Entity 7 was last updated in frame 1, so frame 3 finds a gap. Its previous state is then set
    // to the new one as well, 500 and not 10; otherwise it would be drawn sliding across the map.
    f3.Frame(3, 2).PlayerInfo(ps, ps).Entities({{&a, moved}});
    Parse(f3);
    EXPECT_EQ(cl.entities[7].previous.origin[0], 500.0f) << "a stale entity does not interpolate from its old place";

    // Entity 20 has a sound but no model, so it belongs in the sound list and not among the active
    // entities.
    entity_state_t noisy = Entity(20, 0, 5);
    noisy.sound = 3;
    noisy.event = 1;
    server_message_t f4;
    f4.Frame(4, 3).PlayerInfo(ps, ps).Entities({{nullptr, noisy}});
    Parse(f4);
    ASSERT_EQ(cl.num_sound_entities, 1u);
    EXPECT_EQ(cl.sound_entities[0], 20u);
    // sound_index holds the place in sound_entities plus one: entity 20 sits at place 0 and is
    // recorded as 1.
    EXPECT_EQ(cl.sound_index[20], 1u);
    server_message_t f5;
    f5.Frame(5, 4).PlayerInfo(ps, ps).Entities({{nullptr, Entity(-7, 0)}});
    Parse(f5);
    EXPECT_EQ(cl.num_sound_entities, 1u) << "the model-less entity stays listed";
    EXPECT_EQ(cl.num_active_entities, 0u);
    // A removed entity is still stamped with the frame that removed it, here 5, although it is no
    // longer in the active list.
    EXPECT_EQ(cl.entities[7].serverframe, 5);
}

TEST_F(ParseTest, GameDatagramLists) {
    const player_state_t none;
    player_state_t ps;
    // The payload is a two-byte count, low byte first, followed by 28 bytes per entry: two entries
    // take 2 + 2 * 28 = 58 bytes. The count 257 below is written as 1 and 1, that is 1 + 1 * 256.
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
    // The frame is refused at its weather count, before the player and entity sections, so these
    // need not be written. The selection probe checks that nothing behind the count is parsed.
    over.Frame(3, 2, bad).Byte(svc_set_selection).Byte(1).Long(9);
    EXPECT_NE(Parse(over).find("CL_ParseFrame: invalid weather snapshot count=257\n"), std::string::npos);
    EXPECT_EQ(cl.selection_count, 0u) << "the rest of the message is dropped";
}

TEST_F(ParseTest, SmallReadersCheckTheirPayloads) {
    server_message_t sel;
    // Bad entries are filtered one by one: 0 and 40000 are left out and 5 is kept, so the count
    // stored is 1 and not the 3 that was sent.
    sel.Byte(svc_set_selection).Byte(3).Long(5).Long(0).Long(40000);
    Parse(sel);
    ASSERT_EQ(cl.selection_count, 1u);
    EXPECT_EQ(cl.selection[0], 5);

    server_message_t big;
    // A count of 65 is refused as a whole. The earlier selection stays as it was, and the mirror
    // text behind it must not be sent back, since the rest of the message is dropped too.
    big.Byte(svc_set_selection).Byte(65);
    for (int i = 0; i < 65; ++i)
        big.Long(i + 1);
    big.Byte(svc_mirror).String("never");
    EXPECT_NE(Parse(big).find("CL: oversized set_selection payload (65 entities)\n"), std::string::npos);
    EXPECT_EQ(cl.selection_count, 1u);
    EXPECT_TRUE(ReliableCommands().empty());

    server_message_t vitals;
    vitals.Byte(svc_ui_entity_stats).Byte(0).Byte(1).Short(12).Byte(200).Byte(100).Byte(1);
    // This record ends in 2 where the accepted one ends in 1, and it is refused before anything is
    // stored for entity 13. The record for entity 12 came first in the same message and keeps its
    // effect.
    vitals.Byte(svc_ui_entity_stats).Byte(0).Byte(1).Short(13).Byte(1).Byte(1).Byte(2);
    vitals.Byte(svc_mirror).String("never");
    EXPECT_NE(Parse(vitals).find("CL_ParseUIEntityStats: malformed HUD vital packet\n"), std::string::npos);
    EXPECT_EQ(cl.entity_vitals[12].life, 200);
    EXPECT_EQ(cl.entity_vitals[12].present, 1);
    EXPECT_EQ(cl.entity_vitals[13].present, 0);
    EXPECT_TRUE(ReliableCommands().empty()) << "a bad vitals record stops the message";

    server_message_t mirror;
    // A mirrored text goes back as a reliable command, cut to 255 characters. "precache" and
    // "begin" are handled by the client itself, so neither appears among the commands. The empty
    // selection at the end shows that the long text was consumed whole.
    mirror.Byte(svc_mirror).String(std::string(300, 'c')).Byte(svc_mirror).String("precache");
    mirror.Byte(svc_mirror).String("begin").Byte(svc_set_selection).Byte(0);
    Parse(mirror);
    EXPECT_EQ(ReliableCommands(), std::vector<std::string>{std::string(255, 'c')});
    EXPECT_EQ(cl.precache, 1);
    EXPECT_EQ(cl.selection_count, 0u) << "parsing went on after the long text";

    server_message_t cursor;
    // The second splat names an image out of range. It does not leave the first one in place but
    // clears both image and size to 0.
    cursor.Byte(svc_cursor_splat).Short(7).Float(2.5f).Byte(svc_cursor_splat).Short(3000).Float(1);
    Parse(cursor);
    EXPECT_EQ(cl.cursor_splat_image, 0);
    EXPECT_EQ(cl.cursor_splat_size, 0.0f);
}

TEST_F(ParseTest, LobbySetupPrintsItsSlots) {
    server_message_t m;
    // The header gives map, name, speed, slot count, local slot and revision. The control
    // character in the name is printed as a question mark so that server text can't garble the
    // log.
    m.Byte(svc_lobby_setup).String("Maps/(2)Two Rivers.vrx").String("Den\x01").Byte(2).Byte(2).Byte(1).Long(9);
    m.Byte(1).Byte(1).Byte(0).Byte(0).Byte(1).Byte(2).Byte(0).Byte(3).Byte(0).Byte(100).String("Ann");
    // This slot's leading byte is 0, so it isn't printed, but its ten bytes and name still have to
    // be read to keep the message aligned.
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
    // The renderer table is shared by the tests, so the real function is saved and put back. The
    // replacement only counts calls, and being a plain function pointer it needs the counter at
    // namespace scope.
    const auto saved = re.R_ReleaseCamera;
    re.R_ReleaseCamera = CountRelease;
    uiFrame_t frame{};
    frame.number = 4;
    frame.size[0] = 0.5f;
    server_message_t stored;
    stored.Byte(svc_layout).Byte(3);
    MSG_WriteDeltaUIFrame(&stored.sb, nullptr, &frame, 1);
    // The frame is followed by a payload length of 2, the payload bytes 01 01, and then an empty
    // entry, Long 0 and Short 0, which ends the layout.
    stored.Byte(2).Short(0x0101).Long(0).Short(0);
    Parse(stored);
    ASSERT_NE(cl.layer_buffers[3], nullptr);

    server_message_t clear;
    // A layout that holds just the ending entry empties the layer. The counter is zeroed right
    // before the parse so that calls made while the first layout was stored do not count towards
    // the 1024.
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
    // The length byte promises 200 bytes and two follow. Layer 3 held a good layout up to here and
    // loses it, unlike with the bad layer number above, where no stored layer was touched.
    past_end.Byte(200).Raw("xy");
    EXPECT_NE(Parse(past_end).find("CL_ParseLayout: malformed layer 3\n"), std::string::npos);
    EXPECT_EQ(cl.layer_buffers[3], nullptr) << "a malformed layout leaves its layer empty";
}

TEST_F(ParseTest, WindowStringOffsetsMustLieInTheTable) {
    const auto window = [](uint32_t onclick, const std::string &table) {
        server_message_t m;
        uiFrame_t frame{};
        frame.number = 1;
        // The click string is sent as an offset into the table at the end of the message, not as
        // text, so the parser can check it only after the table has been read.
        frame.onclick = UI_WindowSlot(onclick);
        m.Byte(svc_window).Byte(0).Long(77).Long(1).Long(0);
        MSG_WriteDeltaUIWindowFrame(&m.sb, nullptr, &frame, 1);
        m.Byte(0).Long(0).Short(0).Long(static_cast<int32_t>(table.size())).Raw(table);
        return m;
    };
    const std::string table("\0go\0", 4);
    auto good = window(1, table);
    EXPECT_EQ(Parse(good).find("malformed"), std::string::npos);
    // The table has 4 bytes, so offsets 0 to 3 lie inside it. 4 is the first one past the end and
    // 100 is far outside. Offset 1, used by the good window, is the start of "go".
    for (uint32_t offset : {4u, 100u}) {
        auto bad = window(offset, table);
        EXPECT_NE(Parse(bad).find("CL_ParseWindow: malformed window 77\n"), std::string::npos) << offset;
    }
    // The offset itself is valid here, but the table lacks its closing NUL, so reading "go" would
    // run on past the last byte. The whole window is refused for that.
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
    // The history has to keep the name "first" on its own. Frame 2 replaces the current name, and
    // a text shared between the two frames would be changed or freed beneath frame 1.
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
    // The delta changes nothing, so "first" can come only from the stored frame 1. The current
    // frame said "second" until then, which the dropped frame 3 left alone.
    back.Frame(4, 1).PlayerInfo(named, named).Entities({});
    Parse(back);
    ASSERT_NE(cl.frame.ps.name, nullptr);
    EXPECT_STREQ(cl.frame.ps.name, "first");
}

}  // namespace

namespace {

// Kinds whose effects come later are read past exactly: the message goes on with the next kind.
TEST_F(ParseTest, PayloadsAreReadPastExactly) {
    const float pos[3] = {1, 2, 3};
    // Each entry writes one whole message kind. A reader that takes a byte too many or too few
    // makes the parser see the probe behind it at the wrong offset, and the entry's name tells
    // which kind failed.
    const struct {
        const char *name;
        std::function<void(server_message_t &)> write;
    } cases[] = {
        {"confirmation", [&](server_message_t &m) { m.Byte(svc_temp_entity).Byte(2); MSG_WritePos(&m.sb, pos); }},
        {"missile", [&](server_message_t &m) {
             m.Byte(svc_temp_entity).Byte(3);
             MSG_WritePos(&m.sb, pos);
             m.Short(4).Short(300).Short(900).Byte(64);
         }},
        {"text tag", [&](server_message_t &m) {
             m.Byte(svc_temp_entity).Byte(5);
             MSG_WritePos(&m.sb, pos);
             m.String("+5").Long(-1).Short(3).Long(1000).Long(500).Float(1).Float(2);
         }},
        {"indicator", [](server_message_t &m) { m.Byte(svc_temp_entity).Byte(6).Long(7).Long(-1); }},
        {"render effect", [](server_message_t &m) { m.Byte(svc_temp_entity).Byte(7).Raw(std::string(50, 'e')); }},
        {"pair", [](server_message_t &m) { m.Byte(svc_temp_entity).Byte(8).Long(1).Long(2); }},
        {"byte", [](server_message_t &m) { m.Byte(svc_temp_entity).Byte(9); }},
        {"keyed tag off", [](server_message_t &m) { m.Byte(svc_temp_entity).Byte(10).Short(1).Long(2).Byte(0); }},
        {"keyed tag", [&](server_message_t &m) {
             // The keyed tag comes in two lengths. With 0 in the byte after the key the record
             // ends there, as in the case above; with 1 the text, position and timing fields
             // follow.
             m.Byte(svc_temp_entity).Byte(10).Short(1).Long(2).Byte(1).Long(1);
             MSG_WritePos(&m.sb, pos);
             m.Long(7).Float(40).String("tag").Long(-1).Short(3).Long(1000).Long(0).Float(0).Float(0).Byte(1);
         }},
        {"music map", [](server_message_t &m) { m.Byte(svc_music).Byte(1).Byte(1).Long(0).Long(5).String("a;b"); }},
        {"music play", [](server_message_t &m) {
             m.Byte(svc_music).Byte(3).Byte(0).Long(0).Long(0).Long(0).Long(0).Long(6).String("c");
         }},
        {"music stop", [](server_message_t &m) { m.Byte(svc_music).Byte(4).Byte(1); }},
        {"music thematic", [](server_message_t &m) { m.Byte(svc_music).Byte(6).Long(0).Long(0).Long(1).String("t"); }},
        {"music volume", [](server_message_t &m) { m.Byte(svc_music).Byte(8).Long(90); }},
        {"ping", [](server_message_t &m) { m.Byte(svc_minimap_ping).Float(1).Float(2).Float(3).Long(-1).Byte(1); }},
        {"fog", [](server_message_t &m) {
             m.Byte(svc_fog).Byte(0x0A).Short(4).Short(4).Short(0).Short(1).Short(2).Byte(2).Byte(0x0F);
         }},
        {"unit ui", [](server_message_t &m) {
             m.Byte(svc_unit_ui).Byte(1).Short(7).Byte(1).String("a").String("b").String("c").String("d").Byte(1);
             m.Byte(0).Byte(1).String("e").Short(2);
         }},
        {"menu window", [](server_message_t &m) { m.Byte(svc_menu_window).String("old").Byte(2); }},
        {"cursor", [](server_message_t &m) {
             m.Byte(svc_cursor);
             const entity_state_t e = Entity(0, 5);
             MSG_WriteDeltaEntity(&m.sb, nullptr, &e, true);
         }},
        {"loading chunk", [](server_message_t &m) { m.Byte(svc_loading_screen).Long(10).Long(0).Long(4).Raw("abcd"); }},
        {"rejoin", [](server_message_t &m) {
             m.Byte(svc_rejoin).String("0123456789abcdef").String("fedcba9876543210").String("Ann");
         }},
        {"lobby chat", [](server_message_t &m) { m.Byte(svc_lobby_chat).Byte(1).String("Ann: hi\x01"); }},
        {"print", [](server_message_t &m) { m.Byte(svc_print).String("hello"); }},
        {"nop", [](server_message_t &m) { m.Byte(svc_nop); }},
    };
    for (const auto &c : cases) {
        // The count is reset for each case, or a selection left by the one before would hide a
        // failure.
        cl.selection_count = 0;
        server_message_t m;
        c.write(m);
        m.Byte(svc_set_selection).Byte(1).Long(5);
        Parse(m);
        EXPECT_EQ(cl.selection_count, 1u) << c.name;
    }
    // The cursor case leaves more than a read position behind: the entity it carried stays set
    // after the later messages.
    EXPECT_NE(cl.cursor_entity, nullptr);
    EXPECT_EQ(cl.cursor_entity->model, 5);
}

TEST_F(ParseTest, TerrainMaskChunkChecks) {
    const auto frame_with_chunk = [&](uint16_t width, uint16_t height, uint16_t first, uint16_t rows, float cell,
                                      const std::string &payload) {
        server_message_t m;
        // The frame is written by hand up to its game payload: number 1, time 100, no base, and
        // the header word 0x4000, after which a terrain-mask chunk follows instead of a weather
        // list. The payload size is taken from the string, so the cases vary the content and not
        // the length field.
        m.Byte(svc_frame).Long(1).Long(100).Long(-1).Short(0x4000);
        m.Short(width).Short(height).Short(first).Short(rows).Short(static_cast<int>(payload.size())).Short(0);
        m.Float(0).Float(0).Float(cell).Raw(payload);
        m.Byte(svc_set_selection).Byte(1).Long(5);
        return m;
    };
    const struct {
        uint16_t width, height, first, rows;
        float cell;
        std::string payload, line;
    } cases[] = {
        {4, 4, 0, 4, 32, std::string("\x02\xff\xff", 3), ""},
        {0, 4, 0, 4, 32, "\x02\xff", "CL_ParseFrame: invalid terrain-mask chunk 0x4 first=0 rows=4 payload=2\n"},
        {4, 4, 3, 2, 32, "\x02\xff", "CL_ParseFrame: invalid terrain-mask chunk 4x4 first=3 rows=2 payload=2\n"},
        {4, 4, 0, 4, 0, "\x02\xff", "CL_ParseFrame: invalid terrain-mask chunk 4x4 first=0 rows=4 payload=2\n"},
        {4096, 2048, 0, 1, 32, "\x02\xff", "CL_ParseFrame: invalid terrain-mask RLE 4096x2048 first=0 rows=1 payload=2\n"},
        {4, 4, 0, 4, 32, "\x02", "CL_ParseFrame: invalid terrain-mask RLE 4x4 first=0 rows=4 payload=1\n"},
    };
    for (const auto &c : cases) {
        cl.selection_count = 0;
        auto m = frame_with_chunk(c.width, c.height, c.first, c.rows, c.cell, c.payload);
        const std::string err = Parse(m);
        if (c.line.empty()) {
            EXPECT_EQ(cl.selection_count, 1u) << err;
        } else {
            EXPECT_NE(err.find(c.line), std::string::npos) << err;
            EXPECT_EQ(cl.selection_count, 0u) << "the rest is dropped";
        }
    }
}

}  // namespace

namespace {

TEST_F(ParseTest, ViewOverrideHoldsForAQuarterSecond) {
    const player_state_t none;
    player_state_t ps;
    ps.viewangles[0] = 10;
    ps.distance[0] = 900;
    server_message_t f1;
    f1.Frame(1, -1).PlayerInfo(none, ps).Entities({});
    Parse(f1);
    // The override is stamped with the client time of frame 1. Frames are 100 ms apart, so frame 2
    // finds it 100 ms old and keeps it, while frame 5 finds it 400 ms old, past the quarter
    // second, and goes back to the server's view.
    cl.view_override = {1, {30, 0, 0}, 1200, cl.time};
    server_message_t f2;  // 100 ms later the server still reports its own view
    f2.Frame(2, 1).PlayerInfo(ps, ps).Entities({});
    Parse(f2);
    EXPECT_EQ(cl.refdef.view.angles[0], 30.0f);
    // The previous view is overridden along with the current one; otherwise the camera would blend
    // from the server's distance of 900 towards 1200.
    EXPECT_EQ(cl.refdef.previous_view.distance, 1200.0f);
    EXPECT_TRUE(cl.view_override.pending);
    server_message_t f5;  // 400 ms after the override was made
    f5.Frame(5, 2).PlayerInfo(ps, ps).Entities({});
    Parse(f5);
    EXPECT_FALSE(cl.view_override.pending);
    EXPECT_EQ(cl.refdef.view.angles[0], 10.0f);

    player_state_t loading = ps;
    loading.client_ui_state = 1;
    // This override is only 100 ms old when frame 6 arrives. What ends it is client_ui_state
    // turning to 1, not its age.
    cl.camera_override = {1, 1, 5, 5, cl.time};
    server_message_t f6;
    f6.Frame(6, 5).PlayerInfo(ps, loading).Entities({});
    Parse(f6);
    EXPECT_FALSE(cl.camera_override.pending) << "loading clears both overrides";
}

}  // namespace
