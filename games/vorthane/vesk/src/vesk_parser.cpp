// vesk_parser.cpp -- recursive-descent parser from cleaned text to declaration trees.
#include "vesk_parser.h"

#include "vesk_lexer.h"

vesk_parse_error_t vesk_parse_error;

namespace {
vesk_lexer_t *current_lexer = nullptr;
}

namespace vesk {

uint32_t ParseLine() { return current_lexer ? parser_next_line(current_lexer) : 0; }

}  // namespace vesk
