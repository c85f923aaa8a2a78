// vesk_memory.cpp -- the process-wide host record and the allocation slots.
// A library used before vesk_sethost falls back to calloc/free instead of calling a NULL slot.
#include "vesk_memory.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

vesk_host_t vesk_host;

namespace vesk {

namespace {

// A slab of box cells taken from host_alloc; it goes back to host_free as soon as its last cell is
// freed, so a host counting its allocations sees none outstanding once every value is released.
using Cell = BoxCell;

struct Slab {
    Cell cells[kSlabCells];
    Cell *free_cells;
    int live;   // cells handed out, those in a thread's cache included
    int fresh;  // cells never handed out yet, from the end of the array
};

// The slabs are process-wide, like the host record; a host may drive its states from more than
// one thread, so taking and returning cells holds this short spin lock. A slab keeps its slot from
// its first cell to its last, so a thread holding one of its cells finds it without the lock.
std::atomic<int> slab_slots;  // slots 0..slab_slots-1 have been used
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

Slab *SlabAt(int slot, std::memory_order order) {
    return static_cast<Slab *>(const_cast<void *>(slab_registry[slot].load(order)));
}

// The slab a live cell belongs to, NULL for memory of any other kind. A slab found in its slot
// is registered and so live; memory inside it is one of its cells. The slab found becomes this
// thread's hint (BoxCache), which most frees hit.
Slab *SlabOf(const void *memory) {
    BoxCache &cache = cell_cache;
    Slab *hinted = SlabAt(cache.hint_slot, std::memory_order_acquire);
    if (hinted && hinted == cache.hint_slab && InSlab(hinted, memory)) return hinted;
    for (int i = 0, n = slab_slots.load(std::memory_order_acquire); i < n; i++) {
        Slab *slab = SlabAt(i, std::memory_order_acquire);
        if (slab && InSlab(slab, memory)) {
            cache.hint_slot = i;
            cache.hint_slab = slab;
            cache.hint_first = reinterpret_cast<uintptr_t>(slab->cells);
            return slab;
        }
    }
    return nullptr;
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

// Under the lock: a cell back to its slab, which goes with its last cell.
void ReturnCell(Slab *slab, Cell *cell) {
    cell->next_free = slab->free_cells;
    slab->free_cells = cell;
    if (--slab->live == 0) {
        for (int i = 0, n = slab_slots.load(std::memory_order_relaxed); i < n; i++)
            if (SlabAt(i, std::memory_order_relaxed) == slab) slab_registry[i].store(nullptr, std::memory_order_release);
        FreeBlock(slab);
    }
}

// Under the lock: a cell of some slab, from a new slab when all are full; NULL when none can be had.
void *TakeAnyCell() {
    const int n = slab_slots.load(std::memory_order_relaxed);
    int empty = -1;
    for (int i = 0; i < n; i++) {
        Slab *slab = SlabAt(i, std::memory_order_relaxed);
        if (!slab) {
            if (empty < 0) empty = i;
            continue;
        }
        if (slab->free_cells || slab->fresh) return TakeCell(slab);
    }
    if (empty < 0 && n < kMaxSlabs) empty = n;
    if (empty < 0) return nullptr;
    // zero-filled: every cell is clear; a refused slab is no failure while single boxes come
    auto *slab = static_cast<Slab *>(vesk_host.host_alloc ? vesk_host.host_alloc(sizeof(Slab))
                                                          : std::calloc(1, sizeof(Slab)));
    if (!slab) return nullptr;
    slab->fresh = kSlabCells;
    slab_registry[empty].store(slab, std::memory_order_release);
    if (empty == n) slab_slots.store(n + 1, std::memory_order_release);
    return TakeCell(slab);
}

// While a run is under way on this thread, the cells it frees stay here for its next boxes, so the
// commonest boxes (numbers and booleans of one expression) cost no lock. They stay counted as live
// in their slabs and go back when the run's outermost call ends.
using CellCache = BoxCache;

void FlushCells() {
    CellCache &cache = cell_cache;
    if (!cache.head) return;
    SlabGuard guard;
    while (Cell *cell = cache.head) {
        cache.head = cell->next_free;
        ReturnCell(SlabOf(cell), cell);
    }
}

// Returns a cell; false for memory that is no cell.
bool FreeCell(void *memory) {
    Slab *slab = SlabOf(memory);
    if (!slab) return false;
    auto *cell = static_cast<Cell *>(memory);
    CellCache &cache = cell_cache;
    if (cache.room > 0) {
        cell->next_free = cache.head;
        cache.head = cell;
        cache.room--;
        return true;
    }
    SlabGuard guard;
    ReturnCell(slab, cell);
    return true;
}

}  // namespace

void *AllocSmall(size_t size) {
    if (!VESK_SLABS || size > kSmallBlock) return Alloc(size);
    CellCache &cache = cell_cache;
    if (Cell *cell = cache.head) {
        cache.head = cell->next_free;
        cache.room++;
        std::memset(cell, 0, sizeof *cell);
        return cell;
    }
    {
        SlabGuard guard;
        if (void *cell = TakeAnyCell()) return cell;
    }
    return Alloc(size);
}

void *AllocWordSlow(uint32_t bits) {
    void *box = AllocSmall(sizeof bits);
    if (box) std::memcpy(box, &bits, sizeof bits);
    return box;
}

constinit __attribute__((tls_model("initial-exec"))) thread_local BoxCache cell_cache{};
std::atomic<const void *> slab_registry[kMaxSlabs];

bool BeginBoxCache() {
    const bool was = cell_cache.active;
    if (!was) {  // the cache is empty between runs
        cell_cache.active = true;
        cell_cache.room = kCacheLimit;
    }
    return was;
}

void EndBoxCache(bool previous) {
    if (previous) return;
    cell_cache.active = false;
    cell_cache.room = 0;
    FlushCells();
}

constinit __attribute__((tls_model("initial-exec"))) thread_local bool allocation_failed{};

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

void FreeSlow(void *memory) {
    if (!memory) return;
    if (memory == growing_string.box) growing_string.box = nullptr;
    if (!slab_slots.load(std::memory_order_relaxed)) {
        FreeBlock(memory);
        return;
    }
    if (!FreeCell(memory)) FreeBlock(memory);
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
