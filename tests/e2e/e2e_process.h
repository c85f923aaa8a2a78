// Runs the program as a child process with a chosen environment, working folder and input,
// and collects its exit code, output streams and CPU time. Every run has a time limit.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/run_process.h"

using e2e_result_t = qlm_test::ProcessResult;

struct e2e_run_t {
    std::vector<std::string> args;            // after the program path
    std::map<std::string, std::string> env;   // added to a clean environment
    std::string cwd;                          // empty: the caller's
    std::string input;                        // written to standard input, then closed
    bool keep_input_open = false;             // leave standard input open (never closed)
    double timeout_seconds = 20;
};

e2e_result_t E2E_Run(const e2e_run_t &run);

// A fresh empty folder under the test's temporary folder.
std::string E2E_TempDir(const std::string &tag);
std::string E2E_Slurp(const std::string &path);
void E2E_Write(const std::string &path, const std::string &text);
bool E2E_Exists(const std::string &path);
