// Which archive entry names a release may hold, and the relative path each one becomes.
#include "client/front/upd_extract.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct SafeCase {
    std::string entry;
    const char *out;  // nullptr: refused
    upd_platform_t platform = upd_platform_t::posix;
};

const SafeCase kCases[] = {
    // climbing out, absolute and drive paths
    {"../x", nullptr},
    {"a/../b", nullptr},
    {"bin/..", nullptr},
    {"/abs", nullptr},
    {"\\abs", nullptr},
    {"C:x", nullptr},
    {"bin/a:b", nullptr},
    {"", nullptr},
    // control bytes anywhere, even in a dropped component
    {"bin/a\x01" "b", nullptr},
    {"bin/\x1f/a", nullptr},
    {"bin/\tab", nullptr},
    {"bin/" + std::string(256, 'a'), nullptr},
    // normalising
    {"bin/./tool", "bin/tool"},
    {"bin//tool", "bin/tool"},
    {"./bin\\sub\\tool", "bin/sub/tool"},
    {"share/", nullptr},  // one kept component, not a program
    {"./.", nullptr},
    // release folders only, exactly
    {"docs/a.txt", nullptr},
    {"Bin/tool", nullptr},
    {"lib/libx.so", "lib/libx.so"},
    {"licenses/zlib.txt", "licenses/zlib.txt"},
    {"share/vorthane/config.cfg", "share/vorthane/config.cfg"},
    // top level on this platform: the program and shared objects
    {"readme.txt", nullptr},
    {"quillmoor", "quillmoor"},
    {"./quillmoor", "quillmoor"},
    {"Quillmoor", nullptr},
    {"quillmoor.exe", nullptr},
    {"libx.so", "libx.so"},
    {"libx.so.1", "libx.so.1"},
    {"libx.so.1.2", "libx.so.1.2"},
    {".so", nullptr},
    {"libx.so.", nullptr},
    {"libx.so.1a", nullptr},
    {"libx.sox", nullptr},
    {"a.dll", nullptr},
    // top level on Windows: programs and libraries of at least five characters, any case
    {"quillmoor.exe", "quillmoor.exe", upd_platform_t::windows},
    {"a.dll", "a.dll", upd_platform_t::windows},
    {"QUILLMOOR.EXE", "QUILLMOOR.EXE", upd_platform_t::windows},
    {".exe", nullptr, upd_platform_t::windows},
    {"quillmoor", nullptr, upd_platform_t::windows},
    {"libx.so", nullptr, upd_platform_t::windows},
    {"readme.txt", nullptr, upd_platform_t::windows},
    {"bin/tool", "bin/tool", upd_platform_t::windows},
};

TEST(SafeEntry, RefusesAndNormalises) {
    for (const SafeCase &c : kCases) {
        SCOPED_TRACE(c.entry);
        char out[256] = "junk";
        const bool ok = UPD_SafeEntry(c.entry.c_str(), out, sizeof(out), c.platform);
        if (c.out) {
            EXPECT_TRUE(ok);
            EXPECT_STREQ(out, c.out);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_STREQ(out, "");
        }
    }
}

TEST(SafeEntry, ComponentLengthAndOutputSize) {
    char out[256];
    const std::string longest(255, 'a');
    // 255 bytes pass as a component but "share/" + 255 does not fit a 256-byte path.
    EXPECT_FALSE(UPD_SafeEntry(("share/" + longest).c_str(), out, sizeof(out)));
    char big[600];
    EXPECT_TRUE(UPD_SafeEntry(("share/" + longest).c_str(), big, sizeof(big)));
    EXPECT_EQ(std::string(big), "share/" + longest);
    EXPECT_FALSE(UPD_SafeEntry(("share/" + std::string(256, 'a')).c_str(), big, sizeof(big)));
    // The joined path must fit out with its NUL.
    char small[9];
    EXPECT_TRUE(UPD_SafeEntry("bin/abcd", small, sizeof(small)));
    EXPECT_FALSE(UPD_SafeEntry("bin/abcde", small, sizeof(small)));
    EXPECT_FALSE(UPD_SafeEntry(nullptr, out, sizeof(out)));
}

}  // namespace
