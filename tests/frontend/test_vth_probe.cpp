// Archive checks, the version file and the probe of synthetic installation folders.
#include "client/front/vth_data.h"
#include "fe_fixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

using namespace fe_test;

namespace {

// One folder to build and what the probe must say of it. rank is 0 for a complete expansion, 1 for
// the base game alone and 2 for anything else.
struct ProbeCase {
    const char *name;
    std::function<void(const fs::path &)> build;
    bool has_base, has_expansion, has_local, remastered, has_patch;
    const char *notice;
    int rank;
};

void Full(const fs::path &d) {
    WriteMpq(d / "Vorn.mpq");
    WriteMpq(d / "VornLocal.mpq");
}

const ProbeCase kProbeCases[] = {
    {"header at 8192 counts", [](const fs::path &d) {
         // The last offset shown to be accepted. The next case moves the header one 512-byte step
         // on, to 8704, where it is no longer found.
         WriteMpq(d / "Vorn.mpq", 8192);
         WriteMpq(d / "VornLocal.mpq");
     }, true, false, true, false, false, "", 1},
    {"header at 8704 is past the search", [](const fs::path &d) {
         WriteMpq(d / "Vorn.mpq", 8704);
     }, false, false, false, false, false,
     "Vorn.mpq is damaged (no MPQ header): copy the folder again.", 2},
    {"declared 100 MB holding 50 MB", [](const fs::path &d) {
         // The file is sparse, so 50 MB costs almost no disk space. The notice gives the size
         // present and then the size declared.
         WriteMpqHeader(d / "Vorn.mpq", 0, 100 * kMB, 50 * kMB);
     }, false, false, false, false, false,
     "Vorn.mpq is incomplete (50 of 100 MB): copy the folder again.", 2},
    {"archive size 0 is complete at any size", [](const fs::path &d) {
         // A declared size of 0 gives nothing to measure against, so even 600 bytes pass as
         // complete.
         WriteMpqHeader(d / "Vorn.mpq", 512, 0, 600);
         WriteMpq(d / "VornLocal.mpq");
     }, true, false, true, false, false, "", 1},
    {"header cut short by the file end", [](const fs::path &d) {
         // The file ends 15 bytes into the 32-byte header, which is reported as no header at all
         // and not as an incomplete archive.
         WriteMpqHeader(d / "Vorn.mpq", 512, 0, 512 + 15);
     }, false, false, false, false, false,
     "Vorn.mpq is damaged (no MPQ header): copy the folder again.", 2},
    {"expansion without VornxLocal", [](const fs::path &d) {
         Full(d);
         // Without its local archive the expansion is switched off, but the base game stays usable
         // and the rank is 1.
         WriteMpq(d / "Vornx.mpq");
     }, true, false, true, false, false, "VornxLocal.mpq is missing, so The Sallowmere is off.", 1},
    {"complete expansion", [](const fs::path &d) {
         Full(d);
         WriteMpq(d / "Vornx.mpq");
         WriteMpq(d / "VornxLocal.mpq");
     }, true, true, true, false, false, "", 0},
    {"incomplete expansion", [](const fs::path &d) {
         Full(d);
         // VornxLocal.mpq is present, so the short Vornx.mpq alone turns the expansion off.
         WriteMpqHeader(d / "Vornx.mpq", 0, 3 * kMB, 2 * kMB);
         WriteMpq(d / "VornxLocal.mpq");
     }, true, false, true, false, false,
     "Vornx.mpq is incomplete (2 of 3 MB), so The Sallowmere is off.", 1},
    {"damaged expansion is silent", [](const fs::path &d) {
         Full(d);
         // 4096 bytes without a header. Unlike a damaged Vorn.mpq, this gives no notice, and the
         // expansion is simply off.
         WriteText(d / "Vornx.mpq", std::string(4096, 'x'));
     }, true, false, true, false, false, "", 1},
    {"no VornLocal", [](const fs::path &d) { WriteMpq(d / "Vorn.mpq"); },
     true, false, false, false, false, "VornLocal.mpq is missing: menus may show no text.", 1},
    {"expansion notice wins over VornLocal", [](const fs::path &d) {
         // VornLocal.mpq and VornxLocal.mpq are both missing, but there is room for one notice,
         // and the expansion's comes first.
         WriteMpq(d / "Vorn.mpq");
         WriteMpq(d / "Vornx.mpq");
     }, true, false, false, false, false, "VornxLocal.mpq is missing, so The Sallowmere is off.", 1},
    {"names in other letter cases", [](const fs::path &d) {
         WriteMpq(d / "vorn.MPQ");
         WriteMpq(d / "VORNLOCAL.MPQ");
         WriteMpq(d / "vornx.mpq");
         WriteMpq(d / "VornXLocal.Mpq");
         WriteMpq(d / "vornpatch.mpq");
     }, true, true, true, false, true, "", 0},
    {"Vorn.mpq as a folder is missing", [](const fs::path &d) {
         // A folder of that name counts as a missing archive, not a damaged one, so the notice
         // stays empty.
         fs::create_directories(d / "Vorn.mpq");
     }, false, false, false, false, false, "", 2},
    {"a pipe named Vorn.mpq is not an archive file", [](const fs::path &d) {
         fs::create_directories(d);
         // Opening a pipe for reading normally blocks until a writer appears, so a probe that did
         // not check the file type first could hang here.
         ASSERT_EQ(mkfifo((d / "Vorn.mpq").c_str(), 0600), 0);
     }, false, false, false, false, false, "", 2},
    {"Gildrune by _retail_", [](const fs::path &d) {
         fs::create_directories(d / "_retail_");
     }, false, false, false, true, false, "", 2},
    {"Gildrune by .build.info and Data", [](const fs::path &d) {
         WriteText(d / ".build.info", "Branch!STRING:0\n");
         // The lower-case name shows that the Data folder, too, is matched in any case.
         fs::create_directories(d / "data");
     }, false, false, false, true, false, "", 2},
    {".build.info without Data is not Gildrune", [](const fs::path &d) {
         WriteText(d / ".build.info", "Branch!STRING:0\n");
     }, false, false, false, false, false, "", 2},
    {"damaged copy keeps the patch and is not Gildrune", [](const fs::path &d) {
         // A Vorn.mpq that exists, even a damaged one, marks the folder as a classic copy, so
         // _retail_ is ignored and the user is told of the damage.
         WriteText(d / "Vorn.mpq", "short");
         WriteMpq(d / "VornPatch.mpq");
         fs::create_directories(d / "_retail_");
     }, false, false, false, false, true,
     "Vorn.mpq is damaged (no MPQ header): copy the folder again.", 2},
};

}  // namespace

TEST(VTHDataProbe, SyntheticFolders) {
    for (const ProbeCase &c : kProbeCases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so files from one cannot satisfy the next.
        TempDir dir;
        c.build(dir.path());
        vth_data_t d;
        EXPECT_EQ(VTHData_Probe(dir.str().c_str(), &d), c.has_base);
        EXPECT_STREQ(d.path, dir.str().c_str());
        EXPECT_EQ(d.has_base, c.has_base);
        EXPECT_EQ(d.has_expansion, c.has_expansion);
        EXPECT_EQ(d.has_local, c.has_local);
        EXPECT_EQ(d.remastered, c.remastered);
        EXPECT_EQ(d.has_patch, c.has_patch);
        EXPECT_STREQ(d.notice, c.notice);
        // The function takes two records. This one has a complete expansion, which is rank 0, so
        // the result against it equals the rank of d itself.
        vth_data_t rank0{};
        rank0.has_expansion = 1;
        EXPECT_EQ(VTHData_Rank(&d, &rank0), c.rank);
    }
}

TEST(VTHDataProbe, CheckMpqReportsSizes) {
    TempDir dir;
    // The archive starts 1024 bytes in, and the file is longer by just that much, so nothing is
    // missing.
    WriteMpqHeader(dir.path() / "Vorn.mpq", 1024, 7 * kMB, 7 * kMB + 1024);
    // Both start at 99, so the checks for 7 also prove that the outputs were written, in whole MB.
    unsigned size = 99, expected = 99;
    EXPECT_EQ(VTHData_CheckMpq(dir.str().c_str(), "Vorn.mpq", &size, &expected), VTH_MPQ_COMPLETE);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(expected, 7u);
    EXPECT_EQ(VTHData_CheckMpq(dir.str().c_str(), "Vornx.mpq", &size, &expected), VTH_MPQ_MISSING);
}

TEST(VTHDataProbe, PathsTooLongAreNotFound) {
    TempDir dir;
    // A folder name that fills the path field: probing must refuse it, not cut it.
    std::string longer = dir.str() + "/" + std::string(256 - dir.str().size() - 1, 'a');
    vth_data_t d;
    // The path has 256 characters, so with its NUL it would need 257 bytes.
    EXPECT_FALSE(VTHData_Probe(longer.c_str(), &d));
    EXPECT_STREQ(d.path, "");
    // An entry path of 264 characters or more is not looked up at all.
    std::string folder = dir.str() + "/" + std::string(200 - dir.str().size(), 'b');
    fs::create_directories(folder);
    // folder is 201 characters long, so the name gets 263 - 201 - 1 = 61 and the whole path has
    // 263, the longest that is still looked up.
    std::string name(263 - folder.size() - 1, 'c');
    WriteMpq(fs::path(folder) / name);
    EXPECT_TRUE(VTHData_FindEntry(folder.c_str(), name.c_str(), false, nullptr, 0));
    name += 'c';
    // The file with the longer name really exists, so the miss comes from the length of 264 and
    // not from absence.
    WriteMpq(fs::path(folder) / name);
    EXPECT_FALSE(VTHData_FindEntry(folder.c_str(), name.c_str(), false, nullptr, 0));
    // An output buffer too small for the found path is a miss, not a cut path.
    char small[16];
    // Dropping one letter gives the first file's name again, whose path is short enough to look
    // up, so only the 16-byte buffer can cause the failure.
    EXPECT_FALSE(VTHData_ArchivePath(folder.c_str(), name.substr(1).c_str(), small, sizeof small));
}

TEST(VTHDataProbe, ArchivePathSpellsTheDiskNames) {
    TempDir dir;
    WriteMpq(dir.path() / "Data" / "VORN.MPQ");
    char out[VTH_ENTRY_PATH_SIZE];
    // The folder is asked for as DATA and the archive in lower case; the result must carry the
    // disk's spelling of both.
    std::string asked = dir.str() + "/DATA";
    ASSERT_TRUE(VTHData_ArchivePath(asked.c_str(), "vorn.mpq", out, sizeof out));
    EXPECT_EQ(std::string(out), dir.str() + "/Data/VORN.MPQ");
    EXPECT_FALSE(VTHData_ArchivePath(nullptr, "vorn.mpq", out, sizeof out));
    EXPECT_FALSE(VTHData_ArchivePath(asked.c_str(), "", out, sizeof out));
    // The flag chooses what to look for: false finds files only, so the Data folder is a miss, and
    // true finds folders.
    EXPECT_FALSE(VTHData_FindEntry(dir.str().c_str(), "data", false, out, sizeof out));
    EXPECT_TRUE(VTHData_FindEntry(dir.str().c_str(), "data", true, out, sizeof out));
}

TEST(VTHDataVersion, BuildInfoRows) {
    struct {
        const char *text, *version;
    } cases[] = {
        {"Branch!STRING:0|Active!DEC:1|Version!STRING:0|Region!STRING:0\n"
         "eu|1|1.26.0.7|eu\n", "1.26.0.7"},
        {"Branch!STRING:0|Active!DEC:1|Version!STRING:0\r\n"
         "eu|1\r\n"       // too few fields
         "us|0||x\r\n"    // empty field
         "kr|1|1.29.2.9\r\n", "1.29.2.9"},
        {"Version!STRING:0|Branch|Version!STRING:0\nA|B|2.0\n", "2.0"},  // the last header wins
        {"Branch!STRING:0|Active!DEC:1\neu|1\n", ""},
        {"Version!STRING:0\n0123456789012345678901234567890123456789\n",
         "0123456789012345678901234567890"},
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        TempDir dir;
        WriteText(dir.path() / ".build.info", c.text);
        // Filled beforehand, so the cases that expect an empty string prove that the buffer is
        // cleared when no version is found.
        char version[VTH_VERSION_SIZE] = "junk";
        VTHData_ReadVersion(dir.str().c_str(), version);
        EXPECT_STREQ(version, c.version);
    }
}

TEST(VTHDataVersion, PatchWithoutBuildInfoIsOlder) {
    TempDir dir;
    Full(dir.path());
    // With no .build.info to read, the patch archive is the only hint of the version, hence a
    // range and not a number.
    WriteMpq(dir.path() / "VornPatch.mpq");
    vth_data_t d;
    ASSERT_TRUE(VTHData_Probe(dir.str().c_str(), &d));
    EXPECT_STREQ(d.version, "1.27 or older");
}
