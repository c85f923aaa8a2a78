// vesk_error.cpp -- recording, reporting and raising runtime errors; the missing-name list.
// See vesk_error.h for why errors unwind with longjmp.
#include "vesk_error.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "vesk_memory.h"

namespace {

// Bounds only the reported text, terminator included: after "unknown function: " (18 characters)
// 237 characters of the name fit. The missing list keeps the whole name.
constexpr size_t kMissingMessageSize = 256;

vesk_state_t *RootOf(vesk_state_t *state) { return state && state->root ? state->root : state; }

}  // namespace

extern "C" {

// With a null state nothing is recorded, but the message is still reported.
void vesk_setruntimeerror(vesk_state_t *state, const char *message) {
    vesk_state_t *root = RootOf(state);
    if (!message) message = "(nil)";
    if (root) {
        root->error = 1;
        size_t length = std::strlen(message);
        if (length > VESK_MESSAGE_SIZE - 1) length = VESK_MESSAGE_SIZE - 1;
        // The message may be the root's own buffer, as vesk_rterror_message returns it, so the
        // ranges can overlap.
        std::memmove(root->message, message, length);
        root->message[length] = '\0';
        // The report then shows the same cut text that was recorded.
        message = root->message;
    }
    if (!vesk_host.host_error || vesk_host.host_error == vesk_default_error)
        std::fprintf(stderr, "VESK runtime error: %s\n", message);
    else
        vesk_host.host_error(message);
}

// Returns when no unwind point is set, so callers need a path for going on after it.
void vesk_rterror(vesk_state_t *state, const char *message) {
    vesk_setruntimeerror(state, message);
    vesk_state_t *root = RootOf(state);
    if (!root) return;
    // Cleared before the jump, because the frames that would have restored the running function
    // are skipped by it.
    root->native_name = nullptr;
    root->function = nullptr;
    if (root->running && root->running->in_step) std::longjmp(root->running->unwind, 1);
    if (root->in_protected) std::longjmp(root->unwind, 1);
}

int vesk_rterror_pending(vesk_state_t *state) {
    vesk_state_t *root = RootOf(state);
    return root ? root->error : 0;
}

const char *vesk_rterror_message(vesk_state_t *state) {
    vesk_state_t *root = RootOf(state);
    return root ? root->message : "";
}

// Drops only the flag; the last message stays readable.
void vesk_rterror_clear(vesk_state_t *state) {
    vesk_state_t *root = RootOf(state);
    if (root) root->error = 0;
}

void vesk_missingcall(vesk_state_t *state, const char *name, int native) {
    vesk_state_t *root = RootOf(state);
    if (!name) name = "(null)";
    if (root) {
        bool known = false;
        // A name is listed once however often it is called, but each call is still reported below.
        for (vesk_missing_t *m = root->missing; m && !known; m = m->next) known = std::strcmp(m->name, name) == 0;
        if (!known) {
            size_t length = std::strlen(name);
            // The name lies in the same block as its node, with one byte for the terminator. If
            // the allocation fails, the name goes unlisted and the error is still reported.
            auto *node = static_cast<vesk_missing_t *>(vesk::Alloc(sizeof(vesk_missing_t) + length + 1));
            if (node) {
                std::memcpy(node->name, name, length + 1);
                node->next = root->missing;
                root->missing = node;
            }
        }
    }
    char message[kMissingMessageSize];
    std::snprintf(message, sizeof message, "%s: %s", native ? "unimplemented native" : "unknown function", name);
    // The message sits on this frame, which the jump abandons; vesk_setruntimeerror has copied it
    // into the root by then.
    if (root && (root->running || root->in_protected)) vesk_rterror(state, message);
    else vesk_setruntimeerror(state, message);
}

int vesk_missingcount(vesk_state_t *state) {
    vesk_state_t *root = RootOf(state);
    int count = 0;
    for (vesk_missing_t *m = root ? root->missing : nullptr; m; m = m->next) count++;
    return count;
}

// Index 0 is the name added last, so each new name shifts the others up by one. A negative index
// or one past the end gives null.
const char *vesk_missingname(vesk_state_t *state, int i) {
    vesk_state_t *root = RootOf(state);
    if (i < 0) return nullptr;
    for (vesk_missing_t *m = root ? root->missing : nullptr; m; m = m->next)
        if (i-- == 0) return m->name;
    return nullptr;
}

}  // extern "C"
