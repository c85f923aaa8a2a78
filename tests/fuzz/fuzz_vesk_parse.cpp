// fuzz_vesk_parse.cpp -- cleans, parses and checks arbitrary text; the host's allocator
// must be back at its baseline afterwards.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/fuzz/vesk_fuzz_host.h"
#include "vesk.h"

using namespace vesk_fuzz_host;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    vesk_host_t host{};
    host.host_alloc = CountingAlloc;
    host.host_free = CountingFree;
    vesk_sethost(&host);
    // Parse errors of random text are expected.
    SilenceStandardError();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    vesk_lexer_t lexer{};
    lexer.cursor = lexer.start = text.c_str();
    lexer.delimiters = vesk_syntax[0].delimiters;
    vesk_cleansource(text.data());
    VESK_FreeTokens(VESK_ParseTokens(&lexer));

    // Checking splits the input into two scripts at its middle so cross-script lookups run too.
    vesk_script_t scripts[2] = {{reinterpret_cast<const char *>(data), uint32_t(size / 2)},
                                {reinterpret_cast<const char *>(data) + size / 2, uint32_t(size - size / 2)}};
    vesk_check_error_t records[8];
    vesk_check(scripts, 2, records, 8);
    if (outstanding != 0) std::abort();
    return 0;
}
