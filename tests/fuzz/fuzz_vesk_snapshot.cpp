// fuzz_vesk_snapshot.cpp -- restores arbitrary bytes as a snapshot into a state running a fixed
// script; an accepted stream is saved again, that save must load into a fresh state and save to
// the same bytes, and the threads run a few ticks. The host's allocator must be back at its
// baseline afterwards.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/fuzz/vesk_snapshot_host.h"
#include "vesk.h"

namespace {

using namespace vesk_snapshot_host;

struct Input {
    const uint8_t *data;
    size_t size, at;
};
int ReadInput(void *user, void *buffer, size_t length) {
    auto *in = static_cast<Input *>(user);
    if (length > in->size - in->at) return 0;
    std::memcpy(buffer, in->data + in->at, length);
    in->at += length;
    return 1;
}
int Append(void *user, void *buffer, size_t length) {
    static_cast<std::string *>(user)->append(static_cast<const char *>(buffer), length);
    return 1;
}

vesk_state_t *Loaded() {
    vesk_state_t *state = vesk_newstate();
    std::string script(kScript);
    if (!vesk_dobuffer(state, script.data())) std::abort();
    return state;
}

bool Save(vesk_state_t *state, std::string &bytes) {
    vesk_snapshot_io_t out{&bytes, Append, nullptr};
    return vesk_writesnapshot(state, &out) != 0;
}

// A save that succeeds must load, and loading it must give back what was saved.
void CheckResave(vesk_state_t *state) {
    std::string saved;
    if (!Save(state, saved)) return;
    vesk_state_t *fresh = Loaded();
    Input input{reinterpret_cast<const uint8_t *>(saved.data()), saved.size(), 0};
    vesk_snapshot_io_t in{&input, ReadInput, nullptr};
    if (!vesk_readsnapshot(fresh, &in) || input.at != saved.size()) std::abort();
    std::string again;
    if (!Save(fresh, again) || again != saved) std::abort();
    vesk_close(fresh);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    Install();
    // Refusals and runtime errors are expected.
    vesk_fuzz_host::SilenceStandardError();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    now = 0;
    vesk_state_t *state = Loaded();
    Input input{data, size, 0};
    vesk_snapshot_io_t in{&input, ReadInput, nullptr};
    if (vesk_readsnapshot(state, &in)) {
        CheckResave(state);
        for (int tick = 0; tick < 3; tick++, now += 10) vesk_runevents(state);
    }
    if (in.scratch) std::abort();
    vesk_close(state);
    if (outstanding != 0) std::abort();
    return 0;
}
