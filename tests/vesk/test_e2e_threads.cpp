// test_e2e_threads.cpp -- runs the driver's thread mode on fixtures under threads/ and compares
// standard output with the fixture's .out file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_process.h"

namespace {

using qlm_test::RunProcess;

// Runs the driver on each thread fixture with the flags listed for it and compares the complete
// standard output with the expected text stored beside the script. Fixture builds the path of both
// files from one base name, so a new case needs a .j file, a .out file and a row in the table. Bad
// numeric flags are tested separately.
std::string Fixture(const std::string &name) { return std::string(VESK_SCRIPTS) + "/../threads/" + name; }

// A missing .out file reads as empty text, so the comparison then fails for any script that prints
// something.
std::string Expected(const std::string &name) {
    std::ifstream file(Fixture(name + ".out"));
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

struct Case {
    const char *script;
    std::vector<std::string> flags;
};

TEST(DriverThreads, FixturesPrintTheirExpectedOutput) {
    const Case cases[] = {
        {"wait_once", {"--thread", "main", "--ticks", "3", "--step", "50", "--trace"}},
        {"two_threads", {"--thread", "a", "--thread", "b", "--ticks", "8", "--step", "50"}},
        {"halt", {"--thread", "t1", "--thread", "t2", "--thread", "t3", "--ticks", "2", "--step", "50", "--trace"}},
        {"triggers", {"--call", "main", "--ticks", "1"}},
        {"timers", {"--thread", "main", "--ticks", "5", "--step", "50", "--trace"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args{VESK_DRIVER};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        // The script path comes after all the flags.
        args.push_back(Fixture(std::string(c.script) + ".j"));
        auto r = RunProcess(args);
        EXPECT_EQ(r.exit_code, 0) << c.script << "\n" << r.err;
        // Any message on standard error fails the case, even when the exit code is 0.
        EXPECT_EQ(r.err, "") << c.script;
        EXPECT_EQ(r.out, Expected(c.script)) << c.script;
    }
}

TEST(DriverThreads, RefusesBadNumbers) {
    EXPECT_EQ(RunProcess({VESK_DRIVER, "--ticks", "x", Fixture("wait_once.j")}).exit_code, 2);
    // A negative step is refused as bad usage, just like text that is not a number.
    EXPECT_EQ(RunProcess({VESK_DRIVER, "--step", "-5", Fixture("wait_once.j")}).exit_code, 2);
}

}  // namespace
