// test_thread_host.h -- a test host for threads and triggers: a settable clock, natives that wait,
// print into a log, fail and halt, and trigger objects with condition and action lists.
#pragma once
#include <string>
#include <vector>

#include "vesk.h"
#include "vesk_test_host.h"

namespace vesk_test {

class ThreadTest : public VeskTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Installs the host (extra slots may be set beforehand in host_) and loads `text`; a new state
    // first gets the test natives' declarations.
    void Load(const char *text);
    int32_t Global(const char *name);
    vesk_function_t *Function(const char *name) { return vesk_functionbyname(state_, name); }
    int CoroutineCount();

    vesk_host_t host_{};
    vesk_state_t *state_ = nullptr;
};

// What the natives did, in order: "name arg" entries.
std::vector<std::string> &Log();
uint32_t &Now();

// A trigger object in the layout the library reads, with its own nodes.
struct Trigger {
    vesk_trigger_t trigger{};
    vesk_trigger_node_t nodes[8]{};
    int used = 0;
    void Add(bool condition, vesk_function_t *function);
};

}  // namespace vesk_test
