// A command handler that records each line it runs (its arguments joined by spaces), so tests see
// what bindings and key presses executed.
#pragma once

#include <string>
#include <vector>

#include "common/cmd.h"

inline std::vector<std::string> &RanLines() {
    static std::vector<std::string> lines;
    return lines;
}

inline void RecordLine_f() {
    std::string line = Cmd_Argv(0);
    for (int i = 1; i < Cmd_Argc(); ++i)
        line += std::string(" ") + Cmd_Argv(i);
    RanLines().push_back(line);
}
