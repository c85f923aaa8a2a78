// vesk_parser.h -- the parser's process-wide state shared with token allocation.
// The parser is not reentrant: one parse at a time, one current lexer.
#pragma once
#include "vesk.h"

namespace vesk {

// Line of the next non-space character of the parse under way; 0 outside a parse.
uint32_t ParseLine();
// Converts an integer literal ("$" hexadecimal, else automatic base), saturating to 32 bits;
// false when the text is not wholly a number.
bool IntegerLiteral(const char *text, int32_t *out);

}  // namespace vesk
