// Arbitrary bytes read as a game executable's version resource.
#include "platform/pe_version.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    pe_version_t v;
    PE_ReadVersion(std::span<const uint8_t>(data, size), &v);
    return 0;
}
