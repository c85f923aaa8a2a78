// Frames as a remote client meets them: the probe against a dedicated server reads every frame
// over its delta base (a frame it cannot apply ends it with code 3), with and without
// acknowledgements, after "nodelta", under a rate limit and with an oversized game block.
#include "sv_process.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <tuple>

namespace svtest {
namespace {

// One frame as the probe printed it. The entities field counts what the frame holds once the delta
// is applied, not what was written: it stays at 40 when half of 40 entities move. Fields whose
// line is absent stay 0.
struct probe_frame_line_t {
    unsigned frame = 0;
    int delta = 0;
    unsigned add = 0, change = 0, remove = 0, entities = 0, bytes = 0;
};

// The probe's frames, each from its "svc_frame", "svc_packetentities" and "frame bytes" lines.
std::vector<probe_frame_line_t> Frames(const std::string &out) {
    std::vector<probe_frame_line_t> frames;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        unsigned a = 0, b = 0, c = 0, d = 0;
        int delta = 0;
        // The number of converted fields tells whether the line matches. The time is read because
        // it stands before the delta, and is then dropped.
        if (sscanf(line.c_str(), "svc_frame frame=%u time=%u delta=%d", &a, &b, &delta) == 3) {
            frames.push_back({});
            frames.back().frame = a;
            frames.back().delta = delta;
        } else if (!frames.empty() &&
                   sscanf(line.c_str(), "svc_packetentities add=%u change=%u remove=%u entities=%u", &a, &b, &c, &d) == 4) {
            // Such lines before the first frame are ignored, since there is no entry to fill.
            frames.back().add = a, frames.back().change = b, frames.back().remove = c, frames.back().entities = d;
        } else if (!frames.empty() && sscanf(line.c_str(), "frame bytes=%u", &a) == 1) {
            frames.back().bytes = a;
        }
    }
    return frames;
}

TEST(SvProcessFrames, EveryFrameHoldsTheBest2048) {
    Installation inst;
    // The debug setting makes the server log the entities it writes, which is where the order is
    // read from; the probe's own lines give just counts.
    ServerProcess server(inst, {"+set", "stub_entities", "3000", "+set", "stub_spacing", "10", "+set",
                                "sv_debug_entities", "1"});
    const qlm_test::ProcessResult r = Probe(server, {"--frames", "5", "--timeout", "20000"});
    const std::string err = server.Stop();
    // On failure only the last 2000 characters are shown, because five frames of 2048 entities
    // print a great deal.
    ASSERT_EQ(r.exit_code, 0) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    const std::vector<probe_frame_line_t> frames = Frames(r.out);
    ASSERT_GE(frames.size(), 5u);
    for (const probe_frame_line_t &f : frames)
        EXPECT_EQ(f.entities, 2048u) << f.frame;

    // The first frame's entries, in the order written, against the ranking computed here.
    std::vector<int> added;
    std::istringstream in(err);
    // The first frame has no base, so everything in it is an add. The text after the number keeps
    // frame 1 from also matching frame 12.
    const std::string first = "SV entity add frame=" + std::to_string(frames[0].frame) + " ent=";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(first, 0) == 0)
            added.push_back(atoi(line.c_str() + first.size()));
    // Fixed by the setup: 55 * 55 = 3025 places hold the 3000 entities, and 28 player edicts come
    // before the first one, number 29.
    const int side = 55, base = 29;
    std::vector<std::tuple<int, float, int>> ranked;
    for (int k = 0; k < 3000; ++k) {
        // 27 is the middle of 0 to 54, so the grid runs from -270 to 270.
        const float x = (static_cast<float>(k % side) - 27) * 10, y = (static_cast<float>(k / side) - 27) * 10;
        ranked.emplace_back(std::fabs(x) <= 256 && std::fabs(y) <= 256 ? -3 : -2, x * x + y * y, base + k);
    }
    std::sort(ranked.begin(), ranked.end());
    std::vector<int> best;
    for (size_t i = 0; i < 2048; ++i)
        best.push_back(std::get<2>(ranked[i]));
    std::sort(best.begin(), best.end());
    EXPECT_EQ(added, best) << "the best 2048, in ascending numbers";
}

TEST(SvProcessFrames, DeltaBasesFollowAcknowledgements) {
    Installation inst;
    ServerProcess server(inst, {"+set", "stub_entities", "40", "+set", "stub_moving", "50"});
    // Without acknowledgements the server never learns of a base the client holds, so all ten
    // frames come whole.
    const qlm_test::ProcessResult none = Probe(server, {"--no-ack", "--frames", "10"});
    ASSERT_EQ(none.exit_code, 0) << none.out;
    const std::vector<probe_frame_line_t> whole = Frames(none.out);
    ASSERT_EQ(whole.size(), 10u);
    for (const probe_frame_line_t &f : whole) {
        EXPECT_EQ(f.delta, -1) << f.frame;
        EXPECT_EQ(f.entities, 40u);
    }
    // A new connection to the same server process. Its bases start afresh, so its first frame is
    // whole too.
    const qlm_test::ProcessResult acked = Probe(server, {"--frames", "20"});
    server.Stop();
    ASSERT_EQ(acked.exit_code, 0) << acked.out;
    const std::vector<probe_frame_line_t> frames = Frames(acked.out);
    ASSERT_EQ(frames.size(), 20u);
    EXPECT_EQ(frames[0].delta, -1);
    int deltas = 0;
    for (size_t i = 1; i < frames.size(); ++i) {
        if (frames[i].delta == -1)
            continue;  // a busy machine may hold acknowledgements back
        ++deltas;
        EXPECT_LT(static_cast<unsigned>(frames[i].delta), frames[i].frame);
        // The base may be at most 13 frames old; an older one would have to give way to a whole
        // frame.
        EXPECT_LE(frames[i].frame - static_cast<unsigned>(frames[i].delta), 13u);
        EXPECT_EQ(frames[i].entities, 40u);
    }
    // Keeps the test from passing with each frame skipped above.
    EXPECT_GT(deltas, 0) << acked.out;
}

TEST(SvProcessFrames, WholeFrameAfterNodeltaHoldsEveryEntity) {
    Installation inst;
    ServerProcess server(inst, {"+set", "stub_entities", "60", "+set", "stub_moving", "0"});
    const qlm_test::ProcessResult r = Probe(server, {"--nodelta-at", "5", "--frames", "12"});
    server.Stop();
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // The output before this point is cut off because the first frame of the connection also has
    // delta -1 and would be found instead.
    const size_t sent = r.out.find("sent nodelta\n");
    ASSERT_NE(sent, std::string::npos);
    const std::vector<probe_frame_line_t> after = Frames(r.out.substr(sent));
    // Searches instead of taking the first entry, since frames sent before the command arrived can
    // still be deltas.
    const auto whole = std::find_if(after.begin(), after.end(), [](const auto &f) { return f.delta == -1; });
    ASSERT_NE(whole, after.end()) << r.out;
    EXPECT_EQ(whole->add, 60u) << "entries unchanged since their baselines are still written";
    EXPECT_EQ(whole->entities, 60u);
}

TEST(SvProcessFrames, RateSpacesFrames) {
    Installation inst;
    ServerProcess server(inst, {"+set", "stub_entities", "100", "+set", "stub_moving", "100", "+set", "sv_rate",
                                "20000"});
    const qlm_test::ProcessResult r = Probe(server, {"--frames", "12", "--timeout", "20000"});
    server.Stop();
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::vector<probe_frame_line_t> frames = Frames(r.out);
    ASSERT_GE(frames.size(), 12u);
    bool spaced = false;
    // Stops one short because each frame is compared with its successor.
    for (size_t i = 0; i + 1 < frames.size(); ++i) {
        // Game frames are 100 ms of the server's clock; the link's time is bytes * 1000 / 20000.
        const int apart_ms = static_cast<int>(frames[i + 1].frame - frames[i].frame) * 100;
        // A frame of 5000 bytes occupies the link for 250 ms. The check allows one game frame
        // less, so the next must be at least 150 ms away, which in steps of 100 means two frames.
        const int due_ms = static_cast<int>(frames[i].bytes * 1000 / 20000);
        EXPECT_GE(apart_ms, due_ms - 100) << "frame " << frames[i].frame << " of " << frames[i].bytes << " bytes";
        // The lower bound alone would also hold for small frames at full pace, so at least one gap
        // must be wider than a single game frame.
        spaced |= apart_ms > 100;
    }
    EXPECT_TRUE(spaced) << "a whole frame of 100 entities takes the link longer than one game frame";
}

TEST(SvProcessFrames, OversizedGameBlockLeavesTheFrameReadable) {
    Installation inst;
    ServerProcess server(inst, {"+set", "stub_datagram", "9000", "+set", "stub_entities", "5"});
    const qlm_test::ProcessResult r = Probe(server, {"--frames", "3"});
    const std::string err = server.Stop();
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(Frames(r.out).size(), 3u);
    EXPECT_NE(err.find("SV_WriteFrameToClient: game datagram too large (9000)\n"), std::string::npos) << err;
    // The entities come after the game block, so reading all 5 shows that the empty block kept the
    // rest in step.
    EXPECT_EQ(Frames(r.out)[0].entities, 5u);
}

TEST(SvProcessFrames, AreaQueryOverflowGoesToStandardOutput) {
    Installation inst;
    // The script asks for the edicts in a box around all 50 entities but leaves room for 10.
    const qlm_test::ProcessResult r = inst.Dedicated(
        5, {"+set", "stub_entities", "50", "+set", "stub_script", "1:area -100000 -100000 100000 100000 10"});
    // Compared whole, so the warning must be the one thing on standard output; the module's own
    // line goes to standard error.
    EXPECT_EQ(r.out, "SV_AreaEdicts: MAXCOUNT\n");
    // An overflowing query still hands back the 10 that fit.
    EXPECT_NE(r.err.find("stub: area count=10\n"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace svtest
