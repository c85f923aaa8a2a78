// Arbitrary eos.cfg text through the credential reader, delivered in reads of a size the input
// picks: the result may not depend on where reads end, and no value may pass 128 characters.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "server/online_state.h"

namespace {

struct reader_t {
    const uint8_t *data;
    size_t size, at, chunk;
};

long Read(void *context, char *buffer, unsigned long size) {
    auto *r = static_cast<reader_t *>(context);
    size_t n = r->size - r->at;
    if (n > size)
        n = size;
    if (n > r->chunk)
        n = r->chunk;
    memcpy(buffer, r->data + r->at, n);
    r->at += n;
    return static_cast<long>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    const size_t chunk = 1 + data[0] % 64;
    online_keys_t whole{}, pieces{};
    int bad_whole = -1, bad_pieces = -1;
    reader_t a{data + 1, size - 1, 0, 511};
    reader_t b{data + 1, size - 1, 0, chunk};
    const bool ok_whole = Online_ParseConfig(Read, &a, &whole, &bad_whole);
    const bool ok_pieces = Online_ParseConfig(Read, &b, &pieces, &bad_pieces);
    if (ok_whole != ok_pieces || bad_whole != bad_pieces || memcmp(&whole, &pieces, sizeof(whole)) != 0)
        abort();
    if (!ok_whole && (bad_whole < 0 || bad_whole >= ONLINE_KEYS))
        abort();
    for (const auto &value : whole.value) {
        if (value[ONLINE_KEY_MAX] != '\0')
            abort();
    }
    return 0;
}
