// The hub alone: its message framing, its control lines and its device and user rules.
#include <gtest/gtest.h>

#include "modules/online/online_hub.h"
#include "modules/online/online_wire.h"

namespace {

// Drives the hub with messages built in memory, without sockets or a client library. Request()
// makes the bare message, and the tests fill in texts and numbers before passing it to Receive.
// The answer is fetched with TakeReply under the same connection and sequence number, while
// notifications wait in a queue per connection that TakeDue empties. A connection must say hello,
// obtain a device id, log in and create a user before it can own or join a lobby. Result codes are
// compared as plain numbers.
hub_msg_t Request(uint8_t op, uint32_t seq) {
    hub_msg_t m;
    m.type = HUB_REQUEST;
    m.op = op;
    m.seq = seq;
    return m;
}

TEST(OnlineHubWire, MessagesRoundTripAndBadFramesAreRefused) {
    hub_msg_t m = Request(HUB_LOGIN, 77);
    // Values chosen to strain the encoding: a negative result, the lowest 64-bit number and a text
    // longer than one length byte could describe.
    m.result = -5;
    m.num[0] = INT64_MIN;
    m.num[3] = 42;
    m.text[0] = "Player";
    m.text[2] = std::string(300, 'x');
    // The length is given because the literal starts with a zero byte and would otherwise make an
    // empty string.
    m.data = std::string("\0\1\2", 3);
    std::string bytes;
    Hub_Encode(m, &bytes);
    // Hub_Encode appends, so bytes now holds two frames back to back, as a stream might deliver
    // them.
    Hub_Encode(Request(HUB_HELLO, 1), &bytes);

    hub_msg_t out;
    size_t used = 0;
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
    ASSERT_EQ(Hub_Decode(p, bytes.size(), &out, &used), 1);
    EXPECT_EQ(out.op, HUB_LOGIN);
    EXPECT_EQ(out.seq, 77u);
    EXPECT_EQ(out.result, -5);
    EXPECT_EQ(out.num[0], INT64_MIN);
    EXPECT_EQ(out.num[3], 42);
    EXPECT_EQ(out.text[0], "Player");
    EXPECT_EQ(out.text[2], m.text[2]);
    EXPECT_EQ(out.data, m.data);
    // The count from the first decode is where the second frame starts. Both arguments are
    // computed before the call overwrites used.
    ASSERT_EQ(Hub_Decode(p + used, bytes.size() - used, &out, &used), 1);
    EXPECT_EQ(out.op, HUB_HELLO);

    // Every cut of a frame waits for more bytes.
    std::string one;
    Hub_Encode(m, &one);
    for (size_t n = 0; n < one.size(); ++n)
        ASSERT_EQ(Hub_Decode(reinterpret_cast<const uint8_t *>(one.data()), n, &out, &used), 0) << n;

    // Changes one byte in a copy of a good frame, so each refusal below has a single cause.
    auto corrupt = [&](size_t at, uint8_t value) {
        std::string b = one;
        b[at] = static_cast<char>(value);
        return Hub_Decode(reinterpret_cast<const uint8_t *>(b.data()), b.size(), &out, &used);
    };
    EXPECT_EQ(corrupt(3, 0x7f), -1);   // body larger than a frame may be
    EXPECT_EQ(corrupt(4, 9), -1);      // unknown message type
    EXPECT_EQ(corrupt(5, 200), -1);    // unknown op
    EXPECT_EQ(corrupt(47, 0xff), -1);  // first text's length runs past the body
    std::string longer = one;
    // The length is stored low byte first, so this claims one more byte and the next line supplies
    // it. The frame is complete, and only the unread byte in its body makes it bad. The low byte
    // must not be 255, or it would wrap to 0.
    longer[0] = static_cast<char>(longer[0] + 1);  // a body with a byte left over
    longer.push_back('\0');
    EXPECT_EQ(Hub_Decode(reinterpret_cast<const uint8_t *>(longer.data()), longer.size(), &out, &used), -1);
}

TEST(OnlineHubControl, BadLinesAreRefusedWithAReason) {
    OnlineHub hub;
    // The digits-only expire_auth line is 33 characters long, one more than the 32 of a user id.
    // Fail refuses hello although it is a known op.
    for (const char *line : {"fail", "fail login", "fail login x", "fail login -1", "fail hello 3", "fail nosuch 3",
                             "delay login 1 2", "expire_auth", "expire_auth 0", "expire_auth XYZ",
                             "expire_auth 123456789012345678901234567890123", "login_status 1", "login_status 1 x",
                             "frobnicate 1", "lobby max", "lobby max=65", "lobby members=0", "lobby owner=xyz",
                             "lobby i:crc=abc", "lobby colour=red", "member", "member lobby-000001 1 0",
                             "member x 1 9"}) {
        // A new string for each line, so a reason left by the previous one cannot pass for this
        // one's.
        std::string why;
        EXPECT_FALSE(hub.Control(line, &why)) << line;
        EXPECT_FALSE(why.empty()) << line;
    }
    // Blank lines are accepted, and so is a lobby created already full, with two members of two.
    // No reason string is passed, which Control allows.
    for (const char *line : {"", "  ", "fail login 7", "delay login 0", "expire_auth 1", "login_status 2 0",
                             "fail update_lobby 7", "lobby", "lobby owner=5 max=2 members=2 i:crc=-4 s:map=a\\b.vrx"})
        EXPECT_TRUE(hub.Control(line)) << line;
}

TEST(OnlineHubRules, OneDevicePerKeyAndUsersCountUp) {
    std::vector<std::string> log;
    OnlineHub hub([&log](const std::string &line) { log.push_back(line); });
    // Works only for requests answered at once, since the reply is taken straight after Receive.
    // It is matched by sequence number, so each request on a connection needs its own.
    auto call = [&hub](int conn, hub_msg_t m) {
        hub.Receive(conn, m);
        hub_msg_t reply;
        EXPECT_TRUE(hub.TakeReply(conn, m.seq, &reply));
        return reply;
    };
    for (int conn : {1, 2}) {
        hub.Connect(conn);
        hub_msg_t hello = Request(HUB_HELLO, 1);
        hello.text[0] = "device-" + std::to_string(conn);
        EXPECT_EQ(call(conn, hello).result, 0);
    }
    EXPECT_EQ(call(1, Request(HUB_LOGIN, 2)).result, 18);  // no device id yet
    EXPECT_EQ(call(1, Request(HUB_DEVICE_ID, 3)).result, 0);
    // The device already has an id, so asking again is refused with 24 rather than given a second
    // one.
    EXPECT_EQ(call(1, Request(HUB_DEVICE_ID, 4)).result, 24);
    EXPECT_EQ(call(2, Request(HUB_DEVICE_ID, 5)).result, 0);

    // The second device signs up first and gets user 1.
    hub_msg_t login = call(2, Request(HUB_LOGIN, 6));
    // Result 3 means that the device is known but has no user yet; num[0] then carries the token
    // that HUB_CREATE_USER must return.
    ASSERT_EQ(login.result, 3);
    hub_msg_t create = Request(HUB_CREATE_USER, 7);
    create.num[0] = login.num[0];
    EXPECT_EQ(call(2, create).text[0], OnlineHub::UserText(1));
    create.seq = 8;
    EXPECT_EQ(call(2, create).result, 2);  // a token serves once

    login = call(1, Request(HUB_LOGIN, 9));
    // The sequence number 8 is reused here without a clash, because replies are kept per
    // connection.
    create.num[0] = login.num[0];
    EXPECT_EQ(call(1, create).text[0], "00000000000000000000000000000002");
    // With a user in place, the same login now returns 0 and the user's id in place of a token.
    login = call(1, Request(HUB_LOGIN, 10));
    EXPECT_EQ(login.result, 0);
    EXPECT_EQ(login.text[0], OnlineHub::UserText(2));
    EXPECT_EQ(log.back(), "hub: 00000000000000000000000000000002 login -> 0");

    // Notifications reach the connections of that user only; a closed connection loses its queue.
    ASSERT_TRUE(hub.Control("expire_auth 2"));
    EXPECT_TRUE(hub.TakeDue(2).empty());
    std::vector<hub_msg_t> due = hub.TakeDue(1);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].type, HUB_NOTIFY);
    EXPECT_EQ(due[0].op, HUB_AUTH_EXPIRATION);
    ASSERT_TRUE(hub.Control("delay login 50"));
    // Sent without the helper because the reply is held back for 50 ms. Disconnecting drops it,
    // and -1 then means nothing is queued.
    hub.Receive(1, Request(HUB_LOGIN, 11));
    EXPECT_EQ(hub.MillisecondsToNext(), 50);
    hub.Disconnect(1);
    EXPECT_EQ(hub.MillisecondsToNext(), -1);
}

TEST(OnlineHubRules, LobbiesKeepTheirOwnersRulesAndTellTheirMembers) {
    OnlineHub hub;
    uint32_t seq = 100;
    // For a new lobby a is the number of slots and b the permission; for a search they are the
    // free slots wanted and the result limit.
    auto call = [&hub, &seq](int conn, uint8_t op, const std::string &text = "", int64_t a = 0, int64_t b = 0) {
        hub_msg_t m = Request(op, seq++);
        m.text[0] = text;
        m.num[0] = a;
        m.num[1] = b;
        hub.Receive(conn, m);
        hub_msg_t reply;
        EXPECT_TRUE(hub.TakeReply(conn, m.seq, &reply));
        return reply;
    };
    for (int conn : {1, 2, 3}) {
        hub.Connect(conn);
        hub_msg_t hello = Request(HUB_HELLO, 1);
        hello.text[0] = "device-" + std::to_string(conn);
        call(conn, HUB_HELLO, hello.text[0]);
        EXPECT_EQ(call(conn, HUB_CREATE_LOBBY, "b", 2, 0).result, 3);  // not signed in
        call(conn, HUB_DEVICE_ID);
        const hub_msg_t login = call(conn, HUB_LOGIN);
        // Users are numbered as they are created, so in this test connection n is user n.
        call(conn, HUB_CREATE_USER, "", login.num[0]);
    }
    // Three lobbies for the searches below: one with two slots that will fill up, one by
    // invitation with four, and one in another bucket.
    const std::string open = call(1, HUB_CREATE_LOBBY, "vorthane-36-0", 2, 0).text[0];
    const std::string invited = call(1, HUB_CREATE_LOBBY, "vorthane-36-0", 4, 2).text[0];
    call(1, HUB_CREATE_LOBBY, "vorthane-36-1", 4, 0);
    EXPECT_EQ(call(1, HUB_CREATE_LOBBY, "b", 65, 0).result, 2);

    EXPECT_EQ(call(2, HUB_JOIN_LOBBY, invited).result, 5);
    EXPECT_EQ(call(2, HUB_JOIN_LOBBY, "lobby-999999").result, 18);
    // The owner and this member now fill both slots, which is why connection 3 is turned away with
    // 9.
    EXPECT_EQ(call(2, HUB_JOIN_LOBBY, open).result, 0);
    std::vector<hub_msg_t> told = hub.TakeDue(1);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].op, HUB_MEMBER_STATUS);
    EXPECT_EQ(told[0].text[1], OnlineHub::UserText(2));
    EXPECT_EQ(told[0].num[0], 0);
    EXPECT_EQ(call(3, HUB_JOIN_LOBBY, open).result, 9);  // full
    EXPECT_EQ(call(2, HUB_DESTROY_LOBBY, open).result, 5);
    EXPECT_EQ(call(3, HUB_LOBBY_DETAILS, open).result, 18);  // only members read a lobby

    // Only the owner updates; the members hear of it.
    hub_lobby_t change;
    change.id = open;
    change.permission = -1;
    change.attributes = {{"name", 2, 0, "Test"}};
    hub_msg_t update = Request(HUB_UPDATE_LOBBY, seq++);
    Hub_EncodeLobbies({change}, &update.data);
    // The member tries first and is refused with 5, then the owner succeeds.
    for (int conn : {2, 1}) {
        update.seq = seq++;
        hub.Receive(conn, update);
        hub_msg_t reply;
        ASSERT_TRUE(hub.TakeReply(conn, update.seq, &reply));
        EXPECT_EQ(reply.result, conn == 1 ? 0 : 5);
    }
    told = hub.TakeDue(2);
    // Exactly one notice since connection 2 joined: neither its own join nor its refused update
    // was reported to it.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].op, HUB_LOBBY_UPDATE);
    EXPECT_EQ(hub.Lobby(open)->attributes.size(), 1u);

    // A search filters by bucket and free slots only: the invite-only lobby is found.
    std::vector<hub_lobby_t> found;
    // Asking for one free slot leaves out the full lobby, two of two, and keeps the invited one,
    // one of four.
    ASSERT_TRUE(Hub_DecodeLobbies(call(3, HUB_SEARCH, "vorthane-36-0", 1, 64).data, &found));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, invited);
    // A slot count of -1 drops that filter, so two lobbies match in this bucket and the limit of 1
    // cuts the answer short.
    ASSERT_TRUE(Hub_DecodeLobbies(call(3, HUB_SEARCH, "vorthane-36-0", -1, 1).data, &found));
    EXPECT_EQ(found.size(), 1u);
    // With no bucket named, all three lobbies come back, the full one included. The refused
    // request for 65 slots left none behind.
    ASSERT_TRUE(Hub_DecodeLobbies(call(3, HUB_SEARCH, "", -1, 64).data, &found));
    EXPECT_EQ(found.size(), 3u);

    // The owner's last connection goes: its lobbies close and the members are told.
    hub.Disconnect(1);
    // Connection 2 was in just one of the three closed lobbies, so it gets a single notice, with 5
    // where a join had 0.
    told = hub.TakeDue(2);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].num[0], 5);
    EXPECT_TRUE(hub.LobbyIds().empty());
}

}  // namespace
