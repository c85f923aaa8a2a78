// The end-to-end tests' runs of the program: a clean environment (no display, SDL dummy drivers)
// handed to the shared process runner, and the small file helpers the cases share.
#include "e2e_process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

// Runs the program under test through the shared process runner and gives the tests small file
// helpers. The child starts from a clean environment with a fixed search path and SDL's dummy
// drivers; the caller's variables are written afterwards, so they win over these defaults.
e2e_result_t E2E_Run(const e2e_run_t &run) {
    qlm_test::ProcessRun process;
    process.args.push_back(QLM_PROGRAM);
    process.args.insert(process.args.end(), run.args.begin(), run.args.end());
    process.clean_env = true;
    process.env = {{"PATH", "/usr/bin:/bin"}, {"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}};
    for (const auto &[k, v] : run.env)
        process.env[k] = v;
    process.cwd = run.cwd;
    process.input = run.input;
    process.keep_input_open = run.keep_input_open;
    process.timeout_seconds = run.timeout_seconds;
    return qlm_test::RunProcess(process);
}

// Must be called inside a running test, whose name becomes part of the path. The process id keeps
// parallel runs apart, but a second call with the same tag in one test wipes and returns the same
// folder.
std::string E2E_TempDir(const std::string &tag) {
    const char *name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string dir = std::string(testing::TempDir()) + "qlm_e2e_" + std::to_string(getpid()) + "_" + name + "_" + tag;
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0 || mkdir(dir.c_str(), 0755) != 0)
        ADD_FAILURE() << "cannot make " << dir;
    return dir;
}

std::string E2E_Slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void E2E_Write(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

bool E2E_Exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}
