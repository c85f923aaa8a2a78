// Rejoin tickets: the line pattern and its checks, reading the file back, storing with the
// newest first and one line a game, failures that keep the old file, the host's svc_rejoin,
// and the LAN row that presents a ticket only to the host it came from.
#include "dl_fixture.h"

#include <sstream>

namespace dltest {
namespace {

// Follows rejoin tickets from text line to file, from the host's message into that file, and from
// the file into a connect packet. Line builds a ticket's text and Ticket its struct from the same
// defaults, so what one side writes can be checked against the other. The file at RejoinFile() is
// the state that storing, loading and finding share, and FileLines reads it back without the
// client's parser.
const std::string kGame = "0123456789abcdef";
const std::string kToken = "fedcba9876543210";

// The five fields are joined by four tabs, in the order the file uses. No line ending is added, so
// a test can choose its own.
std::string Line(const std::string &game, const std::string &token = kToken, const std::string &address = "127.0.0.1:41001",
                 const std::string &name = "Player", const std::string &map = "Maps\\Demo\\x.vrx") {
    return game + "\t" + token + "\t" + address + "\t" + name + "\t" + map;
}

// Takes the ids unchecked, so a test can build a ticket that CL_RejoinStore has to turn down. Text
// too long for its field is cut by snprintf.
rejoin_t Ticket(const std::string &game, const std::string &name = "Player", const std::string &address = "127.0.0.1:41001") {
    rejoin_t t{};
    snprintf(t.game, sizeof(t.game), "%s", game.c_str());
    snprintf(t.token, sizeof(t.token), "%s", kToken.c_str());
    snprintf(t.address, sizeof(t.address), "%s", address.c_str());
    snprintf(t.name, sizeof(t.name), "%s", name.c_str());
    snprintf(t.map, sizeof(t.map), "Maps\\Demo\\x.vrx");
    return t;
}

void Store(const rejoin_t &t) { CL_RejoinStore(&t); }

// Gives valid ids that differ in their last digits: 0 gives 00000000000000a0 and 8 gives
// 00000000000000a8. The 17 bytes hold 16 digits and the terminator.
std::string GameId(int i) {
    char id[17];
    snprintf(id, sizeof(id), "%016x", 0xa0 + i);
    return id;
}

// A last line without a line feed still counts. A carriage return would stay in the line, so the
// exact comparisons would show it.
std::vector<std::string> FileLines(const std::string &path) {
    std::vector<std::string> out;
    std::istringstream in(Slurp(path));
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

TEST(RejoinLine, PatternAndChecks) {
    // The rows sit on both sides of each limit: ids of 15, 16 and 17 digits, names of 79 and 80
    // characters. A further tab would start a sixth field and is refused, while a space is
    // ordinary text in the last field.
    const struct {
        std::string line;
        bool valid;
    } cases[] = {
        {Line(kGame), true},
        {Line(kGame) + "\n", true},
        {Line(kGame) + "\r\n", true},
        {Line("123456789abcdef"), false},                   // 15 digits
        {Line("0123456789abcdef0"), false},                 // 17
        {Line("0123456789ABCDEF"), false},                  // upper case
        {Line(kGame, "FEDCBA9876543210"), false},
        {kGame + "\t" + kToken + "\t127.0.0.1:1\tPlayer", false},  // no map
        {Line(kGame, kToken, ""), false},                   // empty address
        {Line(kGame, kToken, "a", std::string(80, 'n')), false},  // a name past 79
        {Line(kGame, kToken, "a", std::string(79, 'n')), true},
        {Line(kGame) + "\textra", false},
        {Line(kGame) + " x", true},                         // blanks belong to the map
        {Line(kGame, kToken, "a", "b", std::string(256, 'm')), false},
        {"", false},
    };
    for (const auto &c : cases) {
        rejoin_t t;
        EXPECT_EQ(CL_RejoinParseLine(c.line.c_str(), &t), c.valid) << c.line;
    }
    rejoin_t t;
    // The line ending goes, but the space inside the name stays.
    ASSERT_TRUE(CL_RejoinParseLine((Line(kGame, kToken, "10.0.0.2:27910", "Anna Lee") + "\r\n").c_str(), &t));
    EXPECT_STREQ(t.game, kGame.c_str());
    EXPECT_STREQ(t.token, kToken.c_str());
    EXPECT_STREQ(t.address, "10.0.0.2:27910");
    EXPECT_STREQ(t.name, "Anna Lee");
    EXPECT_STREQ(t.map, "Maps\\Demo\\x.vrx") << "no CR kept";
}

TEST_F(DownloadTest, LoadSkipsBadAndOverlongLinesWhole) {
    rejoin_t tickets[CL_REJOIN_MAX];
    EXPECT_EQ(CL_RejoinLoad(tickets), 0) << "no file";
    // An overlong line whose tail past 511 characters is itself a ticket: read on, it would count.
    const std::string overlong = std::string(600 - Line(GameId(9)).size(), 'x') + Line(GameId(9));
    std::string text = Line(GameId(0)) + "\r\n" + overlong + "\n" + Line("123456789abcdef") + "\n";
    // With GameId(0) these make nine good tickets, one more than are loaded. The eight kept are
    // the first in the file, 0 to 7, and the bad lines between them take up no place.
    for (int i = 1; i < 9; ++i)
        text += Line(GameId(i)) + "\n";
    WriteFile(RejoinFile(), text);
    ASSERT_EQ(CL_RejoinLoad(tickets), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_STREQ(tickets[i].game, GameId(i).c_str());
    EXPECT_FALSE(CL_RejoinFind(GameId(9).c_str(), nullptr)) << "the tail of the long line, and the ninth ticket";
    // An empty id must match no ticket. The null second argument asks whether a ticket exists
    // without copying it out.
    EXPECT_FALSE(CL_RejoinFind("", nullptr));
    rejoin_t found;
    ASSERT_TRUE(CL_RejoinFind(GameId(3).c_str(), &found));
    EXPECT_STREQ(found.game, GameId(3).c_str());

    // Skipping the rest of an overlong line has to stop at the end of the file as well as at a
    // line feed.
    WriteFile(RejoinFile(), overlong);  // no line feed at all
    EXPECT_EQ(CL_RejoinLoad(tickets), 0);
}

TEST_F(DownloadTest, StoreKeepsEightNewestFirstOneLineAGame) {
    for (int i = 0; i < 9; ++i)
        Store(Ticket(GameId(i), i == 4 ? "tab\there" : i == 5 ? "line\nfeed\x7f" : "Player"));
    // Each store puts its ticket in front, so nine stores leave 8 down to 1 and push out 0. Line i
    // then holds GameId(8 - i).
    std::vector<std::string> lines = FileLines(RejoinFile());
    ASSERT_EQ(lines.size(), 8u) << Slurp(RejoinFile());
    for (size_t i = 0; i < lines.size(); ++i) {
        rejoin_t t;
        ASSERT_TRUE(CL_RejoinParseLine(lines[i].c_str(), &t)) << lines[i];
        EXPECT_STREQ(t.game, GameId(8 - static_cast<int>(i)).c_str()) << "newest first, the first game pushed out";
    }
    // Control characters are removed from the name, not replaced. A tab left in would add a field
    // and a line feed would split the ticket in two. Tickets 4 and 5 are at indexes 4 and 3.
    EXPECT_NE(lines[4].find("\ttabhere\t"), std::string::npos) << lines[4];
    EXPECT_NE(lines[3].find("\tlinefeed\t"), std::string::npos) << lines[3];

    // GameId(3) is already in the file, at index 5. Storing it again replaces that line and moves
    // it to the front, so no other ticket is pushed out.
    Store(Ticket(GameId(3), "Again"));
    lines = FileLines(RejoinFile());
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0].substr(0, 16), GameId(3));
    EXPECT_NE(lines[0].find("\tAgain\t"), std::string::npos);
    int copies = 0;
    for (const std::string &l : lines)
        copies += l.compare(0, 16, GameId(3)) == 0;
    EXPECT_EQ(copies, 1);

    struct stat st {};
    ASSERT_EQ(stat(RejoinFile().c_str(), &st), 0);
    // The mask leaves the nine permission bits: read and write for the owner, nothing for group or
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the tokens are private";
    EXPECT_FALSE(Exists(RejoinFile() + ".part"));

    const std::string before = Slurp(RejoinFile());
    rejoin_t bad = Ticket("0123456789ABCDEF");
    CL_RejoinStore(&bad);
    bad = Ticket(GameId(20));
    // The game id of this ticket is valid, so the short token alone makes the store refuse it.
    snprintf(bad.token, sizeof(bad.token), "123");
    CL_RejoinStore(&bad);
    EXPECT_EQ(Slurp(RejoinFile()), before) << "bad ids store nothing";
}

TEST_F(DownloadTest, FailedWritesKeepTheOldFile) {
    Store(Ticket(GameId(1)));
    const std::string before = Slurp(RejoinFile());
    ASSERT_FALSE(before.empty());

    // The part file cannot be created: a folder holds its name.
    mkdir((RejoinFile() + ".part").c_str(), 0700);
    testing::internal::CaptureStderr();
    Store(Ticket(GameId(2)));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "CL_Rejoin: cannot write " + RejoinFile() + ".part\n");
    // The new text goes to the part file first and replaces the old file by a move, so a failure
    // before the move leaves the old tickets as they were.
    EXPECT_EQ(Slurp(RejoinFile()), before);
    // Frees the part file's name, so that the next store gets as far as the move.
    rmdir((RejoinFile() + ".part").c_str());

    // The move fails: a folder with something in it holds the file's own name.
    std::filesystem::remove(RejoinFile());
    // The inner folder keeps the blocking folder from being empty, so a plain remove could not
    // clear it out of the way. Its survival below shows that nothing was deleted to make room.
    std::filesystem::create_directories(RejoinFile() + "/kept");
    testing::internal::CaptureStderr();
    Store(Ticket(GameId(3)));
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "CL_Rejoin: cannot write " + RejoinFile() + "\n");
    EXPECT_FALSE(Exists(RejoinFile() + ".part")) << "the part file is removed";
    EXPECT_TRUE(Exists(RejoinFile() + "/kept"));
}

TEST_F(DownloadTest, HostTicketTakesTheRemoteAddressAndTheMap) {
    server_message_t cs;
    // The rejoin message carries neither an address nor a map. The client takes the map from
    // configstring 7, which therefore has to be parsed first, and the address from its connection.
    cs.Byte(svc_configstring).Short(7).String("Maps\\Demo\\(2)Two Rivers.vrx");
    Parse(cs);
    server_message_t m;
    m.Byte(svc_rejoin).String(kGame).String(kToken).String("Seat\tName");
    Parse(m);
    const std::vector<std::string> lines = FileLines(RejoinFile());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], Line(kGame, kToken, "127.0.0.1:41001", "SeatName", "Maps\\Demo\\(2)Two Rivers.vrx"));

    server_message_t longer;  // ids past 16 characters are cut to 16; a cut name still stores
    longer.Byte(svc_rejoin).String(GameId(7) + "ff").String(kToken + "00").String(std::string(100, 'n'));
    Parse(longer);
    rejoin_t t;
    ASSERT_TRUE(CL_RejoinFind(GameId(7).c_str(), &t));
    // 79 is also the longest name that the line parser accepts, so a name cut to this length can
    // be read back from the file.
    EXPECT_EQ(std::string(t.name), std::string(79, 'n'));
}

TEST_F(DownloadTest, LanRowOfATicketsGameConnectsWithIt) {
    // A backslash separates keys and values in the connect text. Left in the name, it would shift
    // the pairs after it, so the packet below carries a space in its place.
    Store(Ticket(kGame, "Anna\\Lee", "127.0.0.1:41001"));
    CL_LANRefreshServers();
    // Both replies name the ticket's game but come from different ports. Rows follow the order of
    // arrival, so row 0 is the ticket's own host.
    Deliver(LocalAddress(kHostPort), OutOfBand("info\n\\hostname\\Den\\game\\" + kGame));
    Deliver(LocalAddress(kHostPort + 1), OutOfBand("info\n\\hostname\\Other\\game\\" + kGame));
    ASSERT_EQ(CL_LANNumServers(), 2);
    lanserver_t row;
    ASSERT_TRUE(CL_LANServer(0, &row));
    EXPECT_TRUE(row.rejoinable);

    SentPackets().clear();
    testing::internal::CaptureStderr();
    CL_LANConnectServer(0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("CL_Connect: rejoining the game at 127.0.0.1:41001\n"), std::string::npos) << err;
    std::vector<sent_packet_t> sent = SentTo(kHostPort);
    ASSERT_EQ(sent.size(), 1u);
    // Built after the connect call, because the packet carries the number of the attempt which
    // that call began.
    const std::string prefix = OutOfBand("connect 36 " + std::to_string(cl_connect_attempt) + "\n");
    EXPECT_EQ(sent[0].bytes, prefix + "\\name\\Anna Lee\\game\\" + kGame + "\\rejoin\\" + kToken)
        << "the ticket's name cleaned like a player name";
    EXPECT_STREQ(cl_rejoin.game, kGame.c_str());

    // The same game answering from another address gets no token.
    SentPackets().clear();
    testing::internal::CaptureStderr();
    // The game matches but the port is 41002 where the ticket has 41001, so this becomes an
    // ordinary connect.
    CL_LANConnectServer(1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("CL_Connect: connecting to 127.0.0.1:41002\n"), std::string::npos) << err;
    sent = SentTo(kHostPort + 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes.find("rejoin"), std::string::npos) << sent[0].bytes;
}

}  // namespace
}  // namespace dltest
