// The archive tool and the demo generator, run as processes.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/mpq/mpq_builder.h"
#include "tests/support/run_process.h"

using namespace mpqtest;

namespace {

// What one run leaves to check. The peak is resident memory in KiB, so the bound of 64 * 1024 used
// below is 64 MiB.
struct ToolRun {
    int code;
    std::string out;
    long peak_kib;
};

// The arguments are split at spaces, as a shell would split them; standard error is dropped.
ToolRun RunTool(const std::string &args) {
    // The program path comes first, as in any argv. No argument may hold a space: "a b.mpq" would
    // arrive as two words.
    std::vector<std::string> argv{MPQTOOL_PATH};
    std::istringstream words(args);
    for (std::string word; words >> word;)
        argv.push_back(word);
    const qlm_test::ProcessResult done = qlm_test::RunProcess(argv);
    return {done.exit_code, done.out, done.peak_rss_kib};
}

}  // namespace

// A tiny archive whose listfile claims 4 GiB: list and info show what the archive really holds,
// and the tool's memory stays small.
TEST(MpqTool, ListfileClaimCostsOnlyItsBytes) {
    TempDir dir;
    const Bytes claim = ListfileClaimArchive();
    // Proves the archive itself is tiny, so its real content cannot explain a high memory peak.
    ASSERT_LT(claim.size(), 400u);
    WriteAll(dir / "claim.mpq", claim);
    for (const char *cmd : {"list ", "info "}) {
        const ToolRun run = RunTool(cmd + (dir / "claim.mpq"));
        EXPECT_EQ(run.code, 0) << cmd;
        EXPECT_LT(run.peak_kib, 64 * 1024) << cmd;
        EXPECT_NE(run.out.find("(listfile)"), std::string::npos) << cmd << run.out;
    }
}

TEST(MpqTool, CreateListInfoCat) {
    TempDir dir;
    // Ten thousand bytes of repeated text shrink when packed, four random bytes do not, which
    // gives the two flag values checked below.
    const Bytes text = RepeatedText(10000), random = Pattern(4, 42);
    WriteAll(dir / "text.txt", text);
    WriteAll(dir / "rand.bin", random);
    WriteAll(dir / "c.txt", Text("third"));
    const std::string archive = dir / "t.mpq";
    // "name=path" stores a file under a chosen name; a bare path is stored under its last
    // component, such as rand.bin.
    ASSERT_EQ(RunTool("create " + archive + " Units/Text.txt=" + (dir / "text.txt") + " " + (dir / "rand.bin") +
                      " " + (dir / "c.txt"))
                  .code,
              0);
    const ToolRun list = RunTool("list " + archive);
    EXPECT_EQ(list.code, 0);
    EXPECT_EQ(list.out, "Units\\Text.txt\nrand.bin\nc.txt\n(listfile)\n");
    const ToolRun info = RunTool("info " + archive);
    const size_t text_line = info.out.find("Units\\Text.txt\n");
    ASSERT_NE(text_line, std::string::npos) << info.out;
    // Steps back from the name to the newline before it, then takes the first 10 characters of
    // that row, its flags. On the first row rfind gives npos, and npos + 1 wraps to 0.
    EXPECT_EQ(info.out.substr(info.out.rfind('\n', text_line) + 1, 10), "0x80000200");
    EXPECT_NE(info.out.find("0x80000000          4          4 rand.bin\n"), std::string::npos) << info.out;
    // Neither letter case nor slash direction matters in a lookup.
    EXPECT_EQ(RunTool("cat " + archive + " units/text.txt").out, std::string(text.begin(), text.end()));
    EXPECT_EQ(RunTool("cat " + archive + " RAND.BIN").out, std::string(random.begin(), random.end()));
    // A missing member or archive exits with 1, an unknown command with 2.
    EXPECT_EQ(RunTool("cat " + archive + " missing").code, 1);
    EXPECT_EQ(RunTool("list " + (dir / "none.mpq")).code, 1);
    EXPECT_EQ(RunTool("bogus x").code, 2);
}

TEST(MpqTool, DemoInstallationHoldsTheArchiveSet) {
    TempDir dir;
    ASSERT_EQ(system((std::string(MKDEMO_PATH) + " " + (dir / "demo")).c_str()), 0);
    for (const char *name : {"Vorn.mpq", "VornLocal.mpq", "Vornx.mpq", "VornxLocal.mpq", "VornPatch.mpq"}) {
        mpq_archive_t *a = nullptr;
        ASSERT_TRUE(SFileOpenArchive((dir / "demo/" + name).c_str(), 0, 0, &a)) << name;
        EXPECT_GE(SFileCountFiles(a), 2u);
        SFileCloseArchive(a);
    }
    mpq_archive_t *map = nullptr;
    // This name holds a space, so it is opened directly; RunTool would split it.
    ASSERT_TRUE(SFileOpenArchive((dir / "demo/Maps/Demo/(2)Two Rivers.vrx").c_str(), 0, 0, &map));
    Bytes info;
    EXPECT_TRUE(ReadMember(map, "vornmap.vri", info));
    SFileCloseArchive(map);
}
