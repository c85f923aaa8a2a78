// Pending configstrings: what a change while loading or in a game sends, to whom, and when a
// client's budget or its reliable data in flight holds a slot back.
#include "sv_fixture.h"

namespace svtest {
namespace {

class SvPending : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // Set before the map start, so that the stub module changes the slot while the map is
        // still loading.
        Cvar_Set("stub_script", "0:cs 3872 while-loading");
        SV_Map(kTestMap);
        ASSERT_EQ(sv.state, ss_game);
        EXPECT_EQ(sv.cs_sent[3872], 1) << "a change while loading reaches clients with the signon";
        // With all slots marked as sent, only those that a test changes are pending.
        for (int i = 0; i < MAX_CONFIGSTRINGS; ++i)
            sv.cs_sent[i] = 1;  // the map start's own slots are not what these tests watch
    }
    // Builds the wire form by hand: command, index low byte first, text and terminator. Index 3873
    // is 0x0f21, so its bytes are 0x21 and 0x0f.
    static std::string Record(int index, const std::string &text) {
        std::string r(1, char(svc_configstring));
        r += char(index & 0xff);
        r += char(index >> 8);
        return r + text + '\0';
    }
    static int Count(const std::vector<packet_t> &packets, const std::string &needle) {
        int n = 0;
        for (const packet_t &p : packets)
            for (size_t at = p.bytes.find(needle); at != std::string::npos; at = p.bytes.find(needle, at + 1))
                ++n;
        return n;
    }
};

TEST_F(SvPending, ChangesInAGameGoOutWithTheNextClientMessages) {
    EXPECT_STREQ(sv.configstrings[3872], "while-loading");
    const netadr_t to = IPv4(2, 4000);
    AddRemote(0, to, cs_spawned);
    Sent().clear();

    PF_Configstring(3873, "hello");
    PF_Configstring(3874, "gone");
    // Set and emptied before a frame has run, so neither the old text nor an empty record may go
    // out.
    PF_Configstring(3874, "");
    EXPECT_EQ(sv.cs_sent[3873], 0);
    SV_Frame(100);
    EXPECT_EQ(sv.cs_sent[3873], 1);
    const std::vector<packet_t> got = SentTo(to);
    ASSERT_EQ(got.size(), 1u);
    const std::string record = Record(3873, "hello");
    // Skips the 8 byte channel header and takes one byte beyond the record, which must be the
    // start of the frame.
    EXPECT_EQ(got[0].bytes.substr(8, record.size() + 1), record + char(svc_frame))
        << "in the reliable block, before the frame";
    EXPECT_EQ(Count(Sent(), Record(3874, "gone")) + Count(Sent(), Record(3874, "")), 0)
        << "a slot emptied in a game is never sent";
}

TEST_F(SvPending, ClientWithReliableDataInFlightGetsTheSlotLater) {
    const netadr_t busy_at = IPv4(2, 4000), free_at = IPv4(3, 4001);
    client_t *busy = AddRemote(0, busy_at, cs_spawned);
    AddRemote(1, free_at, cs_spawned);
    // Reliable data that leaves no room for the slot: it goes out and waits for its ack.
    const std::string filler(1360, 'f');
    // With its terminator the filler takes 1361 bytes of the client's reliable buffer.
    MSG_WriteString(Netchan_Reliable(&busy->netchan), filler.c_str());
    Sent().clear();

    PF_Configstring(3880, "later");
    // For the busy client this call only sends the filler, which empties its buffer but leaves the
    // block unacknowledged. The other client takes the slot now, yet the slot stays pending
    // because one client missed it.
    SV_QueuePendingConfigStrings();
    EXPECT_EQ(sv.cs_sent[3880], 0) << "a client was skipped";
    EXPECT_GT(busy->netchan.reliable_length, 0u);
    EXPECT_EQ(Netchan_Reliable(&busy->netchan)->cursize, 0u) << "the filler went out first";
    EXPECT_EQ(Netchan_Reliable(&svs.clients[1].netchan)->cursize, Record(3880, "later").size());

    SV_QueuePendingConfigStrings();
    EXPECT_EQ(sv.cs_sent[3880], 1);
    EXPECT_EQ(Netchan_Reliable(&busy->netchan)->cursize, Record(3880, "later").size())
        << "queued behind the block in flight";
    // cs_sent is kept per slot and not per client, so a retry goes to both: 2 * 9 bytes here.
    // Receivers must accept the same value twice.
    EXPECT_EQ(Netchan_Reliable(&svs.clients[1].netchan)->cursize, 2 * Record(3880, "later").size())
        << "offered again to the client that took it";
}

TEST_F(SvPending, OversizeSlotIsReportedOncePerClient) {
    client_t *tiny = AddRemote(0, IPv4(2, 4000), cs_spawned);
    // Static because the client's message buffer points at it and the client table outlives this
    // function.
    static uint8_t small[64];
    SZ_Init(&tiny->netchan.message, small, sizeof(small));
    // The record is 3 + 40 + 1 = 44 bytes. It is refused although the buffer has 64, so the limit
    // lies below the buffer's size.
    PF_Configstring(3890, std::string(40, 'x').c_str());
    testing::internal::CaptureStderr();
    // Three attempts must give one line, and the slot stays pending after each.
    for (int i = 0; i < 3; ++i)
        SV_QueuePendingConfigStrings();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "SV_QueueConfigString: configstring 3890 exceeds message limit\n");
    EXPECT_EQ(sv.cs_sent[3890], 0);
    // Gives the client its normal buffer back, after which the slot that was held goes out without
    // being set again.
    SV_InitClientMessage(tiny);
    SV_QueuePendingConfigStrings();
    EXPECT_EQ(sv.cs_sent[3890], 1);
}

}  // namespace
}  // namespace svtest
