// Map download on a connected client: three windows with progress by tenths and "mapready",
// the host's faults (damaged bytes, no map, an impossible size, silence), chunks that do not
// fit, paths refused before anything opens, storage failures, and the rejoin sign-on waiting.
#include "dl_fixture.h"

namespace dltest {
namespace {

// Puts a connected client through map downloads by feeding it packets and checking its requests,
// queued commands, error text and the files under home. LobbyOn names a map; if the client lacks
// it, a getmap request goes out, the fake host answers with chunks, and further requests follow
// until the file is whole or the download ends. The tests share the client's globals (cl_mapxfer,
// cls, cl_realtime) and the list of sent packets, so they clear or reset these before measuring a
// new step.
const char *kBig = "Maps\\Download\\Big.vrx";

class MapTransferTest : public DownloadTest {
protected:
    // At 1200 bytes a chunk this makes 83 full chunks and a last one of 400 bytes. With windows of
    // 38400 bytes it needs three requests, the last for 23200 bytes.
    std::string source = RandomBytes(100000, 7);
    std::string BigOnDisk() const { return home + "/Maps/Download/Big.vrx"; }
    // Answers requests until none is left; answers what the client wrote.
    static std::string Serve(FakeMapHost &host) {
        // Google Test allows one capture of standard error at a time, so a caller must end its own
        // capture before calling Serve.
        testing::internal::CaptureStderr();
        // An answered window may make the client ask for the next one, so the loop goes on until a
        // pass finds no new request.
        while (host.AnswerNew()) {
        }
        return testing::internal::GetCapturedStderr();
    }
    static size_t Count(const std::string &hay, const std::string &needle) {
        size_t n = 0;
        // The search moves on by one character, so overlapping matches count too.
        for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
            ++n;
        return n;
    }
    // Eight lower-case digits with leading zeros, the form in which the client's messages and its
    // mapready command show a CRC.
    static std::string Hex(uint32_t v) {
        char text[16];
        snprintf(text, sizeof(text), "%08x", v);
        return text;
    }
};

TEST_F(MapTransferTest, ThreeWindowsProgressByTenthsThenMapReady) {
    SentPackets().clear();
    const std::string start = LobbyOn(kBig);
    EXPECT_NE(start.find("CL_MapTransfer: downloading Maps\\Download\\Big.vrx from the host\n"), std::string::npos)
        << start;
    ASSERT_EQ(Requests(), std::vector<uint32_t>{0});
    // The first window is 32 chunks of 1200 bytes. It is set before the host has stated a size.
    EXPECT_EQ(cl_mapxfer.window_end, 38400u);

    FakeMapHost host(source);
    const std::string err = Serve(host);
    EXPECT_EQ(Requests(), (std::vector<uint32_t>{0, 38400, 76800})) << "the next window once the last one is whole";
    std::vector<std::string> expected;
    // A chunk is 1.2% of the map, so progress steps over the exact tenths: eight chunks make 9.6%,
    // the ninth makes 10.8% and reports 10.
    for (int p = 10; p <= 100; p += 10) {
        EXPECT_EQ(Count(err, "CL_MapTransfer: " + std::to_string(p) + "%\n"), 1u) << p << "\n" << err;
        expected.push_back("mapprogress " + std::to_string(p));
    }
    EXPECT_EQ(err.find("CL_MapTransfer: 0%"), std::string::npos);
    const std::string crc = Hex(Crc(source));
    EXPECT_NE(err.find("CL_MapTransfer: received Maps\\Download\\Big.vrx (100000 bytes, crc " + crc + ")\n"),
              std::string::npos)
        << err;
    expected.push_back("mapready " + crc + " \"Maps\\Download\\Big.vrx\"");
    // The whole list is compared, so this also proves the order: mapready comes after the last
    // progress command, and no command reports a value between the tenths.
    EXPECT_EQ(Commands(), expected);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both 100000-byte strings.
    EXPECT_TRUE(Slurp(BigOnDisk()) == source);
    EXPECT_FALSE(Exists(BigOnDisk() + ".part"));
    EXPECT_FALSE(cl_mapxfer.active);

    // The same lobby again, in another letter case: confirmed, so nothing more is sent.
    SZ_Clear(Netchan_Reliable(&cls.netchan));
    // The reliable buffer and the packet list are both emptied, so the empty results below speak
    // for this lobby alone.
    SentPackets().clear();
    EXPECT_EQ(LobbyOn("maps\\download\\BIG.vrx").find("CL_MapTransfer"), std::string::npos);
    EXPECT_TRUE(Requests().empty());
    EXPECT_TRUE(Commands().empty());

    // A map already on disk is reported with its CRC, never fetched.
    CL_MapTransferReset();
    // The reset also forgot that this map was confirmed, so the same lobby yields one mapready
    // again where the lobby above yielded none.
    LobbyOn(kBig);
    EXPECT_TRUE(Requests().empty());
    EXPECT_EQ(Commands(), std::vector<std::string>{"mapready " + crc + " \"Maps\\Download\\Big.vrx\""});
}

TEST_F(MapTransferTest, DamagedBytesAreAskedAgainThenGivenUp) {
    LobbyOn(kBig);
    FakeMapHost host(source);
    // Flipping one bit of the stated CRC makes intact bytes look damaged, so the mismatch shows
    // when the file is complete.
    host.stated_crc ^= 1;
    testing::internal::CaptureStderr();
    for (int pass = 0; pass < 2; ++pass)  // one window after the restart
        host.AnswerNew();
    // The third answer completes the file with the window from 76800, which brings the mismatch
    // and a new request from 0. The fourth answer serves that request.
    host.AnswerNew();
    host.AnswerNew();
    std::string err = testing::internal::GetCapturedStderr();
    const std::string damaged = "CL_MapTransfer: Maps\\Download\\Big.vrx arrived damaged (crc " + Hex(Crc(source)) +
                                ", host " + Hex(Crc(source) ^ 1) + "); asking again\n";
    const size_t at = err.find(damaged);
    ASSERT_NE(at, std::string::npos) << err;
    // The search starts at the damage message, because the first pass may have printed its own 1%
    // line. One chunk is 1.2%, shown as 1%.
    EXPECT_NE(err.find("CL_MapTransfer: 1%\n", at), std::string::npos) << "the first chunk after the restart reports";
    ASSERT_GE(Requests().size(), 4u);
    EXPECT_EQ(Requests()[3], 0u) << "from the start";
    EXPECT_FALSE(Exists(BigOnDisk()));

    host.stated_crc ^= 1;  // the host mends: the second pass arrives whole
    err = Serve(host);
    EXPECT_NE(err.find("CL_MapTransfer: received "), std::string::npos) << err;
    EXPECT_TRUE(Slurp(BigOnDisk()) == source);

    // A host that keeps sending damaged bytes: three restarts, then the client leaves.
    std::filesystem::remove(BigOnDisk());
    // With the stored copy removed and a new connection made, the next lobby has to download the
    // map again instead of reporting it.
    CL_DisconnectInternal(nullptr, false, false);
    Connect(true);
    SentPackets().clear();
    LobbyOn(kBig);
    FakeMapHost bad(source);
    bad.stated_crc ^= 1;
    err = Serve(bad);
    // Passes one to three each end in a new request from 0. The fourth mismatch disconnects, which
    // leaves Serve no request to answer and so ends its loop.
    EXPECT_EQ(Count(err, "); asking again\n"), 3u) << err;
    EXPECT_NE(err.find("CL_MapTransfer: Maps\\Download\\Big.vrx arrived damaged 4 times"), std::string::npos) << err;
    EXPECT_NE(err.find("CL_Disconnect: The map could not be downloaded intact.\n"), std::string::npos) << err;
    EXPECT_EQ(cls.state, ca_disconnected);
    // A mapready in one of these packets would tell the host that the client holds a map whose CRC
    // did not match.
    for (const sent_packet_t &p : SentPackets())
        EXPECT_EQ(p.bytes.find("mapready"), std::string::npos);
    EXPECT_FALSE(Exists(BigOnDisk()));
    EXPECT_FALSE(Exists(BigOnDisk() + ".part"));
}

TEST_F(MapTransferTest, HostRefusalsEndTheDownload) {
    // A total of 0 is the host's way to say it has no map to send. 2147483648 is one more than the
    // largest signed 32-bit value, the limit named in the message.
    const struct {
        uint32_t total;
        const char *line;
    } cases[] = {
        {0, "CL_MapTransfer: the host cannot send Maps\\Download\\Big.vrx\n"},
        {2147483648u, "CL_MapTransfer: the host states 2147483648 bytes for Maps\\Download\\Big.vrx, more than any map "
                      "(2147483647); refused\n"},
    };
    for (const auto &c : cases) {
        CL_MapTransferReset();
        LobbyOn(kBig);
        // The packet has 26 bytes before its data, so this cut leaves 600 of the 1000 bytes it
        // announces.
        Deliver(LocalAddress(kHostPort), MapData(1000, 5, 0, std::string(1000, 'a')).substr(0, 26 + 600));  // first chunk
        ASSERT_TRUE(cl_mapxfer.file == nullptr) << "a chunk cut short is not taken";
        // A good chunk opens the part file first, so the refusal below has something to clean up.
        Deliver(LocalAddress(kHostPort), MapData(100000, 5, 0, std::string(1200, 'a')));
        ASSERT_TRUE(Exists(BigOnDisk() + ".part"));
        testing::internal::CaptureStderr();
        // Both totals differ from the 100000 already accepted, yet they end the download, while a
        // plain mismatch such as 99999 is ignored. The refusal therefore has to be recognised
        // before the totals are compared.
        Deliver(LocalAddress(kHostPort), MapData(c.total, 0, 0, ""));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.line), std::string::npos) << err;
        EXPECT_FALSE(cl_mapxfer.active);
        EXPECT_FALSE(Exists(BigOnDisk() + ".part"));
        // A refusal costs the download but not the connection, unlike repeated damage, which
        // disconnects.
        EXPECT_EQ(cls.state, ca_connected);
    }
}

TEST_F(MapTransferTest, OnlyTheExpectedChunkIsTaken) {
    LobbyOn(kBig);
    const std::string a(1200, 'a');
    const netadr_t host = LocalAddress(kHostPort);
    // The packet is the one accepted two lines below, so the sender's port alone decides here.
    Deliver(LocalAddress(kHostPort + 1), MapData(100000, 5, 0, a));
    EXPECT_EQ(cl_mapxfer.offset, 0u) << "a stranger";
    Deliver(host, MapData(100000, 5, 0, a));
    ASSERT_EQ(cl_mapxfer.offset, 1200u);
    // The next good chunk starts at 1200 and would move the offset to 2400, so an offset still at
    // 1200 shows that a packet was dropped. The last packet would reach 2401 of 2400 bytes.
    const struct {
        std::string packet;
        const char *why;
    } ignored[] = {
        {MapData(100000, 5, 2400, a), "a later offset"},
        {MapData(100000, 5, 0, a), "an earlier one"},
        {MapData(99999, 5, 1200, a), "another total"},
        {MapData(100000, 5, 1200, std::string(1201, 'a')), "more than 1200 bytes"},
        {MapData(100000, 5, 1200, a).substr(0, 26 + 1199), "shorter than its length"},
        {MapData(2400, 5, 1200, a + "b"), "past the total"},
    };
    for (const auto &c : ignored) {
        Deliver(host, c.packet);
        EXPECT_EQ(cl_mapxfer.offset, 1200u) << c.why;
    }
    EXPECT_EQ(cl_mapxfer.crc, 5u) << "total and CRC come from the first chunk";

    // Too short to be "mapdata": read as any other out-of-band text, which ignores it.
    sizebuf_t msg;
    // One byte less than the 26 that precede the data. The false result below leaves the packet to
    // the other out-of-band handlers.
    std::string shortp = MapData(100000, 5, 1200, "").substr(0, 25);
    // The buffer points into the string's own storage, so the string must outlive it. The bytes
    // are already there, so cursize is set by hand.
    SZ_Init(&msg, reinterpret_cast<uint8_t *>(shortp.data()), static_cast<uint32_t>(shortp.size()));
    msg.cursize = static_cast<uint32_t>(shortp.size());
    EXPECT_FALSE(CL_MapTransferPacket(&host, &msg));
    std::string full = MapData(100000, 5, 1200, a);
    SZ_Init(&msg, reinterpret_cast<uint8_t *>(full.data()), static_cast<uint32_t>(full.size()));
    msg.cursize = static_cast<uint32_t>(full.size());
    // This chunk would fit offset 1200, so the reset is what makes it unwanted. It still returns
    // true, because a mapdata packet must not be read as text.
    CL_MapTransferReset();
    EXPECT_TRUE(CL_MapTransferPacket(&host, &msg)) << "taken and ignored with no download";
    EXPECT_FALSE(Exists(BigOnDisk() + ".part")) << "the reset discarded the open file";
}

TEST_F(MapTransferTest, SilentHostIsAskedEveryQuarterSecond) {
    SentPackets().clear();
    LobbyOn(kBig);
    const uint32_t start = cl_realtime;
    // 21 frames of 50 ms cover 1050 ms: the request at 0 and repeats up to 1000, with the next one
    // due at 1250.
    Frames(21, 50);
    std::vector<uint32_t> at;
    for (const sent_packet_t &p : SentTo(kHostPort))
        if (p.bytes.find("getmap 36 0") != std::string::npos)
            at.push_back(p.realtime - start);
    EXPECT_EQ(at, (std::vector<uint32_t>{0, 250, 500, 750, 1000}));

    // A chunk moves the clock of the next repeat; progress asks nothing early.
    Deliver(LocalAddress(kHostPort), MapData(100000, 5, 0, std::string(1200, 'a')));
    SentPackets().clear();
    // Four frames reach 200 ms after the chunk, still short of the 250 ms wait. The fifth
    // completes it, and the repeat asks from 1200, keeping the chunk that arrived.
    Frames(4, 50);
    EXPECT_TRUE(Requests().empty());
    Frames(1, 50);
    EXPECT_EQ(Requests(), std::vector<uint32_t>{1200});
}

TEST_F(MapTransferTest, OnlineHostGetsWiderWindowsAndSlowerRepeats) {
    // The address is zeroed before the online type and id are set, so nothing of the old one
    // remains. The transfer takes its window and repeat time from this address type.
    cls.netchan.remote_address = netadr_t{};
    cls.netchan.remote_address.type = NA_ONLINE;
    snprintf(cls.netchan.remote_address.id, sizeof(cls.netchan.remote_address.id), "%032x", 7);
    SentPackets().clear();
    LobbyOn(kBig);
    EXPECT_EQ(cl_mapxfer.window_end, 144896u);
    // The online room's own checks would end this connection in a whole frame: step the download alone.
    auto requests = [] {
        size_t n = 0;
        for (const sent_packet_t &p : SentPackets())
            n += p.to.type == NA_ONLINE && p.bytes == OutOfBand("getmap 36 0");
        return n;
    };
    const uint32_t start = cl_realtime;
    // The first request counts from the lobby. At 2999 ms nothing is repeated and at 3000 ms the
    // repeat goes out, so the limit itself is included.
    cl_realtime = start + 2999;
    CL_MapTransferFrame();
    EXPECT_EQ(requests(), 1u);
    cl_realtime = start + 3000;
    CL_MapTransferFrame();
    EXPECT_EQ(requests(), 2u) << "repeated after 3000 ms";
}

TEST_F(MapTransferTest, UnsafeOrLocalPathsAreNeverFetched) {
    // A real file lies where the first two paths would lead, so following one of them would find
    // something to report.
    WriteFile(home + "/x.vrx", "secret");
    WriteFile(home + "/Other/y.vrx", "local");
    // Neither path under Other may be downloaded, yet y.vrx is reported. A file that is already
    // here is found before the rule for download folders applies.
    const struct {
        std::string path;
        bool refused;
        bool ready;  // mapready at once
    } cases[] = {
        {"Maps\\..\\x.vrx", true, false},
        {"..\\x.vrx", true, false},
        {"/etc/x.vrx", true, false},
        {"C:\\x.vrx", true, false},
        {"Maps\\a\x1b[2J.vrx", true, false},
        {"Maps\\x.txt", true, false},
        {"Other\\missing.vrx", true, false},  // safe, but no user map path
        {"Other\\y.vrx", false, true},
    };
    for (const auto &c : cases) {
        CL_MapTransferReset();
        SZ_Clear(Netchan_Reliable(&cls.netchan));
        SentPackets().clear();
        const std::string err = LobbyOn(c.path);
        std::string shown(256, '\0');
        CL_PrintableText(c.path.c_str(), shown.data(), 256);
        // Cuts the string at its terminator. Otherwise the padding zeros would become part of the
        // expected message and it would never match.
        shown.resize(strlen(shown.c_str()));
        EXPECT_EQ(err.find("CL_MapTransfer: refusing to download a map with an unsafe path: " + shown + "\n") !=
                      std::string::npos,
                  c.refused)
            << c.path << "\n" << err;
        EXPECT_TRUE(Requests().empty()) << c.path;
        EXPECT_EQ(Commands().size(), c.ready ? 1u : 0u) << c.path;
    }
    // The commands are cleared at the start of each case, so what remains is from the table's last
    // row. Y.vrx has to stay last for this check.
    EXPECT_EQ(Commands(), std::vector<std::string>{"mapready " + Hex(Crc("local")) + " \"Other\\y.vrx\""});

    // The listen server's own client never downloads from itself.
    CL_DisconnectInternal(nullptr, false, false);
    Connect(false);
    SentPackets().clear();
    EXPECT_EQ(LobbyOn(kBig).find("CL_MapTransfer"), std::string::npos);
    EXPECT_TRUE(SentPackets().empty());
}

TEST_F(MapTransferTest, StorageFailuresLeaveNoFile) {
    // The part file cannot be made: a folder holds its name.
    std::filesystem::create_directories(BigOnDisk() + ".part");
    LobbyOn(kBig);
    testing::internal::CaptureStderr();
    // The part file is opened by the first chunk, not by the request, so the failure shows here.
    Deliver(LocalAddress(kHostPort), MapData(100000, 5, 0, std::string(1200, 'a')));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("CL_MapTransfer: cannot write Maps\\Download\\Big.vrx\n"), std::string::npos) << err;
    EXPECT_FALSE(cl_mapxfer.active);
    // Frees the name, so that the second half gets as far as the final move.
    std::filesystem::remove(BigOnDisk() + ".part");

    // The finished file cannot be moved into place.
    FS_SetUserMapRenameHook([](const char *, const char *) { return -1; });
    LobbyOn(kBig);
    FakeMapHost host(source);
    err = Serve(host);
    EXPECT_NE(err.find("CL_MapTransfer: cannot store Maps\\Download\\Big.vrx\n"), std::string::npos) << err;
    EXPECT_FALSE(Exists(BigOnDisk()));
    EXPECT_FALSE(Exists(BigOnDisk() + ".part"));
    // An unconfirmed name lets the same lobby start the download again, whereas a confirmed one
    // sends nothing.
    EXPECT_STREQ(cl_mapxfer_confirmed, "");
    for (const std::string &c : Commands())
        EXPECT_EQ(c.find("mapready"), std::string::npos);
}

TEST_F(MapTransferTest, RejoinSignsOnOnceItsMapHasArrived) {
    rejoin_t t{};
    snprintf(t.game, sizeof(t.game), "0123456789abcdef");
    snprintf(t.token, sizeof(t.token), "fedcba9876543210");
    snprintf(t.address, sizeof(t.address), "127.0.0.1:41001");
    snprintf(t.name, sizeof(t.name), "Player");
    snprintf(t.map, sizeof(t.map), "%s", kBig);
    testing::internal::CaptureStderr();
    CL_ConnectRejoin("127.0.0.1:41001", 0, &t);
    SentPackets().clear();
    // The reply names the connection attempt, so the number is read after CL_ConnectRejoin has
    // run.
    Deliver(LocalAddress(kHostPort), OutOfBand("client_connect 36 " + std::to_string(cl_connect_attempt)));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("CL_Rejoin: Maps\\Download\\Big.vrx is not here; downloading it from the host first\n"),
              std::string::npos)
        << err;
    EXPECT_TRUE(cl_rejoin_waiting);
    EXPECT_TRUE(Commands().empty()) << "no \"new\" before the map";
    FakeMapHost host(source);
    Serve(host);
    const std::vector<std::string> commands = Commands();
    // Guards the index below: with fewer than two commands, size() - 2 would wrap round.
    ASSERT_GE(commands.size(), 2u);
    // The host must learn that the map is here before the sign-on starts, so mapready comes
    // directly before new.
    EXPECT_EQ(commands[commands.size() - 2].substr(0, 9), "mapready ");
    EXPECT_EQ(commands.back(), "new");
    EXPECT_FALSE(cl_rejoin_waiting);

    // With the map here the sign-on goes on at once.
    CL_ConnectRejoin("127.0.0.1:41001", 0, &t);
    // Drops what the first sign-on queued. The map is on disk by now, so new is expected alone,
    // without a mapready.
    SZ_Clear(Netchan_Reliable(&cls.netchan));
    Deliver(LocalAddress(kHostPort), OutOfBand("client_connect 36 " + std::to_string(cl_connect_attempt)));
    EXPECT_EQ(Commands(), std::vector<std::string>{"new"});
}

}  // namespace
}  // namespace dltest
