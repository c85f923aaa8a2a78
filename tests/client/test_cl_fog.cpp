// Fog-of-war updates and terrain-mask chunks: both encodings, the checks that leave the planes and
// generation alone, reallocation, cleared rows and the recomputed mask.
#include "cl_messages.h"

#include <random>
#include <vector>

#include "client/cl_state.h"

namespace {

constexpr int kPayloadSize = -100000;

struct fog_update_t {
    int flags, width, height, first, rows;
    std::string payload;
    int length = kPayloadSize;  // the length field
};

// A fog update followed by a one-entity selection, which shows that parsing went on after it.
server_message_t FogMessage(const fog_update_t &u) {
    server_message_t m;
    m.Byte(svc_fog).Byte(u.flags).Short(u.width).Short(u.height).Short(u.first).Short(u.rows);
    m.Short(u.length == kPayloadSize ? static_cast<int>(u.payload.size()) : u.length);
    m.Raw(u.payload);
    m.Byte(svc_set_selection).Byte(1).Long(5);
    return m;
}

std::string Plane(const uint8_t *plane, size_t n) { return std::string(reinterpret_cast<const char *>(plane), n); }
std::string Cells(std::initializer_list<int> values) {
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

class FogTest : public ParseTest {
protected:
    void SetUp() override {
        ParseTest::SetUp();
        CL_FreeFog();
        cl.fog = cl_fog_t{};
        cl.terrain_mask = cl_terrain_mask_t{};
    }
    void Apply(const fog_update_t &u) {
        cl.selection_count = 0;
        auto m = FogMessage(u);
        Parse(m);
        ASSERT_EQ(cl.selection_count, 1u) << "parsing goes on after the fog update";
    }
};

TEST_F(FogTest, RunLengthsAndRawBitsFillBothLayersAndTheMask) {
    // 4 x 2 grid, both rows, two layers: visible 1100 0000, explored 1111 1100.
    // Runs from 1: 2 ones, 6 zeros, then explored: 6 ones, 2 zeros.
    Apply({0x0E, 4, 2, 0, 2, Cells({1, 2, 6, 6, 2})});
    ASSERT_NE(cl.fog.visible, nullptr);
    EXPECT_EQ(Plane(cl.fog.visible, 8), Cells({1, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Plane(cl.fog.explored, 8), Cells({1, 1, 1, 1, 1, 1, 0, 0}));
    EXPECT_EQ(Plane(cl.fog.mask, 8), Cells({0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80, 0, 0}));
    EXPECT_EQ(cl.fog.generation, 2u) << "reallocation and update";

    // Raw bits over row 1 only, explored layer alone: 4 cells 1010 -> (4 + 7) / 8 + 1 = 2 bytes.
    Apply({0x0C, 4, 2, 1, 1, Cells({2, 0x05})});
    EXPECT_EQ(Plane(cl.fog.explored, 8), Cells({1, 1, 1, 1, 1, 0, 1, 0}));
    EXPECT_EQ(Plane(cl.fog.visible, 8), Cells({1, 1, 0, 0, 0, 0, 0, 0})) << "an absent layer stays";
    EXPECT_EQ(Plane(cl.fog.mask, 8), Cells({0xFF, 0xFF, 0x80, 0x80, 0x80, 0, 0x80, 0}));
    EXPECT_EQ(cl.fog.generation, 3u);

    // A run of 255 continues, 0 flips at once; 9 x 32 cells, one layer: 255 + 33 zeros, 0, then 0 ones.
    Apply({0x0A, 32, 9, 0, 9, Cells({0, 255, 33})});
    EXPECT_EQ(cl.fog.width, 32u);
    EXPECT_EQ(Plane(cl.fog.visible, 288), std::string(288, '\0'));
    Apply({0x0A, 32, 9, 0, 9, Cells({1, 255, 0, 0, 33})});
    EXPECT_EQ(Plane(cl.fog.visible, 288), std::string(288, '\1'));
}

TEST_F(FogTest, AnUpdateThatFailsAnyCheckChangesNothing) {
    Apply({0x0E, 4, 2, 0, 2, Cells({1, 2, 6, 6, 2})});
    const std::string visible = Plane(cl.fog.visible, 8), explored = Plane(cl.fog.explored, 8);
    const uint32_t generation = cl.fog.generation;
    const fog_update_t bad[] = {
        {0x0E, 4, 2, 0, 2, Cells({1, 2, 6, 6, 1})},        // one cell short of width x rows x layers
        {0x0E, 4, 2, 0, 2, Cells({1, 2, 6, 6, 3})},        // one cell over
        {0x0E, 4, 2, 0, 2, Cells({1, 2, 6, 6, 2, 0})},     // a byte after the last run
        {0x0E, 4, 2, 0, 2, Cells({2, 0xFF})},              // raw bits one byte short: 16 cells need 3
        {0x0E, 4, 2, 0, 2, Cells({2, 0xFF, 0xFF, 0xFF})},  // one byte over
        {0x0E, 4, 2, 0, 2, Cells({3, 8, 8})},              // unknown encoding
        {0x06, 4, 2, 0, 2, Cells({1, 2, 6, 6, 2})},        // bit 3 clear
        {0x09, 4, 2, 0, 2, Cells({1, 8})},                 // no layer
        {0x0A, 4, 2, 2, 1, Cells({1, 4})},                 // first_row at the height
        {0x0A, 4, 2, 1, 2, Cells({1, 8})},                 // rows past the height
        {0x0A, 4, 2, 0, 0, Cells({1, 0})},                 // no rows
        {0x0A, -4, 2, 0, 1, Cells({1, 4})},                // negative width
        {0x0A, 4, -2, 0, 1, Cells({1, 4})},                // negative height
        {0x0A, 4, 2, -1, 1, Cells({1, 4})},                // negative first row
        {0x0A, 4, 2, 0, -1, Cells({1, 4})},                // negative rows
        {0x0A, 4, 2, 0, 1, Cells({1}), 1},                 // length below 2
        {0x0A, 2048, 2049, 0, 1, Cells({1, 255, 255, 255, 255, 255, 255, 255, 238})},  // above 4,194,304 cells
    };
    for (const auto &u : bad) {
        Apply(u);
        EXPECT_EQ(Plane(cl.fog.visible, 8), visible) << u.width << "x" << u.height << " rows " << u.rows;
        EXPECT_EQ(Plane(cl.fog.explored, 8), explored);
        EXPECT_EQ(cl.fog.generation, generation);
        EXPECT_EQ(cl.fog.width, 4u);
    }
}

TEST_F(FogTest, LengthsPastTheMessageOrNegativeAreSkippedWithoutMovingBack) {
    // A negative length reads nothing more: the bytes after the header parse as the next kinds.
    Apply({0x0A, 4, 2, 0, 1, "", -2});
    // A length beyond the message skips to its end.
    server_message_t m;
    m.Byte(svc_fog).Byte(0x0A).Short(4).Short(2).Short(0).Short(1).Short(30000).Byte(1).Byte(4);
    m.Byte(svc_set_selection).Byte(1).Long(5);
    cl.selection_count = 0;
    Parse(m);
    EXPECT_EQ(cl.selection_count, 0u);
    EXPECT_EQ(cl.fog.visible, nullptr);
    // A header cut short ends the message quietly.
    server_message_t cut;
    cut.Byte(svc_fog).Byte(0x0A).Short(4);
    Parse(cut);
    EXPECT_EQ(cut.sb.readcount, cut.sb.cursize);
}

TEST_F(FogTest, ANewWidthReallocatesAndClearsAndBitZeroClearsTheRows) {
    Apply({0x0E, 4, 2, 0, 2, Cells({2, 0xFF, 0xFF})});  // all visible and explored
    ASSERT_EQ(Plane(cl.fog.mask, 8), std::string(8, '\xFF'));
    Apply({0x0A, 8, 2, 0, 1, Cells({0, 8})});  // new width, row 0 stays 0
    EXPECT_EQ(cl.fog.width, 8u);
    EXPECT_EQ(Plane(cl.fog.visible, 16), std::string(16, '\0'));
    EXPECT_EQ(Plane(cl.fog.explored, 16), std::string(16, '\0')) << "the old fog is gone";
    EXPECT_EQ(cl.fog.generation, 4u);

    Apply({0x0E, 8, 2, 0, 2, Cells({2, 0xFF, 0xFF, 0xFF, 0xFF})});
    Apply({0x0B, 8, 2, 1, 1, Cells({1, 8})});  // row 1 cleared first, then visible set: explored row 1 is 0
    EXPECT_EQ(Plane(cl.fog.explored, 16), std::string(8, '\1') + std::string(8, '\0'));
    EXPECT_EQ(Plane(cl.fog.mask, 16), std::string(16, '\xFF'));
    Apply({0x0D, 8, 2, 1, 1, Cells({0, 8})});
    EXPECT_EQ(Plane(cl.fog.visible + 8, 8), std::string(8, '\0')) << "bit 0 clears the absent layer too";
    EXPECT_EQ(Plane(cl.fog.mask, 16), std::string(8, '\xFF') + std::string(8, '\0'));
}

// Terrain-mask chunks, in the frame's game datagram.
server_message_t MaskFrame(uint16_t width, uint16_t height, uint16_t first, uint16_t rows, float origin_x,
                           const std::string &payload) {
    server_message_t m;
    m.Byte(svc_frame).Long(1).Long(100).Long(-1).Short(0x4000);
    m.Short(width).Short(height).Short(first).Short(rows).Short(static_cast<int>(payload.size())).Short(0);
    m.Float(origin_x).Float(0).Float(32).Raw(payload);
    m.Byte(svc_set_selection).Byte(1).Long(5);
    return m;
}

TEST_F(FogTest, TerrainMaskChunksFillRowsAndRaiseGenerationOnlyOnChange) {
    auto first = MaskFrame(4, 4, 1, 2, 0, Cells({0, 2, 6}));  // rows 1-2: 00 111111
    Parse(first);
    ASSERT_NE(cl.terrain_mask.cells, nullptr);
    EXPECT_EQ(Plane(cl.terrain_mask.cells, 16), std::string(6, '\0') + std::string(6, '\1') + std::string(4, '\0'));
    const uint32_t generation = cl.terrain_mask.generation;
    EXPECT_EQ(generation, 2u);

    auto same = MaskFrame(4, 4, 1, 2, 0, Cells({2, 0xFC}));  // the same cells as raw bits
    Parse(same);
    EXPECT_EQ(cl.terrain_mask.generation, generation) << "an identical chunk changes nothing";
    auto changed = MaskFrame(4, 4, 3, 1, 0, Cells({2, 0x01}));
    Parse(changed);
    EXPECT_EQ(cl.terrain_mask.generation, generation + 1);
    EXPECT_EQ(cl.terrain_mask.cells[12], 1);
    auto moved = MaskFrame(4, 4, 0, 1, 64, Cells({0, 4}));
    Parse(moved);
    EXPECT_EQ(cl.terrain_mask.generation, generation + 2) << "a new origin reallocates; zero cells change nothing";
    EXPECT_EQ(Plane(cl.terrain_mask.cells, 16), std::string(16, '\0'));

    cl.selection_count = 0;
    auto beyond = MaskFrame(64, 64, 60, 8, 0, Cells({0, 255, 255, 2}));
    const std::string err = Parse(beyond);
    EXPECT_NE(err.find("CL_ParseFrame: invalid terrain-mask chunk 64x64 first=60 rows=8 payload=4\n"), std::string::npos);
    EXPECT_EQ(cl.selection_count, 0u);
    auto wide = MaskFrame(4096, 2048, 0, 1, 0, Cells({0, 255, 255}));
    EXPECT_NE(Parse(wide).find("CL_ParseFrame: invalid terrain-mask RLE 4096x2048 first=0 rows=1 payload=3\n"),
              std::string::npos);
    auto short_run = MaskFrame(4, 4, 0, 1, 64, Cells({0, 3}));
    EXPECT_NE(Parse(short_run).find("CL_ParseFrame: invalid terrain-mask RLE 4x4 first=0 rows=1 payload=2\n"),
              std::string::npos);
    EXPECT_EQ(cl.terrain_mask.generation, generation + 2);
}

// Random cells of n, as runs (with 255 continuations and 0 flips) or raw bits.
std::string Encode(const std::vector<uint8_t> &cells, bool raw) {
    std::string out(1, raw ? 2 : static_cast<char>(cells.empty() ? 0 : cells[0]));
    if (raw) {
        out.resize(1 + (cells.size() + 7) / 8);
        for (size_t i = 0; i < cells.size(); ++i)
            out[1 + i / 8] = static_cast<char>(out[1 + i / 8] | (cells[i] << (i % 8)));
        return out;
    }
    for (size_t i = 0; i < cells.size();) {
        size_t run = 1;
        while (i + run < cells.size() && cells[i + run] == cells[i])
            ++run;
        i += run;
        for (; run >= 255; run -= 255)
            out.push_back(static_cast<char>(255));
        out.push_back(static_cast<char>(run));  // 0 after a 255 flips at once
    }
    return out;
}

std::vector<uint8_t> RandomCells(std::mt19937 &rng, size_t n) {
    std::vector<uint8_t> cells(n);
    uint8_t value = rng() & 1;
    for (size_t i = 0; i < n;) {
        const size_t run = 1 + rng() % (rng() % 4 ? 40 : 700);  // short runs and long ones past 255
        for (size_t k = 0; k < run && i < n; ++k)
            cells[i++] = value;
        value ^= 1;
    }
    return cells;
}

// Widths that are no multiple of 8 put the second layer and every row at odd bit offsets.
TEST_F(FogTest, WideUpdatesMatchACellByCellDecoding) {
    std::mt19937 rng(11);
    for (const int width : {61, 100, 203}) {
        const int height = 40;
        std::vector<uint8_t> visible(width * height), explored(width * height);
        for (int round = 0; round < 24; ++round) {
            const int first = rng() % height, rows = 1 + rng() % (height - first);
            const bool has_visible = rng() % 3, has_explored = !has_visible || rng() % 2;
            const bool clear = rng() % 2, raw = round % 2;
            const int layers = has_visible + has_explored;
            const auto cells = RandomCells(rng, static_cast<size_t>(width) * rows * layers);
            const int flags = 0x08 | (clear ? 1 : 0) | (has_visible ? 2 : 0) | (has_explored ? 4 : 0);
            Apply({flags, width, height, first, rows, Encode(cells, raw)});

            const size_t offset = static_cast<size_t>(first) * width, per_layer = static_cast<size_t>(width) * rows;
            if (clear) {
                std::fill_n(visible.begin() + offset, per_layer, 0);
                std::fill_n(explored.begin() + offset, per_layer, 0);
            }
            size_t at = 0;
            for (auto *plane : {has_visible ? &visible : nullptr, has_explored ? &explored : nullptr})
                if (plane) {
                    std::copy_n(cells.begin() + at, per_layer, plane->begin() + offset);
                    at += per_layer;
                }
            ASSERT_EQ(cl.fog.width, static_cast<uint32_t>(width));
            ASSERT_EQ(Plane(cl.fog.visible, visible.size()), Plane(visible.data(), visible.size()))
                << "width " << width << " round " << round;
            ASSERT_EQ(Plane(cl.fog.explored, explored.size()), Plane(explored.data(), explored.size()))
                << "width " << width << " round " << round;
            for (size_t i = offset; i < offset + per_layer; ++i)
                ASSERT_EQ(cl.fog.mask[i], (visible[i] ? 0xFF : 0) | (explored[i] ? 0x80 : 0)) << i;
        }
    }
}

TEST_F(FogTest, WideTerrainMaskChunksMatchAndCountOnlyRealChanges) {
    std::mt19937 rng(5);
    const int width = 211, height = 30;
    std::vector<uint8_t> grid(width * height);
    auto first_chunk = MaskFrame(width, height, 0, 1, 0, Encode(std::vector<uint8_t>(width), false));
    Parse(first_chunk);
    for (int round = 0; round < 40; ++round) {
        const int first = rng() % height, rows = 1 + rng() % (height - first);
        std::vector<uint8_t> cells(grid.begin() + first * width, grid.begin() + (first + rows) * width);
        if (round % 3)  // else the same cells again
            for (int flips = 1 + rng() % 3; flips; --flips)
                cells[rng() % cells.size()] ^= 1;
        const bool changed = !std::equal(cells.begin(), cells.end(), grid.begin() + first * width);
        std::copy(cells.begin(), cells.end(), grid.begin() + first * width);
        const uint32_t generation = cl.terrain_mask.generation;
        auto m = MaskFrame(width, height, first, rows, 0, Encode(cells, round % 2));
        Parse(m);
        ASSERT_EQ(Plane(cl.terrain_mask.cells, grid.size()), Plane(grid.data(), grid.size())) << round;
        ASSERT_EQ(cl.terrain_mask.generation, generation + (changed ? 1 : 0)) << round;
    }
}

}  // namespace
