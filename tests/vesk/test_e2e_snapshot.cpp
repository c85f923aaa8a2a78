// test_e2e_snapshot.cpp -- the driver saves the running machine between ticks and a new process
// carries on from the file exactly as the first one would have.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_process.h"

namespace {

using qlm_test::RunProcess;

// Splits a driver run across processes by saving the machine to a file at one tick and loading it
// in a new process. The fixture gives each test its own temporary directory, and Run puts the same
// players and step length on every command line, so that separate runs can be compared. The tests
// hold a split run against an unbroken one, load a save with edited scripts, try save ticks
// outside the run, and replay a stored save.
const std::string kScript = std::string(VESK_SCRIPTS) + "/../snapshots/resume.j";

class DriverSnapshot : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array,
        // and dir_ can be set only after the call.
        char pattern[] = "/tmp/vesk-snapshot-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    std::string Path(const char *name) const { return dir_ + "/" + name; }
    // A file that does not exist reads as an empty string, which the refused-save test uses to
    // show that nothing was written.
    static std::string Read(const std::string &path) {
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    static void Write(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }
    static qlm_test::ProcessResult Run(std::vector<std::string> flags, const std::string &script) {
        std::vector<std::string> args{VESK_DRIVER, "--players", "0,1", "--step", "50"};
        args.insert(args.end(), flags.begin(), flags.end());
        args.push_back(script);
        return RunProcess(args);
    }
    std::string dir_;
};

TEST_F(DriverSnapshot, SavedRunContinuesByteForByte) {
    auto whole = Run({"--thread", "main", "--thread", "walker", "--ticks", "6", "--globals"}, kScript);
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    // No --globals here: the unbroken run prints the globals once, at its end, so only the second
    // half may print them if the two outputs are to join into the same text.
    auto first = Run({"--thread", "main", "--thread", "walker", "--ticks", "3", "--save-at", "3", Path("s.vkvm")}, kScript);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    // No --thread flags: the threads come out of the snapshot. Three ticks from tick 3 end at tick
    // 6, like the unbroken run.
    auto second = Run({"--load", Path("s.vkvm"), "--start-tick", "3", "--ticks", "3", "--globals"}, kScript);
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(first.out + second.out, whole.out);
    const std::string file = Read(Path("s.vkvm"));
    ASSERT_GE(file.size(), 8u);
    // The length 8 is given because the header holds zero bytes; without it the string would end
    // after the fifth byte.
    EXPECT_EQ(file.substr(0, 8), std::string("VKVM\x0e\0\0\0", 8));
}

TEST_F(DriverSnapshot, EditedScriptLoadsOnlyWhenItsCodeIsTheSame) {
    ASSERT_EQ(Run({"--thread", "main", "--ticks", "1", "--save-at", "1", Path("s.vkvm")}, kScript).exit_code, 0);
    const std::string source = Read(kScript);
    // The added comment moves every line down by one, so the load must not depend on line numbers.
    Write(Path("comment.j"), "// a note that changes no code\n" + source);
    // Nothing calls extra, yet its presence alone is enough for the snapshot to be refused.
    Write(Path("extra.j"), source + "function extra takes nothing returns nothing\nendfunction\n");
    auto commented = Run({"--load", Path("s.vkvm"), "--start-tick", "1", "--globals"}, Path("comment.j"));
    EXPECT_EQ(commented.exit_code, 0) << commented.err;
    EXPECT_NE(commented.out.find("integer array squares = {0: 2, 1: 2"), std::string::npos) << commented.out;
    auto extra = Run({"--load", Path("s.vkvm"), "--start-tick", "1", "--globals"}, Path("extra.j"));
    EXPECT_EQ(extra.exit_code, 1);
    EXPECT_EQ(extra.err, "vesk: cannot load snapshot " + Path("s.vkvm") + "\n");
    // A refused load still prints the globals, and the array is empty because nothing from the
    // snapshot reached it.
    EXPECT_NE(extra.out.find("integer array squares = {}"), std::string::npos) << extra.out;  // as loaded
}

TEST_F(DriverSnapshot, SaveTickOutsideTheRunIsRefused) {
    // Starting at 1 and running 2 ticks gives the range 1 to 3, so 4 lies just past its end and 0
    // just before its start.
    for (const char *tick : {"4", "0"}) {
        auto r = Run({"--thread", "main", "--start-tick", "1", "--ticks", "2", "--save-at", tick, Path("s.vkvm")}, kScript);
        EXPECT_EQ(r.exit_code, 1) << tick;
        EXPECT_EQ(r.err, std::string("vesk: --save-at ") + tick + " is outside the run (ticks 1 to 3)\n");
        EXPECT_EQ(Read(Path("s.vkvm")), "");
    }
}

// resume_tick3.hex is the driver's save of resume.j at tick 3, made by the build of an earlier
// release of the library and kept as it was: the current library must read it, save it again to
// the very same bytes, and run on from it exactly as that build did (resume_tick3.out).
TEST_F(DriverSnapshot, StoredSnapshotLoadsAndSavesAgainByteForByte) {
    const std::string folder = std::string(VESK_SCRIPTS) + "/../snapshots/";
    const std::string hex = Read(folder + "resume_tick3.hex");
    std::string stored;
    // Whitespace moves on by one character and a byte by two, the second step being the i++ at the
    // end of the body. For "0a 1f" the reads start at 0 and 3. Whitespace may stand between pairs
    // but not inside one.
    for (size_t i = 0; i + 1 < hex.size(); i++) {
        if (std::isspace(static_cast<unsigned char>(hex[i]))) continue;
        stored += char(std::stoi(hex.substr(i, 2), nullptr, 16));
        i++;
    }
    ASSERT_GT(stored.size(), 20u);
    Write(Path("stored.vkvm"), stored);
    // With 0 ticks nothing runs between load and save, so any difference in the bytes comes from
    // reading or writing the format.
    auto resaved = Run({"--load", Path("stored.vkvm"), "--start-tick", "3", "--ticks", "0", "--save-at", "3",
                        Path("again.vkvm")}, kScript);
    ASSERT_EQ(resaved.exit_code, 0) << resaved.err;
    EXPECT_EQ(Read(Path("again.vkvm")), stored);
    auto run = Run({"--load", Path("stored.vkvm"), "--start-tick", "3", "--ticks", "3", "--globals"}, kScript);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, Read(folder + "resume_tick3.out"));
}

}  // namespace
