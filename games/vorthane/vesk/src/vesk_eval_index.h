// vesk_eval_index.h -- hash index over an array value's element list.
// Elements stay a newest-first list (what snapshots and copies walk); the index only spares the
// evaluator a scan of that list on every access of a large array.
#pragma once
#include "vesk.h"

namespace vesk {

// The element of `index`, or NULL; builds the index when the scan was long.
vesk_element_t *FindElement(vesk_value_t *array, int32_t index);
// Records an element just put at the head of the list (nothing when there is no index yet).
void IndexElement(vesk_value_t *array, vesk_element_t *element);
void FreeElementIndex(vesk_value_t *array);

}  // namespace vesk
