// vesk_value.cpp -- value release and copy, truth, sameness and array elements.
// Copies never leave two owners of one box: boxes are duplicated, handle data travel with a count.
#include "vesk_value.h"

#include <cstdio>
#include <cstring>

#include "vesk_eval_index.h"
#include "vesk_memory.h"
#include "vesk_type.h"

namespace vesk {

// Releases, copies, tests and compares values according to who owns their data. vesk_setnull is
// the centre: it frees lanes, array elements and the datum by storage kind but leaves the type,
// and discarding, storing and copying all go through it before a slot is filled again. Values
// nest, so it calls itself for lanes and elements, and it and FreeVariables call each other for
// the locals of function values. The box helpers overwrite the data pointer without a release, so
// the old datum must be gone before they run.
void FreeVariables(vesk_variable_t *list) {
    while (list) {
        vesk_variable_t *next = list->next;
        vesk_setnull(&list->value);
        FreeBlock(list);
        list = next;
    }
}

// The count starts differently by sort. A light record counts every holder, so it begins at 1; an
// owning record counts only the holders beyond the first, so it begins at 0. ReleaseHandle depends
// on this.
vesk_handle_t *NewHandle(vesk_type_t *type, bool light) {
    auto *record = static_cast<vesk_handle_t *>(Alloc(sizeof(vesk_handle_t)));
    if (!record) return nullptr;
    record->type = type;
    record->light = light ? 1 : 0;
    record->holders = light ? 1 : 0;
    return record;
}

namespace {

// An owning record copied once has holders at 1: the first release lowers it to 0 and the second
// frees object and record. A light record copied once stands at 2, drops to 1, and then only the
// record is freed.
void ReleaseHandle(vesk_value_t *value) {
    vesk_handle_t *record = value->handle;
    if (!record) {
        Free(value->data);
    } else if (record->light) {
        if (record->holders > 1) record->holders--;
        else FreeBlock(record);  // the host object is never ours
    } else if (record->holders > 0) {
        record->holders--;
    } else {
        Free(value->data);
        FreeBlock(record);
    }
    // The record may now be freed or belong to others, so this value drops both pointers in every
    // case.
    value->data = nullptr;
    value->handle = nullptr;
}

// Size of the bytes a boxed datum holds, for copies between kinds that must not read past it.
size_t BoxExtent(int kind, const void *datum) {
    switch (kind) {
        case VESK_TINTEGER:
        case VESK_TREAL: return 4;
        case VESK_TBOOLEAN: return 1;
        // The terminator counts, so "abc" gives 4.
        case VESK_TSTRING: return std::strlen(static_cast<const char *>(datum)) + 1;
        default: return 0;
    }
}

}  // namespace

void NewBox(vesk_value_t *value, const void *bytes, size_t size) {
    // A single byte is widened to a word with the upper bits zero, so both sizes share one
    // allocation path.
    if (size == 4 || size == 1) {  // numbers and booleans, the commonest boxes
        uint32_t bits = 0;
        if (size == 4) std::memcpy(&bits, bytes, 4);
        else bits = *static_cast<const uint8_t *>(bytes);
        value->data = AllocWord(bits);
        return;
    }
    // An empty datum still asks for one byte, since a null data pointer means that there is no
    // value.
    auto *box = static_cast<unsigned char *>(AllocSmall(size ? size : 1));
    if (box) std::memcpy(box, bytes, size);
    value->data = box;
}

namespace {

// Here extent is how many bytes may be read and size is how long the box is; the smaller one
// limits the copy. A boolean going into an integer box has extent 1 and size 4, so one byte is
// read.
void StoreBox(vesk_value_t *value, const void *bytes, size_t extent, size_t size) {
    auto *box = static_cast<unsigned char *>(AllocSmall(size));
    if (box) std::memcpy(box, bytes, extent < size ? extent : size);
    value->data = box;
}

}  // namespace
}  // namespace vesk

using namespace vesk;

extern "C" {

void vesk_setnull(vesk_value_t *value) {
    if (!value) return;
    const vesk_type_t *type = value->type;
    // Compares with the built-in types themselves, so a type derived from integer takes the longer
    // way below to the same result. Lanes, elements or an index also rule the shortcut out.
    if ((type == &vesk_types[VESK_TINTEGER] || type == &vesk_types[VESK_TREAL] || type == &vesk_types[VESK_TBOOLEAN]) &&
        !value->lanes && !value->elements && !value->element_index) {
        Free(value->data);  // a number's box, the commonest release
        value->data = nullptr;
        return;
    }
    if (value->lanes) {
        for (int i = 0; i < VESK_LANES; i++) vesk_setnull(&value->lanes[i]);
        FreeBlock(value->lanes);
        value->lanes = nullptr;
    }
    // Goes first, while the elements it was built over still exist.
    if (value->element_index) vesk::FreeElementIndex(value);
    while (value->elements) {
        vesk_element_t *element = value->elements;
        // Unlinks the element before releasing it, so the list never leads to a freed node. Only
        // nested arrays recurse; a long array does not.
        value->elements = element->next;
        vesk_setnull(&element->value);
        FreeBlock(element);
    }
    switch (StorageKind(value->type)) {
        case VESK_TCODE:
            FreeVariables(value->locals);
            value->locals = nullptr;
            value->data = nullptr;  // the function belongs to the state
            break;
        case VESK_TCFUNCTION:
            FreeVariables(value->locals);
            value->locals = nullptr;
            // Unlike code data, this box is the value's own; only the pointer inside it belongs to
            // the host.
            Free(value->data);
            value->data = nullptr;
            break;
        case VESK_THANDLE: ReleaseHandle(value); break;
        default:
            Free(value->data);
            value->data = nullptr;
            break;
    }
}

// Stops at an empty stack: asked for 5 with 2 values on it, it drops 2.
void vesk_discard(vesk_state_t *state, int n) {
    while (n-- > 0 && state->top > 0) {
        state->top--;
        vesk_setnull(&state->stack[state->top]);
        // vesk_setnull keeps the type, and a leftover type would make a later vesk_copy into this
        // slot convert to it.
        state->stack[state->top] = vesk_value_t{};
    }
}

// The bytes must not lie in the value's own datum, which is freed before they are copied.
void vesk_store_value(vesk_value_t *value, const void *bytes, size_t size) {
    vesk_type_t *type = value->type;
    vesk_setnull(value);
    value->type = type;
    StoreBox(value, bytes, size, size ? size : 1);
}

// Finds the element or adds one as a null of the array's type; null comes back only when memory
// runs out. New elements go to the head, so the list runs from newest to oldest.
vesk_value_t *ensure_array_value(vesk_value_t *array, int32_t index) {
    if (vesk_element_t *found = vesk::FindElementFast(array, index)) return &found->value;
    auto *element = static_cast<vesk_element_t *>(Alloc(sizeof(vesk_element_t)));
    if (!element) return nullptr;
    element->index = index;
    element->value.type = array->type;
    element->next = array->elements;
    array->elements = element;
    vesk::IndexElement(array, element);
    return &element->value;
}

// Scalars and lanes are converted to the destination's type, whereas an array brings its own type
// along. The destination is released first, so the source must not be one of its elements or
// lanes; copying a value onto itself is caught because it would destroy it.
void vesk_copy(vesk_value_t *destination, const vesk_value_t *source) {
    if (!destination || destination == source) return;
    vesk_setnull(destination);
    if (!source) return;

    if (source->elements) {
        destination->type = source->type;
        vesk_element_t **tail = &destination->elements;  // keeps the source's order
        for (const vesk_element_t *e = source->elements; e; e = e->next) {
            auto *element = static_cast<vesk_element_t *>(Alloc(sizeof(vesk_element_t)));
            if (!element) return;
            element->index = e->index;
            element->value.type = destination->type;
            *tail = element;
            tail = &element->next;
            vesk_copy(&element->value, &e->value);
        }
        return;
    }
    if (source->lanes) {
        auto *lanes = static_cast<vesk_value_t *>(Alloc(sizeof(vesk_value_t) * VESK_LANES));
        if (!lanes) return;
        destination->lanes = lanes;
        for (int i = 0; i < VESK_LANES; i++) {
            // Each lane is typed before it is filled, so integer lanes copied to a real
            // destination become reals.
            lanes[i].type = destination->type;
            vesk_copy(&lanes[i], &source->lanes[i]);
        }
        return;
    }
    if (!source->data) return;

    const int from = StorageKind(source->type);
    const bool boxed = from == VESK_TINTEGER || from == VESK_TREAL || from == VESK_TSTRING ||
                       from == VESK_TBOOLEAN;
    // An untyped destination counts as a handle, so copying an integer into it leaves null.
    switch (destination->type ? StorageKind(destination->type) : VESK_THANDLE) {
        case VESK_TREAL: {
            float number = 0.0f;
            // Integer 7 becomes 7.0; a source that is neither integer nor real gives 0.0, not
            // null.
            if (from == VESK_TINTEGER) number = float(*static_cast<const int32_t *>(source->data));
            else if (from == VESK_TREAL) number = *static_cast<const float *>(source->data);
            StoreBox(destination, &number, sizeof number, sizeof number);
            return;
        }
        case VESK_TINTEGER:  // bit pattern kept; narrower boxes are read only as far as they go
            // A real 1.0 thus becomes the integer 1065353216, not 1. Unboxed kinds leave the
            // destination null.
            if (boxed) StoreBox(destination, source->data, BoxExtent(from, source->data), 4);
            return;
        case VESK_TSTRING:
            if (from == VESK_TSTRING) {
                destination->data = DupString(static_cast<const char *>(source->data));
            } else if (boxed) {
                // The raw bytes are taken over, not printed as digits, into a box one byte longer
                // than they are.
                size_t extent = BoxExtent(from, source->data);
                StoreBox(destination, source->data, extent, extent + 1);
            }
            return;
        case VESK_TBOOLEAN:
            if (boxed) StoreBox(destination, source->data, 1, 1);
            return;
        case VESK_TCODE:
            if (from == VESK_TCODE) destination->data = source->data;
            return;
        case VESK_TCFUNCTION:
            if (from == VESK_TCFUNCTION) StoreBox(destination, source->data, sizeof(void *), sizeof(void *));
            return;
        default: {
            // Handle kinds share the object with its record; anything without a record stays null.
            if (from != VESK_THANDLE || !source->handle) return;
            // Only warns; the handle is shared all the same.
            if (destination->type && source->type && destination->type != source->type &&
                !is_handle_convertible(source->type, destination->type))
                std::fprintf(stderr, "Warning: Passing %s to %s type\n", source->type->name,
                             destination->type->name);
            // Datum, record and count must change together, or the first release would free an
            // object still in use.
            destination->data = source->data;
            destination->handle = source->handle;
            source->handle->holders++;
            return;
        }
    }
}

// A string is true when it has any character, so "0" is true. A datum without a type is true.
int vesk_truth(const vesk_type_t *type, const void *datum) {
    if (!datum) return 0;
    if (!type) return 1;
    switch (RootKind(type)) {
        case VESK_TINTEGER: return *static_cast<const int32_t *>(datum) != 0;
        case VESK_TREAL: return *static_cast<const float *>(datum) != 0.0f;
        case VESK_TSTRING: return *static_cast<const char *>(datum) != '\0';
        case VESK_TBOOLEAN: return *static_cast<const uint8_t *>(datum) != 0;
        case VESK_TCODE:
        case VESK_THANDLE: return 1;
        default: return 0;  // cfunction and types without a built-in root
    }
}

// Booleans and strings give 0. Integers beyond 24 bits are rounded: 16777217 becomes 16777216.
float vesk_numbervalue(const vesk_value_t *value) {
    if (!value || !value->data) return 0.0f;
    switch (RootKind(value->type)) {
        case VESK_TREAL: return *static_cast<const float *>(value->data);
        case VESK_TINTEGER: return float(*static_cast<const int32_t *>(value->data));
        default: return 0.0f;
    }
}

// Two nulls are the same whatever their types. Otherwise the chain roots must match, so integer 1
// and real 1.0 differ, while a derived type can equal its base.
int vesk_samevalue(const vesk_type_t *type_a, const void *datum_a, const vesk_type_t *type_b,
                   const void *datum_b) {
    if (!datum_a || !datum_b) return !datum_a && !datum_b;
    const vesk_type_t *root_a = type_a ? TypeRoot(type_a) : &vesk_types[VESK_THANDLE];
    const vesk_type_t *root_b = type_b ? TypeRoot(type_b) : &vesk_types[VESK_THANDLE];
    if (root_a != root_b) return 0;
    if (!type_a && !type_b) return datum_a == datum_b;
    switch (RootKind(root_a)) {
        case VESK_TINTEGER:
            return *static_cast<const int32_t *>(datum_a) == *static_cast<const int32_t *>(datum_b);
        case VESK_TREAL: return *static_cast<const float *>(datum_a) == *static_cast<const float *>(datum_b);
        case VESK_TSTRING:
            return std::strcmp(static_cast<const char *>(datum_a), static_cast<const char *>(datum_b)) == 0;
        case VESK_TBOOLEAN: return *static_cast<const uint8_t *>(datum_a) == *static_cast<const uint8_t *>(datum_b);
        case VESK_TCFUNCTION:  // each value has its own box: compare the function it holds
            return std::memcmp(datum_a, datum_b, sizeof(void *)) == 0;
        // Handles, code and types without a built-in root are the same only if they share one
        // datum.
        default: return datum_a == datum_b;
    }
}

}  // extern "C"
