// vesk_eval_index.cpp -- element number to element node: a plain table for small numbers, hashing beyond.
// Built lazily from the list when a lookup walks more than kScanLimit nodes, kept up to date by
// ensure_array_value, freed with the elements. Its memory comes from the host like all else.
#include "vesk_eval_index.h"

#include <cstddef>

#include "vesk_memory.h"

namespace {

constexpr uint32_t kScanLimit = 8;        // a short list is cheaper to walk than to index
constexpr uint32_t kFirstCapacity = 32;   // slots; a power of two, kept at most half full
constexpr uint32_t kFirstDense = 64;

using vesk::ElementIndex;
using vesk::kDenseLimit;

bool IsDense(int32_t number) { return number >= 0 && number < kDenseLimit; }

uint32_t Home(int32_t number, uint32_t capacity) {
    uint32_t h = uint32_t(number) * 0x9E3779B1u;  // Fibonacci hashing spreads consecutive numbers
    return (h ^ (h >> 15)) & (capacity - 1);
}

ElementIndex *NewIndex(uint32_t capacity) {
    auto *index = static_cast<ElementIndex *>(
        vesk::Alloc(offsetof(ElementIndex, slots) + sizeof(vesk_element_t *) * capacity));
    if (index) index->capacity = capacity;
    return index;
}

// Makes room in the dense table for `number`; false when memory ran out.
bool ReserveDense(ElementIndex *index, int32_t number) {
    if (uint32_t(number) < index->dense_capacity) return true;
    uint32_t capacity = index->dense_capacity ? index->dense_capacity : kFirstDense;
    while (capacity <= uint32_t(number)) capacity *= 2;
    auto *dense = static_cast<vesk_element_t **>(vesk::Alloc(sizeof(vesk_element_t *) * capacity));
    if (!dense) return false;
    for (uint32_t i = 0; i < index->dense_capacity; i++) dense[i] = index->dense[i];
    vesk::Free(index->dense);
    index->dense = dense;
    index->dense_capacity = capacity;
    return true;
}

// Inserts into the hash slots unless an element of that number is there already (the list's
// newest one wins).
void Insert(ElementIndex *index, vesk_element_t *element) {
    for (uint32_t i = Home(element->index, index->capacity);; i = (i + 1) & (index->capacity - 1)) {
        vesk_element_t *slot = index->slots[i];
        if (!slot) {
            index->slots[i] = element;
            index->count++;
            return;
        }
        if (slot->index == element->index) return;
    }
}

// Grows the hash slots so that one more element keeps them at most half full; false when memory
// ran out.
bool Reserve(vesk_value_t *array) {
    auto *index = static_cast<ElementIndex *>(array->element_index);
    if ((index->count + 1) * 2 <= index->capacity) return true;
    ElementIndex *larger = NewIndex(index->capacity * 2);
    if (!larger) return false;
    larger->dense = index->dense;
    larger->dense_capacity = index->dense_capacity;
    for (uint32_t i = 0; i < index->capacity; i++)
        if (index->slots[i]) Insert(larger, index->slots[i]);
    vesk::Free(index);
    array->element_index = larger;
    return true;
}

// Records one element, keeping an element of the same number already there; false when memory ran out.
bool Add(vesk_value_t *array, vesk_element_t *element) {
    if (IsDense(element->index)) {
        auto *index = static_cast<ElementIndex *>(array->element_index);
        if (!ReserveDense(index, element->index)) return false;
        if (!index->dense[element->index]) index->dense[element->index] = element;
        return true;
    }
    if (!Reserve(array)) return false;
    Insert(static_cast<ElementIndex *>(array->element_index), element);
    return true;
}

void Build(vesk_value_t *array) {
    ElementIndex *index = NewIndex(kFirstCapacity);
    if (!index) return;  // lookups keep scanning
    array->element_index = index;
    for (vesk_element_t *e = array->elements; e; e = e->next)
        if (!Add(array, e)) {
            vesk::FreeElementIndex(array);
            return;
        }
}

}  // namespace

namespace vesk {

vesk_element_t *FindElement(vesk_value_t *array, int32_t number) {
    if (auto *index = static_cast<ElementIndex *>(array->element_index)) {
        if (IsDense(number)) return uint32_t(number) < index->dense_capacity ? index->dense[number] : nullptr;
        for (uint32_t i = Home(number, index->capacity);; i = (i + 1) & (index->capacity - 1)) {
            vesk_element_t *slot = index->slots[i];
            if (!slot || slot->index == number) return slot;
        }
    }
    uint32_t walked = 0;
    vesk_element_t *found = nullptr;
    for (vesk_element_t *e = array->elements; e; e = e->next, walked++)
        if (e->index == number) {
            found = e;
            break;
        }
    if (walked > kScanLimit) Build(array);
    return found;
}

void IndexElement(vesk_value_t *array, vesk_element_t *element) {
    if (!array->element_index) return;
    if (!Add(array, element)) FreeElementIndex(array);  // an index that misses an element would hide it
}

void FreeElementIndex(vesk_value_t *array) {
    if (auto *index = static_cast<ElementIndex *>(array->element_index)) Free(index->dense);
    Free(array->element_index);
    array->element_index = nullptr;
}

}  // namespace vesk
