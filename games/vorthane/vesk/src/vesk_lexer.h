// vesk_lexer.h -- lexer internals shared with the parser.
// Tokens are read into one process-wide buffer; no allocation while reading.
#pragma once
#include "vesk.h"

namespace vesk {

// The parser's delimiter set.
inline constexpr const char *kParserDelimiters = ",;()[]+-/*=<>!";
inline constexpr size_t kMaxTokenLength = VESK_TOKEN_SIZE - 1;

// Forgets the line cache (a new parse starts).
void ResetLineCache();
// Only for the span of a parse: the text must not change while the cache is on.
void EnableTokenCache(bool enabled);
bool IsReserved(const char *text);

}  // namespace vesk
