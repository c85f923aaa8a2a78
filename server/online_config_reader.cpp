// The eos.cfg reader: lines of KEY=value, taken whole however long they are, so the tail of a
// long line is never read as a line of its own; every buffer that held a value is wiped on return.
#include "server/online_state.h"

#include <cstring>

// The position in this table is also the slot in keys->value where the parser stores the value, so
// moving a name here moves its value.
const char *const online_key_names[ONLINE_KEYS] = {"QLM_EOS_PRODUCT_ID", "QLM_EOS_SANDBOX_ID",
                                                   "QLM_EOS_DEPLOYMENT_ID", "QLM_EOS_CLIENT_ID",
                                                   "QLM_EOS_CLIENT_SECRET"};

namespace {
constexpr int kReadChunk = 511;
constexpr int kMaxKeyName = 32;

int key_index(const char *name) {
    for (int k = 0; k < ONLINE_KEYS; ++k) {
        if (strcmp(name, online_key_names[k]) == 0)
            return k;
    }
    return -1;
}
}  // namespace

// State, key and lengths live outside the read loop, so a key or value split between two chunks is
// joined as if it came in one. Only a value longer than ONLINE_KEY_MAX returns false, with its
// index in *bad_key; values stored before it stay in keys.
bool Online_ParseConfig(online_read_fn read, void *context, online_keys_t *keys, int *bad_key) {
    enum { line_start, in_key, in_value, skip } state = line_start;
    char buffer[kReadChunk + 1];
    char key[kMaxKeyName + 1];
    int key_length = 0;  // kMaxKeyName + 1 stands for any longer name
    int k = -1;
    int value_length = 0;
    bool ok = true;
    for (;;) {
        const long n = read(context, buffer, kReadChunk);
        if (n <= 0)
            break;
        for (long i = 0; i < n && ok; ++i) {
            const char c = buffer[i];
            if (c == '\n') {
                state = line_start;
                continue;
            }
            switch (state) {
            case line_start:
                key_length = 0;
                if (c == '#') {
                    state = skip;
                    break;
                }
                state = in_key;
                [[fallthrough]];
            case in_key:
                if (c != '=') {
                    // The count stops at 33 while only 32 characters are stored, so a 40-character
                    // name is skipped, not matched by its first 32.
                    if (key_length < kMaxKeyName)
                        key[key_length] = c;
                    if (key_length <= kMaxKeyName)
                        ++key_length;
                    break;
                }
                k = -1;
                if (key_length <= kMaxKeyName) {
                    key[key_length] = '\0';
                    k = key_index(key);
                }
                if (k < 0) {
                    state = skip;
                    break;
                }
                value_length = 0;
                // A repeated key replaces the earlier value, and a shorter one leaves no old tail
                // behind it.
                explicit_bzero(keys->value[k], sizeof(keys->value[k]));
                state = in_value;
                break;
            case in_value:
                // A carriage return ends the value, so files with CRLF line ends parse the same.
                if (c == '\r') {
                    state = skip;
                    break;
                }
                // Exactly ONLINE_KEY_MAX characters are accepted; one more fails. This break
                // leaves only the switch, and the loop's test of ok stops the scan.
                if (value_length == ONLINE_KEY_MAX) {
                    *bad_key = k;
                    ok = false;
                    break;
                }
                keys->value[k][value_length++] = c;
                break;
            case skip:
                break;
            }
        }
        if (!ok)
            break;
    }
    explicit_bzero(buffer, sizeof(buffer));
    explicit_bzero(key, sizeof(key));
    return ok;
}
