// The stand-in modules' omission knob: a comma list of slot numbers whose pointers are cleared,
// taken only for the slots the record lets callers find empty.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

inline void Standin_OmitSlots(void **slots, const char *list, std::initializer_list<long> optional, const char *who) {
    if (!list)
        return;
    for (const char *p = list; *p;) {
        char *end = nullptr;
        const long slot = strtol(p, &end, 10);
        if (end == p) {
            ++p;
            continue;
        }
        bool allowed = false;
        for (long o : optional)
            allowed = allowed || o == slot;
        if (allowed)
            slots[slot] = nullptr;
        else
            fprintf(stderr, "%s: slot %ld is not optional and stays\n", who, slot);
        p = end;
    }
}
