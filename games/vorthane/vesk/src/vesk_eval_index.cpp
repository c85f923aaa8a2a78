// vesk_eval_index.cpp -- open-addressing index from element number to element node.
// Built lazily from the list when a lookup walks more than kScanLimit nodes, kept up to date by
// ensure_array_value, freed with the elements. Its memory comes from the host like all else.
#include "vesk_eval_index.h"

#include <cstddef>

#include "vesk_memory.h"

namespace {

constexpr uint32_t kScanLimit = 8;        // a short list is cheaper to walk than to index
constexpr uint32_t kFirstCapacity = 32;   // slots; a power of two, kept at most half full

struct ElementIndex {
    uint32_t capacity;
    uint32_t count;
    vesk_element_t *slots[];
};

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

// Inserts unless an element of that number is there already (the list's newest one wins).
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

// Grows the table so that one more element keeps it at most half full; false when memory ran out.
bool Reserve(vesk_value_t *array) {
    auto *index = static_cast<ElementIndex *>(array->element_index);
    if ((index->count + 1) * 2 <= index->capacity) return true;
    ElementIndex *larger = NewIndex(index->capacity * 2);
    if (!larger) return false;
    for (uint32_t i = 0; i < index->capacity; i++)
        if (index->slots[i]) Insert(larger, index->slots[i]);
    vesk::Free(index);
    array->element_index = larger;
    return true;
}

void Build(vesk_value_t *array, uint32_t length) {
    uint32_t capacity = kFirstCapacity;
    while (capacity < length * 2) capacity *= 2;
    ElementIndex *index = NewIndex(capacity);
    if (!index) return;  // lookups keep scanning
    for (vesk_element_t *e = array->elements; e; e = e->next) Insert(index, e);
    array->element_index = index;
}

}  // namespace

namespace vesk {

vesk_element_t *FindElement(vesk_value_t *array, int32_t number) {
    if (auto *index = static_cast<ElementIndex *>(array->element_index)) {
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
    if (walked > kScanLimit) {
        uint32_t length = 0;
        for (vesk_element_t *e = array->elements; e; e = e->next) length++;
        Build(array, length);
    }
    return found;
}

void IndexElement(vesk_value_t *array, vesk_element_t *element) {
    if (!array->element_index) return;
    if (!Reserve(array)) {
        FreeElementIndex(array);  // an index that misses an element would hide it
        return;
    }
    Insert(static_cast<ElementIndex *>(array->element_index), element);
}

void FreeElementIndex(vesk_value_t *array) {
    Free(array->element_index);
    array->element_index = nullptr;
}

}  // namespace vesk
