// The version resource read from synthetic executables, and the start-up report built on it.
#include "platform/pe_version.h"
#include "client/front/vth_data_diag.h"
#include "fe_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

using namespace fe_test;

namespace {

// Offset of the version block inside BuildExecutable's output.
size_t BlockOffset(const std::vector<uint8_t> &exe) {
    // The start of the key "VS_VERSION_INFO" in UTF-16LE. The key follows three 16-bit header
    // words, so the block begins 6 bytes before a match.
    static const uint8_t key[] = {'V', 0, 'S', 0, '_', 0, 'V', 0};
    for (size_t i = 0; i + sizeof key <= exe.size(); ++i)
        if (memcmp(exe.data() + i, key, sizeof key) == 0) return i - 6;
    return 0;
}

}  // namespace

TEST(PEVersion, ReadsFileAndProductVersions) {
    // Only the last part differs, 52 against 0, so a reader that returned one version for both
    // would fail.
    auto exe = BuildExecutable(Hi(1, 27), Hi(0, 52), Hi(1, 27), Hi(0, 0));
    pe_version_t v;
    ASSERT_TRUE(PE_ReadVersion(exe, &v));
    EXPECT_EQ(std::vector<int>(v.file, v.file + 4), (std::vector<int>{1, 27, 0, 52}));
    EXPECT_EQ(std::vector<int>(v.product, v.product + 4), (std::vector<int>{1, 27, 0, 0}));
}

TEST(PEVersion, RejectsMalformedBlocks) {
    const auto good = BuildExecutable(Hi(1, 27), Hi(0, 52), Hi(1, 27), Hi(0, 52));
    const size_t b = BlockOffset(good);
    // The field offsets below assume a block on a 4-byte boundary, where the value starts at b +
    // 40 after the key and two bytes of padding.
    ASSERT_EQ(b % 4, 0u);
    // Each row overwrites one 16-bit word of a good block. The key's 15 characters fill b + 6 to b
    // + 35, so its NUL is at b + 36. A length of 40 + 51 ends one byte before the 52-byte value
    // does, and b + 46 is the upper half of the structure version 0x00010000.
    struct {
        const char *name;
        size_t at;
        uint16_t value;
    } breaks[] = {
        {"key without NUL", b + 36, 'X'},
        {"text type", b + 4, 1},
        {"short value", b + 2, 51},
        {"length past the file", b, 0xFFF0},
        {"length without the value", b, 40 + 51},
        {"wrong signature", b + 40, 0x1234},
        {"wrong structure version", b + 46, 2},
    };
    for (const auto &c : breaks) {
        SCOPED_TRACE(c.name);
        // A new copy for each row keeps one break from hiding the next.
        auto exe = good;
        PutU16(exe, c.at, c.value);
        pe_version_t v;
        EXPECT_FALSE(PE_ReadVersion(exe, &v));
    }
    // The key cut by the end of the bytes.
    pe_version_t v;
    // The key takes 32 bytes with its NUL, and the span ends after 31 of them.
    EXPECT_FALSE(PE_ReadVersion(std::span(good.data(), b + 6 + 31), &v));
}

TEST(PEVersion, SkipsMisalignedKeyAndFindsTheRealBlock) {
    auto exe = BuildExecutable(Hi(2, 1), Hi(3, 4), Hi(2, 1), Hi(3, 4));
    const size_t b = BlockOffset(exe);
    // A block with another version at an offset of 2 modulo 4, in the header padding ahead
    // of the real one; its value follows the key unpadded, so only the block's alignment
    // tells it apart.
    std::vector<uint8_t> decoy(exe.begin() + b, exe.begin() + b + 38);
    // Skips the two padding bytes at b + 38, so the decoy is 38 + 52 = 90 bytes long.
    decoy.insert(decoy.end(), exe.begin() + b + 40, exe.begin() + b + 92);
    PutU16(decoy, 0, uint16_t(decoy.size()));
    // The file version's first half lies 8 bytes into the value, so the decoy claims 9.9.3.4.
    PutU32(decoy, 38 + 8, Hi(9, 9));
    // The section table ends at 0x170 and the raw section starts at 0x200. The decoy fills 0x172
    // to 0x1CB, so it overwrites padding only.
    std::copy(decoy.begin(), decoy.end(), exe.begin() + 0x172);
    pe_version_t v;
    ASSERT_TRUE(PE_ReadVersion(exe, &v));
    EXPECT_EQ(v.file[0], 2);
    EXPECT_EQ(v.file[3], 4);
}

namespace {

// ReadFixture receives just a name and a buffer, so the files reach it through this global, which
// Report replaces on each call.
std::map<std::string, std::vector<uint8_t>> g_files;

bool ReadFixture(const char *name, std::vector<uint8_t> &bytes) {
    auto it = g_files.find(name);
    if (it == g_files.end()) return false;
    bytes = it->second;
    return true;
}

std::string Report(std::map<std::string, std::vector<uint8_t>> files) {
    g_files = std::move(files);
    testing::internal::CaptureStderr();
    VTH_ReportExecutableVersion(ReadFixture);
    return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(VTHExecutableReport, Lines) {
    const auto v1 = BuildExecutable(Hi(1, 27), Hi(0, 52), Hi(1, 27), Hi(0, 52));
    const auto v2 = BuildExecutable(Hi(1, 26), Hi(0, 7), Hi(1, 26), Hi(0, 0));
    // The first is large enough to count as an executable but has no version resource. The second,
    // at 89 bytes, is treated as if the file were absent.
    const std::vector<uint8_t> no_resource(4096, 0x90), tiny(89, 0);
    EXPECT_EQ(Report({{"Vorthane.exe", v1}, {"vorn.exe", v2}}),
              "VTH data executable: Vorthane.exe\nVTH executable version: 1.27.0.52\n");
    EXPECT_EQ(Report({{"Vorthane.exe", no_resource}, {"vorn.exe", v2}}),
              "VTH data executable: vorn.exe\nVTH executable version: 1.26.0.7\n"
              "VTH product version: 1.26.0.0\n");
    EXPECT_EQ(Report({{"Vorthane.exe", no_resource}}),
              "VTH executable version: unavailable (version resource not found)\n");
    EXPECT_EQ(Report({{"Vorthane.exe", tiny}}),
              "VTH executable version: unavailable (Vorthane.exe/vorn.exe not found)\n");
    EXPECT_EQ(Report({}),
              "VTH executable version: unavailable (Vorthane.exe/vorn.exe not found)\n");
}
