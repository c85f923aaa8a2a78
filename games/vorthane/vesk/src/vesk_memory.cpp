// vesk_memory.cpp -- the process-wide host record and the allocation slots.
// A library used before vesk_sethost falls back to calloc/free instead of calling a NULL slot.
#include "vesk_memory.h"

#include <cstdio>
#include <cstdlib>

vesk_host_t vesk_host;

namespace vesk {

void *Alloc(size_t size) {
    if (vesk_host.host_alloc) return vesk_host.host_alloc(size);
    return std::calloc(1, size ? size : 1);
}

void Free(void *memory) {
    if (!memory) return;
    if (vesk_host.host_free) vesk_host.host_free(memory);
    else std::free(memory);
}

char *DupBytes(const char *text, size_t length) {
    char *copy = static_cast<char *>(Alloc(length + 1));
    if (copy && length) std::memcpy(copy, text, length);
    return copy;
}

}  // namespace vesk

extern "C" {

void vesk_default_error(const char *message) { std::fprintf(stderr, "VESK runtime error: %s\n", message); }

void vesk_sethost(const vesk_host_t *host) {
    if (host) vesk_host = *host;
    else vesk_host = vesk_host_t{};
    if (!vesk_host.host_error) vesk_host.host_error = vesk_default_error;
}

void *vesk_alloc(size_t size) { return vesk::Alloc(size); }
void vesk_free(void *memory) { vesk::Free(memory); }

}  // extern "C"
