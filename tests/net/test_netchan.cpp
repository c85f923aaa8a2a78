// Netchan: packet framing, fragments and reassembly, reliable blocks, out-of-band packets, and
// reliable delivery over a link that loses, duplicates and reorders packets.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "tests/net/net_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads a 32-bit little-endian header field: bytes 01 00 00 40 give 0x40000001. The top byte is
// cast before the shift because it would otherwise be promoted to int and shifted into the sign
// bit.
uint32_t Word(const Bytes &b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Gives 5, 18, 31 and so on, repeating after 256 bytes. The fragment size 1384 is not a multiple
// of 256, so a piece put at its neighbour's offset does not match.
Bytes Fill(uint32_t n) {
    Bytes b(n);
    for (uint32_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(i * 13 + 5);
    return b;
}

// A packet may be 1400 bytes with its 8-byte header of sequence and acknowledgement. A larger one
// is split into pieces of 1384 body bytes, each behind 16 bytes that add offset and total: 1393
// becomes 1384 + 9.
TEST(Netchan, LargePacketsLeaveAsFragments) {
    PacketCapture capture;
    auto chan = MakeChannel(TestIPv4(27999));
    const Bytes body = Fill(1393);  // 8 + 1393 = 1401 bytes
    MSG_Write(&chan->message, body.data(), 1393);
    // The result counts the bytes sent with all headers: 1400 + 25 = 1425.
    EXPECT_EQ(Netchan_Transmit(NS_SERVER, chan.get()), 16u + 1384 + 16 + 9);
    const auto &sent = SentPackets();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bytes.size(), 16u + 1384);
    EXPECT_EQ(sent[1].bytes.size(), 16u + 9);
    EXPECT_EQ(Word(sent[0].bytes, 0), 1u | 1u << 30);  // sequence 1, fragment bit
    EXPECT_EQ(Word(sent[1].bytes, 8), 1384u);          // offset
    EXPECT_EQ(Word(sent[1].bytes, 12), 1393u);         // total body
    EXPECT_TRUE(std::equal(body.begin() + 1384, body.end(), sent[1].bytes.begin() + 16));

    SentPackets().clear();
    // The size of 1400 below also shows that the first transmit emptied the message buffer.
    // Sequence 2 shows that both fragments together used up one number.
    MSG_Write(&chan->message, body.data(), 1392);  // exactly 1400: whole
    Netchan_Transmit(NS_SERVER, chan.get());
    ASSERT_EQ(SentPackets().size(), 1u);
    EXPECT_EQ(SentPackets()[0].bytes.size(), 1400u);
    EXPECT_EQ(Word(SentPackets()[0].bytes, 0), 2u);
}

// 5000 bytes make three pieces of 1384 and one of 848. They are delivered last to first, so the
// receiver has to place each by its offset.
TEST(Netchan, FragmentsReassembleInAnyOrder) {
    PacketCapture capture;
    auto sender = MakeChannel(TestIPv4(27999));
    const Bytes body = Fill(5000);
    MSG_Write(&sender->message, body.data(), 5000);
    Netchan_Transmit(NS_SERVER, sender.get());
    auto pieces = SentPackets();
    ASSERT_EQ(pieces.size(), 4u);
    std::reverse(pieces.begin(), pieces.end());

    auto receiver = MakeChannel(TestIPv4(27998));
    for (size_t i = 0; i < pieces.size(); i++) {
        Received in(pieces[i].bytes);
        const bool done = Netchan_Process(receiver.get(), &in.msg);
        // The second piece is repeated while two are still missing. Counting it twice would
        // complete the packet early, with a gap in it.
        if (i == 1) {  // a duplicate changes nothing
            Received again(pieces[i].bytes);
            EXPECT_FALSE(Netchan_Process(receiver.get(), &again.msg));
        }
        if (i + 1 < pieces.size()) {
            EXPECT_FALSE(done) << i;
            continue;
        }
        ASSERT_TRUE(done);
        // The last piece to arrive has its buffer rewritten as if the packet had come whole: the
        // read position is past an 8-byte header and all 5000 body bytes follow. The message
        // therefore needs room for the full packet, not for one piece.
        EXPECT_EQ(in.msg.readcount, 8u);
        EXPECT_EQ(in.Rest(), body);
        // Four pieces count as one packet in the sequence.
        EXPECT_EQ(receiver->incoming_sequence, 1u);
    }
}

TEST(Netchan, MalformedFragmentsAreReported) {
    PacketCapture capture;
    auto sender = MakeChannel(TestIPv4(27999));
    MSG_Write(&sender->message, Fill(3000).data(), 3000);
    Netchan_Transmit(NS_SERVER, sender.get());
    const auto pieces = SentPackets();
    ASSERT_EQ(pieces.size(), 3u);

    // The inverse of Word: stores v in little-endian order at the given place. It takes its bytes
    // by value, so the captured piece stays good for the next case.
    auto with = [](Bytes b, size_t at, uint32_t v) {
        b[at] = static_cast<uint8_t>(v), b[at + 1] = static_cast<uint8_t>(v >> 8);
        b[at + 2] = static_cast<uint8_t>(v >> 16), b[at + 3] = static_cast<uint8_t>(v >> 24);
        return b;
    };
    // Only the last piece may be short. This first piece carries 1383 body bytes instead of 1384
    // and so does not match its place.
    Bytes cut_piece = pieces[0].bytes;
    cut_piece.pop_back();
    const struct {
        const char *name;
        Bytes second;  // follows the good first piece
    } cases[] = {
        {"different total", with(pieces[1].bytes, 12, 3001)},
        {"offset not a piece boundary", with(pieces[1].bytes, 8, 1000)},
        {"offset beyond the total", with(pieces[1].bytes, 8, 1384 * 3)},
        {"piece too short", cut_piece},
    };
    // A new receiver for each case keeps the state of one bad packet out of the next. The good
    // first piece fixes the total at 3000, which the second must then contradict or fail to fit.
    for (const auto &c : cases) {
        auto receiver = MakeChannel(TestIPv4(27998));
        Received first(pieces[0].bytes);
        EXPECT_FALSE(Netchan_Process(receiver.get(), &first.msg));
        Received bad(c.second);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(Netchan_Process(receiver.get(), &bad.msg)) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Netchan_Process: malformed fragment of packet 1\n")
            << c.name;
    }
    auto receiver = MakeChannel(TestIPv4(27998));
    // Here the first piece itself is bad: a total above MAX_MSGLEN is refused before any
    // reassembly begins.
    Received huge(with(pieces[0].bytes, 12, MAX_MSGLEN + 1));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Netchan_Process(receiver.get(), &huge.msg));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Netchan_Process: malformed fragment of packet 1\n");
}

TEST(Netchan, OldAndImpossiblePacketsAreDropped) {
    auto chan = MakeChannel(TestIPv4(27999));
    // Sets how far this side has sent, which bounds what the peer can acknowledge: 4 is accepted
    // below and 5 is not.
    chan->outgoing_sequence = 4;
    auto packet = [](uint32_t seq, uint32_t ack) {
        // A header of 8 bytes and one body byte. The body matters, since a bare header would not
        // set need_ack.
        Bytes b(9, 0);
        for (int i = 0; i < 4; i++)
            b[i] = static_cast<uint8_t>(seq >> (8 * i)), b[4 + i] = static_cast<uint8_t>(ack >> (8 * i));
        return b;
    };
    Received first(packet(3, 4));
    ASSERT_TRUE(Netchan_Process(chan.get(), &first.msg));
    // Sequence 3 arrives when 1 was expected, so packets 1 and 2 count as dropped.
    EXPECT_EQ(chan->dropped, 2u);
    EXPECT_TRUE(chan->need_ack);
    Received same(packet(3, 4));
    EXPECT_FALSE(Netchan_Process(chan.get(), &same.msg));
    // Sequence 5 is new, so the acknowledgement is the one thing left to refuse.
    Received future_ack(packet(5, 5));
    EXPECT_FALSE(Netchan_Process(chan.get(), &future_ack.msg));
    Received short_header(Bytes(7, 0));
    EXPECT_FALSE(Netchan_Process(chan.get(), &short_header.msg));
}

// One reliable block is in flight at a time. "one" leaves at once, while "two" waits in the buffer
// until b's answer has come back to a and then leaves with the next transmit.
TEST(Netchan, ReliableBlockWaitsForItsAcknowledgement) {
    PacketCapture capture;
    auto a = MakeChannel(TestIPv4(27999));
    auto b = MakeChannel(TestIPv4(27998));
    MSG_WriteString(Netchan_Reliable(a.get()), "one");
    Netchan_Transmit(NS_SERVER, a.get());
    ASSERT_EQ(SentPackets().size(), 1u);
    // Copied, because the capture is cleared before this packet is delivered to b further down.
    const Bytes first = SentPackets()[0].bytes;
    // Bit 31 marks a packet that carries a reliable block; the low bits still hold the sequence.
    EXPECT_EQ(Word(first, 0), 1u | 1u << 31);
    MSG_WriteString(Netchan_Reliable(a.get()), "two");
    SentPackets().clear();
    EXPECT_EQ(Netchan_Transmit(NS_SERVER, a.get()), 0u);  // block in flight, no ack yet: nothing new

    Received in(first);
    ASSERT_TRUE(Netchan_Process(b.get(), &in.msg));
    EXPECT_EQ(MSG_ReadString2(&in.msg), std::string("one"));
    Netchan_Transmit(NS_CLIENT, b.get());  // need_ack: an empty acknowledgement goes back
    ASSERT_EQ(SentPackets().size(), 1u);
    Received ack(SentPackets()[0].bytes);
    EXPECT_EQ(ack.msg.cursize, 8u);
    ASSERT_TRUE(Netchan_Process(a.get(), &ack.msg));  // a bare header acknowledges the block
    EXPECT_EQ(ack.msg.readcount, ack.msg.cursize);
    EXPECT_EQ(a->reliable_length, 0u);
    EXPECT_FALSE(a->need_ack);  // an acknowledgement is not answered
    SentPackets().clear();
    Netchan_Transmit(NS_SERVER, a.get());
    ASSERT_EQ(SentPackets().size(), 1u);
    Received second(SentPackets()[0].bytes);
    ASSERT_TRUE(Netchan_Process(b.get(), &second.msg));
    EXPECT_EQ(MSG_ReadString2(&second.msg), std::string("two"));

    SentPackets().clear();
    // "two" is still unacknowledged at this point, as b has not transmitted since it arrived. The
    // sender does not repeat a block just because transmit is called again.
    Netchan_Transmit(NS_SERVER, a.get());
    Netchan_Transmit(NS_SERVER, a.get());
    EXPECT_TRUE(SentPackets().empty());  // no data, nothing to acknowledge: silence
}

// A zeroed address makes a loopback channel. Its reliable data and its message go out together,
// reliable part first, with no sequence numbers in front.
TEST(Netchan, LoopbackChannelSendsOnePacketWithoutHeader) {
    PacketCapture capture;
    netadr_t loop{};
    auto chan = MakeChannel(loop);
    MSG_WriteString(Netchan_Reliable(chan.get()), "rel");
    MSG_WriteString(&chan->message, "msg");
    Netchan_Transmit(NS_CLIENT, chan.get());
    ASSERT_EQ(SentPackets().size(), 1u);
    EXPECT_EQ(SentPackets()[0].bytes, (Bytes{'r', 'e', 'l', 0, 'm', 's', 'g', 0}));
    EXPECT_FALSE(Netchan_IsSequenced(chan.get()));
}

// The two kinds of overflow end differently. An overflowed frame message is dropped and the
// channel goes on; an overflowed reliable buffer sets fatal_error, and nothing more is sent until
// a reset.
TEST(Netchan, OverflowedMessagesAndReliableStreams) {
    PacketCapture capture;
    auto chan = MakeChannel(TestIPv4(27999));
    // The overflow is set by hand; cursize is the byte count that the message reports.
    chan->message.overflowed = 1;
    chan->message.cursize = 3;
    testing::internal::CaptureStderr();
    Netchan_Transmit(NS_SERVER, chan.get());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Netchan_BuildPacket: dropped 3-byte overflowed message to 127.0.0.1:27999\n");
    EXPECT_TRUE(SentPackets().empty());

    sizebuf_t *rel = Netchan_Reliable(chan.get());
    // 16384 characters and the terminating zero need 16385 bytes, one more than the buffer holds.
    const std::string big(NETCHAN_RELIABLE_SIZE, 'r');
    testing::internal::CaptureStderr();
    MSG_WriteString(rel, big.c_str());  // cannot fit: the message is lost, so the stream is broken
    MSG_WriteString(&chan->message, "frame");
    EXPECT_EQ(Netchan_Transmit(NS_SERVER, chan.get()), 0u);
    // The second call sends nothing either, and it stays silent: the closing message is expected
    // once for both.
    EXPECT_EQ(Netchan_Transmit(NS_SERVER, chan.get()), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Write buffer overflow (msg): size=16385 cursize=0 maxsize=16384\n"
              "Netchan_BuildPacket: reliable buffer overflowed for 127.0.0.1:27999; closing the connection\n");
    EXPECT_TRUE(chan->fatal_error);
    EXPECT_TRUE(SentPackets().empty());
    Netchan_Reset(chan.get());
    EXPECT_FALSE(chan->fatal_error);
}

TEST(Netchan, OutOfBandPackets) {
    PacketCapture capture;
    const netadr_t to = TestIPv4(27999);
    // Four 0xff bytes stand where a sequenced packet has its sequence number, and the text follows
    // without a terminating zero.
    Netchan_OutOfBandPrint(NS_CLIENT, &to, "info %d", 36);
    ASSERT_EQ(SentPackets().size(), 1u);
    EXPECT_EQ(SentPackets()[0].bytes, (Bytes{0xff, 0xff, 0xff, 0xff, 'i', 'n', 'f', 'o', ' ', '3', '6'}));

    SentPackets().clear();
    // Two characters too long: the text is cut to 262139, which with the 4-byte marker makes
    // 262143, or MAX_MSGLEN - 1.
    const std::string text(262141, 'a');
    Netchan_OutOfBandPrint(NS_CLIENT, &to, "%s", text.c_str());
    ASSERT_EQ(SentPackets().size(), 1u);
    EXPECT_EQ(SentPackets()[0].bytes.size(), 4u + 262139);

    SentPackets().clear();
    const Bytes payload(NETCHAN_OOB_MAX + 1, 0);
    // One byte over the limit sends nothing at all, unlike the print above, which shortens its
    // text. Exactly the limit goes out.
    Netchan_OutOfBand(NS_CLIENT, &to, NETCHAN_OOB_MAX + 1, payload.data());
    EXPECT_TRUE(SentPackets().empty());
    Netchan_OutOfBand(NS_CLIENT, &to, NETCHAN_OOB_MAX, payload.data());
    EXPECT_EQ(SentPackets().size(), 1u);
}

// A link between two channels that loses 30%, duplicates 10% and reorders what it carries.
TEST(Netchan, ReliableStringsSurviveALossyLink) {
    PacketCapture capture;
    auto a = MakeChannel(TestIPv4(27999));
    auto b = MakeChannel(TestIPv4(27998));
    // A fixed seed repeats the same losses on each run, so a failure can be reproduced.
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> roll(0.0, 1.0);
    std::vector<Bytes> to_b, to_a;  // in flight

    // Moves everything captured so far onto one link. The shuffle takes in packets still waiting
    // from earlier steps, so a new packet can overtake an old one.
    auto carry = [&](std::vector<Bytes> &link) {
        for (const auto &p : SentPackets()) {
            if (roll(rng) < 0.30)
                continue;
            link.push_back(p.bytes);
            if (roll(rng) < 0.10)
                link.push_back(p.bytes);
        }
        SentPackets().clear();
        std::shuffle(link.begin(), link.end(), rng);
    };

    constexpr int kStrings = 200;
    int queued = 0;
    std::vector<std::string> got;
    // The step limit ends the test if delivery stalls; the size check after the loop then fails.
    for (int step = 0; step < 20000 && static_cast<int>(got.size()) < kStrings; step++) {
        // Queueing pauses at 1000 bytes, far below the 16384 at which the reliable buffer would
        // overflow and break the channel.
        if (queued < kStrings && Netchan_Reliable(a.get())->cursize < 1000) {
            const std::string s = "reliable " + std::to_string(queued++);
            MSG_WriteString(Netchan_Reliable(a.get()), s.c_str());
        }
        MSG_WriteByte(&a->message, 0xfe);  // game traffic every step, as a frame would send
        MSG_WriteByte(&b->message, 0xfd);
        Netchan_Transmit(NS_SERVER, a.get());
        // Must run between the two transmits: both channels send into the same capture, and b's
        // packets would otherwise end up on the link to b.
        carry(to_b);
        Netchan_Transmit(NS_CLIENT, b.get());
        carry(to_a);
        // Deliver about half of what is in flight; the rest waits and arrives late.
        for (auto *link : {&to_b, &to_a}) {
            netchan_t *dst = link == &to_b ? b.get() : a.get();
            // Rounded up, so that a single waiting packet is delivered: 5 in flight give 3, and 1
            // gives 1.
            const size_t n = (link->size() + 1) / 2;
            for (size_t i = 0; i < n; i++) {
                Received in(link->back());
                link->pop_back();
                // False for duplicates and packets that were overtaken; their contents must not be
                // read, or strings would arrive twice.
                if (!Netchan_Process(dst, &in.msg))
                    continue;
                while (in.msg.readcount < in.msg.cursize) {
                    const int kind = in.msg.data[in.msg.readcount];
                    // The filler bytes 0xfe and 0xfd cannot begin a queued string, which starts
                    // with 'r', so one byte is enough to tell them apart. A packet may hold
                    // several strings before its filler.
                    if (kind == 0xfe || kind == 0xfd) {
                        MSG_ReadByte(&in.msg);
                        continue;
                    }
                    // Strings are queued on a alone, so one that turns up at a came from the wrong
                    // link.
                    ASSERT_EQ(dst, b.get());
                    got.push_back(MSG_ReadString2(&in.msg));
                }
            }
        }
    }
    // An ASSERT, because the loop below indexes got up to kStrings. Together they prove that each
    // string arrived once and in order.
    ASSERT_EQ(got.size(), static_cast<size_t>(kStrings));
    for (int i = 0; i < kStrings; i++)
        EXPECT_EQ(got[i], "reliable " + std::to_string(i));
}

}  // namespace
