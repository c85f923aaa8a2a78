// test_e2e_driver.cpp -- runs the vesk driver on fixture scripts and checks its output.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/run_process.h"

namespace {

using qlm_test::RunProcess;

// Starts the driver as a separate process for each mode and compares its exit code and printed
// text with fixed expectations. Script builds the path of a fixture, and RunProcess returns what
// the driver printed on each stream. Across these tests 0 means the mode did its work, 1 means a
// script could not be read or parsed, and 2 means a bad command line. No test depends on another.
std::string Script(const char *name) { return std::string(VESK_SCRIPTS) + "/" + name; }

TEST(Driver, TokensPrintsOnePerLine) {
    auto r = RunProcess({VESK_DRIVER, "--tokens", Script("tokens.j")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // a&&b comes out as a single token, and the // inside the quoted string does not start a
    // comment.
    EXPECT_EQ(r.out, "a\n<=\nb\na&&b\n1.5\n.3\n0755\n$ff\n\"x//y\"\n");
}

TEST(Driver, CleanKeepsLinesAndCutsTheFourCCComment) {
    auto r = RunProcess({VESK_DRIVER, "--clean", Script("comments.j")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Counting newlines shows that cleaning keeps the line structure.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 8);
    EXPECT_NE(r.out.find("\n\n\n integer x = 1\n"), std::string::npos) << r.out;
    // The line ends right after the opening quote, and endfunction still starts a line of its own.
    EXPECT_NE(r.out.find("    return '\nendfunction"), std::string::npos) << r.out;
}

TEST(Driver, RefusesBadUse) {
    auto missing = RunProcess({VESK_DRIVER, "--tokens", Script("no-such-file.j")});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err, "vesk: cannot read " + Script("no-such-file.j") + "\n");
    EXPECT_EQ(RunProcess({VESK_DRIVER, "--bogus", Script("tokens.j")}).exit_code, 2);
    EXPECT_EQ(RunProcess({VESK_DRIVER}).exit_code, 2);
}

}  // namespace

namespace {

TEST(Driver, ParseCountsDeclarationsOrReportsTheError) {
    auto ok = RunProcess({VESK_DRIVER, "--parse", Script("game.j")});
    EXPECT_EQ(ok.exit_code, 0) << ok.err;
    EXPECT_EQ(ok.out, "ok 10 declarations\n");
    auto loop = RunProcess({VESK_DRIVER, "--parse", Script("noendloop.j")});
    EXPECT_EQ(loop.exit_code, 1);
    EXPECT_EQ(loop.err, "endloop expected at line 3\nParser Error\n");
    auto keyword = RunProcess({VESK_DRIVER, "--parse", Script("keyword_local.j")});
    EXPECT_EQ(keyword.exit_code, 1);
    EXPECT_EQ(keyword.err, "'loop' is a keyword, not a name, at line 2\nParser Error\n");
}

TEST(Driver, CheckFollowsScriptOrder) {
    auto reversed = RunProcess({VESK_DRIVER, "--check", Script("b.j"), Script("a.j")});
    // Errors found in the scripts do not make the check itself fail: the exit code stays 0 and the
    // records go to standard output.
    EXPECT_EQ(reversed.exit_code, 0) << reversed.err;
    EXPECT_EQ(reversed.out, "UNDECLARED_IDENTIFIER 0 2 f\n1 errors\n");
    auto ordered = RunProcess({VESK_DRIVER, "--check", Script("a.j"), Script("b.j")});
    EXPECT_EQ(ordered.out, "0 errors\n");
    auto failing = RunProcess({VESK_DRIVER, "--check", Script("noendloop.j"), Script("b.j")});
    // The parse error has no name, so its line ends after the line number; b.j is still checked as
    // script 1.
    EXPECT_EQ(failing.out, "EXP_ENDLOOP 0 3\nUNDECLARED_IDENTIFIER 1 2 f\n2 errors\n");
}

}  // namespace

namespace {

TEST(Driver, ListPrintsSymbolsStorageAndCode) {
    auto r = RunProcess({VESK_DRIVER, "--list", Script("listing.j")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The whole listing is compared, tabs and order included. The storage of x starts as 0, and
    // its value 5 arrives through the pushi and str pair at the end.
    EXPECT_EQ(r.out,
              "_unit:\n\t.quad _handle\n\t.quad 0\n\t.asciz \"unit\"\n\t.native Foo\n\t.globl _x\n"
              "_x:\n\t.quad 0\n\t.quad _integer\n"
              "\tpushi 5\n\tstr _x\n");
    EXPECT_EQ(RunProcess({VESK_DRIVER, "--list", Script("noendloop.j")}).exit_code, 1);
}

}  // namespace
