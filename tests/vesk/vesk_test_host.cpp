// vesk_test_host.cpp -- counting host allocator, error capture and fixture loading for VM tests.
// Allocations are calloc'ed so the machine's zero-fill assumption holds.
#include "vesk_test_host.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vesk_test {

// One set of counters serves the whole process and is built on first use. The counts carry over
// from test to test, so VeskTest compares outstanding with a baseline instead of with zero.
HostCounters &Counters() {
    static HostCounters counters;
    return counters;
}

namespace {

void *CountingAlloc(size_t size) {
    HostCounters &c = Counters();
    // At 0 the limit stays at 0, so allocation keeps failing until a test resets it; a negative
    // value means no limit. With 2, two calls may succeed and the third gets null.
    if (c.fail_after == 0) return nullptr;
    if (c.fail_after > 0) c.fail_after--;
    // A zero size asks for one byte, so a null result means failure and nothing else.
    void *memory = std::calloc(1, size ? size : 1);
    if (memory) {
        c.outstanding++;
        c.total++;
    }
    return memory;
}

void CountingFree(void *memory) {
    if (!memory) return;
    Counters().outstanding--;
    std::free(memory);
}

void CaptureError(const char *message) { Counters().errors.push_back(message ? message : "(null)"); }

}  // namespace

void InstallHost(bool capture_errors, const vesk_host_t *extra) {
    vesk_host_t host{};
    // The caller's record is copied first and the counting pair written over it, so extra can add
    // callbacks but cannot replace the allocator.
    if (extra) host = *extra;
    host.host_alloc = CountingAlloc;
    host.host_free = CountingFree;
    if (capture_errors) host.host_error = CaptureError;
    vesk_sethost(&host);
}

void VeskTest::SetUp() {
    InstallHost();
    Counters().errors.clear();
    Counters().fail_after = -1;
    baseline_ = Counters().outstanding;
}

void VeskTest::TearDown() {
    Counters().fail_after = -1;
    EXPECT_EQ(Counters().outstanding, baseline_) << "host allocations leaked";
}

std::string ReadScript(const char *name) {
    std::ifstream file(std::string(VESK_SCRIPTS) + "/" + name, std::ios::binary);
    EXPECT_TRUE(file.good()) << name;
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace vesk_test
