// The recording renderer's dump (PRASK_STANDIN_DUMP) read back as calls: one "<frame> <slot> <call>"
// line each.
#pragma once

#include "e2e_process.h"

#include <sstream>
#include <string>
#include <vector>

struct e2e_call_t {
    int frame, slot;
    std::string text;
};

inline std::vector<e2e_call_t> E2E_ReadDump(const std::string &path) {
    std::vector<e2e_call_t> calls;
    std::istringstream text(E2E_Slurp(path));
    for (std::string line; std::getline(text, line);) {
        std::istringstream fields(line);
        e2e_call_t c;
        fields >> c.frame >> c.slot;
        std::getline(fields, c.text);
        if (!c.text.empty() && c.text[0] == ' ')
            c.text.erase(0, 1);
        calls.push_back(c);
    }
    return calls;
}
