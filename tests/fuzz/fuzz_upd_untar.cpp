// Tar in gzip from outside: any bytes are unpacked or refused without a file outside the
// target. Bytes without the gzip magic are read as a plain tar, so headers are reached directly.
#include "tests/fuzz/upd_extract_fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return updfuzz::Run(data, size, "release.tar.gz");
}
