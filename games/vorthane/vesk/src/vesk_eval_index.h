// vesk_eval_index.h -- hash index over an array value's element list.
// Elements stay a newest-first list (what snapshots and copies walk); the index only spares the
// evaluator a scan of that list on every access of a large array.
#pragma once
#include "vesk.h"

namespace vesk {

// Numbers 0..kDenseLimit-1 (the size of the game's script arrays) go to a plain table indexed by
// the number, which a loop over an array walks in order; other numbers go to hash slots.
constexpr int32_t kDenseLimit = 8192;

struct ElementIndex {
    vesk_element_t **dense;   // dense[number], NULL when absent
    uint32_t dense_capacity;  // every element numbered below kDenseLimit has number < this
    uint32_t capacity;
    uint32_t count;
    vesk_element_t *slots[];
};

// The element of `index`, or NULL; builds the index when the scan was long.
vesk_element_t *FindElement(vesk_value_t *array, int32_t index);
// FindElement, with the lookup of a number in the plain table inline.
inline vesk_element_t *FindElementFast(vesk_value_t *array, int32_t number) {
    const auto *index = static_cast<const ElementIndex *>(array->element_index);
    if (index && uint32_t(number) < uint32_t(kDenseLimit))
        return uint32_t(number) < index->dense_capacity ? index->dense[number] : nullptr;
    return FindElement(array, number);
}
// Records an element just put at the head of the list (nothing when there is no index yet).
void IndexElement(vesk_value_t *array, vesk_element_t *element);
void FreeElementIndex(vesk_value_t *array);

}  // namespace vesk
