// vesk_tree.cpp -- parsing and tree rendering helpers for the parser and checker tests.
#include "vesk_tree.h"

#include <gtest/gtest.h>

namespace vesk_test {

void Parse(const std::string &source, Parsed &out) {
    // vesk_cleansource gets a writable pointer, so it works on this copy and the caller's string
    // stays as it was.
    std::string text = source;
    vesk_cleansource(text.data());
    vesk_lexer_t lexer{};
    lexer.cursor = lexer.start = text.c_str();
    lexer.delimiters = vesk_syntax[0].delimiters;
    testing::internal::CaptureStderr();
    out.tokens = VESK_ParseTokens(&lexer);
    out.err = testing::internal::GetCapturedStderr();
    out.error = lexer.error != 0;
}

// Recurses through the operands in list order, with "_" for a missing node. A call f with the
// operands 1 and 2 gives "(f 1 2)".
std::string Shape(const vesk_token_t *t) {
    if (!t) return "_";
    std::string text = t->text ? t->text : "";
    switch (t->kind) {
        case VESK_TOKEN_CALL:
        case VESK_TOKEN_LOGIC: {
            std::string s = "(" + text;
            for (const vesk_token_t *a = t->args; a; a = a->next) s += " " + Shape(a);
            return s + ")";
        }
        case VESK_TOKEN_IDENTIFIER: return (t->flags & VESK_FLAG_FUNCREF ? "function " : "") + text;
        case VESK_TOKEN_ARRAY: {
            std::string s = text;
            // Further dimensions hang off body and add just their index: a node "a" with index 1
            // whose body has index 2 gives "a[1][2]".
            for (const vesk_token_t *d = t; d; d = d->body) s += "[" + Shape(d->index) + "]";
            return s;
        }
        case VESK_TOKEN_STRING: return "\"" + text + "\"";
        case VESK_TOKEN_FOURCC: return "'" + text + "'";
        default: return text;
    }
}

std::string ExpressionShape(const std::string &expression) {
    Parsed parsed;
    // Wrapped as an initializer, the expression ends up as the value of the first token parsed,
    // which is the tree rendered below.
    Parse("globals\ninteger x = " + expression + "\nendglobals\n", parsed);
    if (parsed.error || !parsed.tokens) return "error: " + parsed.err;
    return Shape(parsed.tokens->value);
}

}  // namespace vesk_test
