// vesk_memory.h -- the host record the library runs on, and memory through the host's allocator.
// Every allocation of the machine (except token texts and checker scratch) goes through here.
#pragma once
#include "vesk.h"

#include <atomic>
#include <cstdint>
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

namespace vesk {

// Zero-filled memory from host_alloc (calloc until a host is installed).
void *Alloc(size_t size);
// Frees what Alloc or AllocSmall returned (inline below: most frees are a box of the run).
inline void Free(void *memory);
void FreeSlow(void *memory);
// Free for memory that never comes from AllocSmall (nodes, records, lane blocks): straight to the
// host, without looking through the slabs.
void FreeBlock(void *memory);
// Zero-filled memory for a value's box; up to kSmallBlock bytes come from host-allocated slabs of
// cells, so the boxes of temporaries cost no host call. Freed with Free like any other block.
constexpr size_t kSmallBlock = 16;
void *AllocSmall(size_t size);
// A run's outermost call (host call, program run, thread step) keeps the box cells freed during it
// on its thread for the next boxes, without the slabs' lock, and hands them back when it ends:
// BeginBoxCache before it starts, EndBoxCache with what Begin returned once it is over.
// A box cell, and the run's cache of free cells on this thread (see BeginBoxCache).
struct BoxCell {
    union {
        BoxCell *next_free;
        unsigned char bytes[kSmallBlock];
    };
};
constexpr int kCacheLimit = 512;  // beyond that freed cells go straight back to their slabs
constexpr int kSlabCells = 256;
constexpr int kMaxSlabs = 16;  // beyond that boxes come from host_alloc one by one
struct BoxCache {
    BoxCell *head;
    int room;  // cells the cache still takes: kCacheLimit less those it holds while a run is on, else 0
    bool active;
    // The slab this thread found a cell in last: its registry slot, the slab, and its first cell
    // as a number; most frees hit it. It counts only while the registry still holds that slab there.
    // Until one is found the range is the address space's last page, where no memory is (and
    // which a null pointer is outside of).
    int hint_slot;
    const void *hint_slab;
    uintptr_t hint_first = ~uintptr_t(0) - (sizeof(BoxCell) * kSlabCells - 1);
};
extern constinit __attribute__((tls_model("initial-exec"))) thread_local BoxCache cell_cache;
// The slabs in use, by registry slot (NULL for a free slot).
extern std::atomic<const void *> slab_registry[kMaxSlabs];
void *AllocWordSlow(uint32_t bits);
// A box holding a number's 4 bytes (a boolean's byte in the low bits), zero beyond them; inline,
// since most expressions make one.
inline void *AllocWord(uint32_t bits) {
#if VESK_SLABS
    BoxCache &cache = cell_cache;
    if (BoxCell *cell = cache.head) {
        cache.head = cell->next_free;
        cache.room++;
        const uint64_t words[2] = {bits, 0};
        std::memcpy(cell->bytes, words, sizeof words);
        return cell;
    }
#endif
    return AllocWordSlow(bits);
}
inline void Free(void *memory) {
#if VESK_SLABS
    // A cell of the slab this thread used last, while a run keeps its cells: onto the run's cache.
    // Such a cell is never the growing string's box, which comes from host_alloc.
    BoxCache &cache = cell_cache;
    if (uintptr_t(memory) - cache.hint_first < sizeof(BoxCell) * kSlabCells && cache.room > 0 &&
        slab_registry[cache.hint_slot].load(std::memory_order_acquire) == cache.hint_slab) {
        auto *cell = static_cast<BoxCell *>(memory);
        cell->next_free = cache.head;
        cache.head = cell;
        cache.room--;
        return;
    }
#endif
    FreeSlow(memory);
}
bool BeginBoxCache();
void EndBoxCache(bool previous);
// Set when the host returned no memory; the evaluator turns it into the runtime error
// "out of memory" at its next check (CheckMemory), so a failed allocation never passes as a value.
extern constinit __attribute__((tls_model("initial-exec"))) thread_local bool allocation_failed;
void RaiseOutOfMemory(vesk_state_t *state);
inline void CheckMemory(vesk_state_t *state) {
    if (__builtin_expect(allocation_failed, 0)) RaiseOutOfMemory(state);
}
// Strings hold at most this many characters; longer ones are the runtime error "string too long".
constexpr size_t kMaxStringLength = size_t(4) << 20;
// The string box an appending assignment built last, with room to grow in place: its length, the
// size it was allocated with, and whether it holds no backslash (so appending folds nothing).
// Free forgets it the moment the box goes, so a box at the same address is never mistaken for it;
// every outermost call, program run and thread step starts without one, since a box kept from an
// earlier call may have been freed on another thread.
struct GrowingString {
    const vesk_value_t *owner;  // the variable holding it
    char *box;
    size_t length;
    size_t capacity;
    bool clean;
};
// This thread's record (an accessor: the record is a thread_local struct of vesk_memory.cpp).
GrowingString &Growing();
// A host-allocated copy of `length` bytes followed by a NUL.
char *DupBytes(const char *text, size_t length);
inline char *DupString(const char *text) { return DupBytes(text, std::strlen(text)); }

// Appends to a host-allocated array of trivially copyable items, doubling it (from `first`) when
// full; false when the host is out of memory, with the array unchanged.
template <class T>
bool GrowPush(T *&items, uint32_t &count, uint32_t &capacity, T item, uint32_t first) {
    if (count == capacity) {
        uint32_t next = capacity ? capacity * 2 : first;
        auto *bigger = static_cast<T *>(Alloc(sizeof(T) * next));
        if (!bigger) return false;
        if (count) std::memcpy(static_cast<void *>(bigger), items, sizeof(T) * count);
        Free(items);
        items = bigger;
        capacity = next;
    }
    items[count++] = item;
    return true;
}

}  // namespace vesk

extern "C" {
// Writes "VESK runtime error: %s\n" to the standard error stream; the default error slot.
void vesk_default_error(const char *message);
}
