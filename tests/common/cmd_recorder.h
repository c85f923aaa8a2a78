// A console command that records the arguments of every line it runs, shared by the tests of
// the command buffer and of the command-line passes.
#pragma once

#include "common/cmd.h"

#include <string>
#include <vector>

using Args = std::vector<std::string>;

inline std::vector<Args> recorded;

inline void Record_f() {
    Args args;
    for (int i = 0; i < Cmd_Argc(); ++i)
        args.emplace_back(Cmd_Argv(i));
    recorded.push_back(args);
}
