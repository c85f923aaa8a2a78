// fuzz_vesk_parse.cpp -- cleans, parses and checks arbitrary text; the host's allocator
// must be back at its baseline afterwards.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include "vesk.h"

namespace {

long outstanding = 0;
void *CountingAlloc(size_t size) {
    outstanding++;
    return std::calloc(1, size ? size : 1);
}
void CountingFree(void *memory) {
    if (!memory) return;
    outstanding--;
    std::free(memory);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    vesk_host_t host{};
    host.host_alloc = CountingAlloc;
    host.host_free = CountingFree;
    vesk_sethost(&host);
    // Parse errors of random text are expected: the standard error stream goes to /dev/null,
    // while sanitizer reports keep the original one.
    int report_fd = dup(2);
    if (report_fd >= 0) __sanitizer_set_report_fd(reinterpret_cast<void *>(intptr_t(report_fd)));
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0 && report_fd >= 0) dup2(null_fd, 2);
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
