// vesk_test_host.h -- the host the VM tests run on: a counting allocator and error capture.
// VeskTest fails a test that leaves more allocations outstanding than it started with.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesk.h"

namespace vesk_test {

struct HostCounters {
    long outstanding = 0;  // host_alloc results not yet freed
    long total = 0;
    long fail_after = -1;  // >= 0: that many more allocations succeed, then they fail
    std::vector<std::string> errors;  // messages given to host_error
};
HostCounters &Counters();

// Installs the counting host; with capture_errors the error slot records instead of printing.
void InstallHost(bool capture_errors = true, const vesk_host_t *extra = nullptr);

class VeskTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    long baseline_ = 0;
};

// A VeskTest with a fresh state, closed before the leak check.
class VeskStateTest : public VeskTest {
protected:
    void SetUp() override {
        VeskTest::SetUp();
        state_ = vesk_newstate();
    }
    void TearDown() override {
        vesk_close(state_);
        VeskTest::TearDown();
    }
    vesk_state_t *state_ = nullptr;
};

// A writable, NUL-terminated copy of a fixture under tests/vesk/scripts.
std::string ReadScript(const char *name);

}  // namespace vesk_test
