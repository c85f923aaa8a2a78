// vesk_memory.cpp -- the process-wide host record and the allocation slots.
// A library used before vesk_sethost falls back to calloc/free instead of calling a NULL slot.
#include "vesk_memory.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Under AddressSanitizer every box is its own block, so overflows inside a cell are still caught.
#if defined(__SANITIZE_ADDRESS__)
#define VESK_SLABS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_SLABS 0
#endif
#endif
#ifndef VESK_SLABS
#define VESK_SLABS 1
#endif

vesk_host_t vesk_host;

namespace vesk {

namespace {

// A slab of box cells taken from host_alloc; it goes back to host_free as soon as its last cell is
// freed, so a host counting its allocations sees none outstanding once every value is released.
constexpr int kSlabCells = 256;
constexpr int kMaxSlabs = 16;  // beyond that boxes come from host_alloc one by one

struct Cell {
    union {
        Cell *next_free;
        unsigned char bytes[kSmallBlock];
    };
};

struct Slab {
    Cell cells[kSlabCells];
    Cell *free_cells;
    int live;
    int fresh;  // cells never handed out yet, from the end of the array
};

// The slabs are process-wide, like the host record; a host may drive its states from more than
// one thread, so every slab operation holds this short spin lock.
Slab *slabs[kMaxSlabs];
std::atomic<int> slab_count;
std::atomic_flag slab_lock = ATOMIC_FLAG_INIT;

struct SlabGuard {
    SlabGuard() {
        while (slab_lock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~SlabGuard() { slab_lock.clear(std::memory_order_release); }
};

bool InSlab(const Slab *slab, const void *memory) {
    auto *p = static_cast<const unsigned char *>(memory);
    auto *first = reinterpret_cast<const unsigned char *>(slab->cells);
    return p >= first && p < first + sizeof slab->cells;
}

void *TakeCell(Slab *slab) {
    Cell *cell;
    if (slab->free_cells) {
        cell = slab->free_cells;
        slab->free_cells = cell->next_free;
        std::memset(cell, 0, sizeof *cell);
    } else {
        cell = &slab->cells[kSlabCells - slab->fresh];
        slab->fresh--;
    }
    slab->live++;
    return cell;
}

// Returns a cell; the slab itself is released with its last cell.
bool FreeCell(void *memory) {
    SlabGuard guard;
    for (int i = 0, n = slab_count.load(std::memory_order_relaxed); i < n; i++) {
        Slab *slab = slabs[i];
        if (!InSlab(slab, memory)) continue;
        auto *cell = static_cast<Cell *>(memory);
        cell->next_free = slab->free_cells;
        slab->free_cells = cell;
        if (--slab->live == 0) {
            const int last = slab_count.fetch_sub(1, std::memory_order_relaxed) - 1;
            slabs[i] = slabs[last];
            FreeBlock(slab);
        }
        return true;
    }
    return false;
}

}  // namespace

void *AllocSmall(size_t size) {
    if (!VESK_SLABS || size > kSmallBlock) return Alloc(size);
    {
        SlabGuard guard;
        const int n = slab_count.load(std::memory_order_relaxed);
        for (int i = 0; i < n; i++)
            if (slabs[i]->free_cells || slabs[i]->fresh) return TakeCell(slabs[i]);
        if (n < kMaxSlabs) {
            // zero-filled: every cell is clear; a refused slab is no failure while single boxes come
            auto *slab = static_cast<Slab *>(vesk_host.host_alloc ? vesk_host.host_alloc(sizeof(Slab))
                                                                  : std::calloc(1, sizeof(Slab)));
            if (slab) {
                slab->fresh = kSlabCells;
                slabs[n] = slab;
                slab_count.store(n + 1, std::memory_order_relaxed);
                return TakeCell(slab);
            }
        }
    }
    return Alloc(size);
}

__attribute__((tls_model("initial-exec"))) thread_local bool allocation_failed;

void RaiseOutOfMemory(vesk_state_t *state) {
    allocation_failed = false;
    vesk_rterror(state, "out of memory");
}

void *Alloc(size_t size) {
    void *memory = vesk_host.host_alloc ? vesk_host.host_alloc(size) : std::calloc(1, size ? size : 1);
    if (!memory) allocation_failed = true;
    return memory;
}

void FreeBlock(void *memory) {
    if (!memory) return;
    if (vesk_host.host_free) vesk_host.host_free(memory);
    else std::free(memory);
}

namespace {
__attribute__((tls_model("initial-exec"))) thread_local GrowingString growing_string;
}  // namespace

GrowingString &Growing() { return growing_string; }

void Free(void *memory) {
    if (!memory) return;
    if (memory == growing_string.box) growing_string.box = nullptr;
    if (slab_count.load(std::memory_order_relaxed) && FreeCell(memory)) return;
    FreeBlock(memory);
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
