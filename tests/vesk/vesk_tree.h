// vesk_tree.h -- helpers for parser tests: parse a text and render trees as short strings.
// Expressions render as (function operands...), arrays as name[index], literals as written.
#pragma once
#include <string>

#include "vesk.h"

namespace vesk_test {

struct Parsed {
    vesk_token_t *tokens = nullptr;
    bool error = false;
    std::string err;  // what the parser wrote to the standard error stream
    Parsed() = default;
    Parsed(const Parsed &) = delete;
    Parsed &operator=(const Parsed &) = delete;
    ~Parsed() { VESK_FreeTokens(tokens); }
};

void Parse(const std::string &source, Parsed &out);
std::string Shape(const vesk_token_t *token);
// The initializer of `globals integer x = <expression> endglobals`, rendered.
std::string ExpressionShape(const std::string &expression);

}  // namespace vesk_test
