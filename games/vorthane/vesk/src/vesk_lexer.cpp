// vesk_lexer.cpp -- the vesk lexer, token classifiers, operator symbols and field splitters.
// Every token lands in one 16 KB buffer overwritten by the next read; line numbers come from a
// cache that steps from the last answer instead of rescanning the text.
#include "vesk_lexer.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Cuts script text into tokens, sorts those tokens into classes, tracks line numbers and splits
// comma-separated fields. Reads go through parse_token, which either reuses the token just read or
// has ReadToken skip blanks and copy the next one into token_buffer, advancing the lexer's cursor.
// Peeking and conditional reads save the lexer and put it back, but not the buffer, so a returned
// token must be copied if it is needed past the next read. The buffers and caches are
// process-wide, so two parses cannot interleave.
char token_buffer[VESK_TOKEN_SIZE];
char segment_buffer[VESK_TOKEN_SIZE];
// Separate from segment_buffer, so a field from parse_segment stays intact while parse_segment2
// splits.
char segment2_buffer[VESK_TOKEN_SIZE];

// While a parse runs its text does not change, so re-reading the token at the position just read
// (the parser peeks the same token several times) can reuse the buffer as it stands.
struct TokenCache {
    bool enabled = false;
    const char *from = nullptr;
    const char *to = nullptr;
    // Kept because the same position can give a different token under another delimiter set or
    // quote setting. The sets are compared by address, not by content.
    const char *delimiters = nullptr;
    uint8_t strip_quotes = 0;
} token_cache;

// The line number last worked out and the position it belongs to, valid only for the text
// beginning at start.
struct LineCache {
    const char *start = nullptr;
    const char *position = nullptr;
    uint32_t line = 1;
} line_cache;

// Words is_identifier refuses. The list is shorter than vesk_reserved: "set" is refused while
// "call" passes, and IsReserved is the wider test.
constexpr std::array<std::string_view, 7> keywords = {"elseif", "else", "endif", "set", "endfunction", "local", "then"};
constexpr std::array<std::string_view, 6> kCompareSymbols = {">", "<", "==", "!=", ">=", "<="};

struct OperatorSymbol {
    std::string_view symbol;
    const char *function;
};
constexpr std::array<OperatorSymbol, 19> kOperatorSymbols = {{
    {"+", "__add"}, {"-", "__sub"}, {"*", "__mul"}, {"/", "__div"}, {"!=", "__ne"}, {"==", "__eq"},
    {">=", "__ge"}, {"<=", "__le"}, {">", "__gt"}, {"<", "__lt"}, {"and", "__and"}, {"or", "__or"},
    {"&&", "__and"}, {"||", "__or"}, {"<<", "__lsh"}, {">>", "__rsh"}, {"|", "__bor"}, {"&", "__band"},
    {"^", "__xor"},
}};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// The comparisons stop at the first mismatch, so the terminator ends the test before it can read
// past the text.
bool IsBom(const char *p) {
    return static_cast<unsigned char>(p[0]) == 0xEF && static_cast<unsigned char>(p[1]) == 0xBB &&
           static_cast<unsigned char>(p[2]) == 0xBF;
}

bool IsDelimiter(const vesk_lexer_t *lexer, char c) {
    // strchr also finds the terminating zero, so without the first test the end of the text would
    // count as a delimiter.
    return c && lexer->delimiters && std::strchr(lexer->delimiters, c) != nullptr;
}

const char *SetToken(const char *from, size_t length) {
    // Leaves room for the terminator; longer text is cut to fit the buffer.
    if (length > vesk::kMaxTokenLength) length = vesk::kMaxTokenLength;
    std::memcpy(token_buffer, from, length);
    token_buffer[length] = '\0';
    return token_buffer;
}

// A quoted token: closes at the next `quote`, stepping over backslash pairs when `escapes`.
const char *ReadQuoted(vesk_lexer_t *lexer, char quote, bool escapes) {
    const char *open = lexer->cursor;
    const char *p = open + 1;
    while (*p && *p != quote) {
        if (escapes && *p == '\\') {
            // A backslash as the very last character has no partner; stepping over two would jump
            // past the terminator.
            if (!p[1]) break;
            p += 2;
        } else {
            p++;
        }
    }
    if (*p == quote) {
        // The cursor passes the whole literal even if the copy is cut short. For "ab" the token is
        // two characters long when quotes are stripped and four when they are kept.
        lexer->cursor = p + 1;
        if (lexer->strip_quotes) return SetToken(open + 1, size_t(p - open - 1));
        return SetToken(open, size_t(p + 1 - open));
    }
    while (*p) p++;  // unclosed: the rest of the text
    lexer->cursor = p;
    if (lexer->strip_quotes) return SetToken(open + 1, size_t(p - open - 1));
    return SetToken(open, size_t(p - open));
}

size_t CountLines(const char *from, const char *to) {
    size_t lines = 0;
    // A carriage return directly before a line feed is not counted, so that pair is one line break
    // while a lone one of either kind also counts.
    for (const char *p = from; p < to; p++)
        if (*p == '\n' || (*p == '\r' && p[1] != '\n')) lines++;
    return lines;
}

bool IsOneOf(const char *text, const auto &words) {
    if (!text) return false;
    for (std::string_view word : words)
        if (word == text) return true;
    return false;
}

// Takes the text up to the next quote, with no escapes, then skips whatever stands before the
// following comma. From "a,b" x,c it returns a,b and leaves the cursor at c.
const char *ParseSegmentQuoted(const char **cursor, char *buffer) {
    const char *p = *cursor + 1;
    const char *close = std::strchr(p, '"');
    size_t length = close ? size_t(close - p) : std::strlen(p);
    size_t kept = length > vesk::kMaxTokenLength ? vesk::kMaxTokenLength : length;
    std::memcpy(buffer, p, kept);
    buffer[kept] = '\0';
    if (!close) {
        *cursor = p + length;
    } else if (const char *comma = std::strchr(close + 1, ',')) {
        *cursor = comma + 1;
    } else {
        *cursor = close + 1;
    }
    return buffer;
}

}  // namespace

const char *const vesk_reserved[] = {
    "and", "array", "boolean", "call", "code", "constant", "debug", "else", "elseif", "endfunction",
    "endglobals", "endif", "endloop", "exitwhen", "extends", "false", "function", "globals", "handle",
    "if", "integer", "local", "loop", "native", "not", "nothing", "null", "or", "real", "return",
    "returns", "set", "string", "takes", "then", "true", "type", nullptr,
};

namespace vesk {

// The cache recognises a text by its start address alone, so a new text placed at the same address
// would inherit old line numbers without this.
void ResetLineCache() { line_cache = LineCache{}; }

// Switching either way also clears the remembered position, so a new parse cannot match a token
// from an earlier one.
void EnableTokenCache(bool enabled) { token_cache = TokenCache{enabled}; }

bool IsReserved(const char *text) {
    if (!text) return false;
    for (const char *const *word = vesk_reserved; *word; word++)
        if (std::strcmp(*word, text) == 0) return true;
    return false;
}

}  // namespace vesk

extern "C" {

static const char *ReadToken(vesk_lexer_t *lexer);

const char *parse_token(vesk_lexer_t *lexer) {
    TokenCache &cache = token_cache;
    // The null test matters because an unused cache has a null position, which a lexer without
    // text would otherwise match.
    if (cache.enabled && lexer && lexer->cursor && lexer->cursor == cache.from &&
        lexer->delimiters == cache.delimiters && lexer->strip_quotes == cache.strip_quotes) {
        lexer->cursor = cache.to;
        return token_buffer;
    }
    const char *from = lexer ? lexer->cursor : nullptr;
    const char *token = ReadToken(lexer);
    if (cache.enabled && lexer) {
        // This is the cursor before blanks are skipped, the same position peek_token restores, so
        // the read after a peek hits the cache.
        cache.from = from;
        cache.to = lexer->cursor;
        cache.delimiters = lexer->delimiters;
        cache.strip_quotes = lexer->strip_quotes;
    }
    return token;
}

// Blanks and byte order marks are skipped first, and at the end of the text the token is empty.
// After that the first character picks the rule: quoted, delimiter, hexadecimal, number, or a run
// up to a blank, quote or delimiter.
static const char *ReadToken(vesk_lexer_t *lexer) {
    token_buffer[0] = '\0';
    if (!lexer || !lexer->cursor) return token_buffer;
    const char *p = lexer->cursor;
    for (;;) {
        if (IsSpace(*p)) p++;
        else if (IsBom(p)) p += 3;
        else break;
    }
    lexer->cursor = p;
    if (!*p) return token_buffer;

    const char c = *p;
    if (c == '"') return ReadQuoted(lexer, '"', true);
    if (c == '\'') return ReadQuoted(lexer, '\'', false);

    const char *end = p + 1;
    if (IsDelimiter(lexer, c)) {
        // Joins an operator with a following = or a doubled < > & or |. So ">=5" gives ">=" and
        // then "5", while "+=" stays two tokens. It applies only if the first character is in the
        // lexer's delimiter set.
        if ((p[1] == '=' && std::strchr("=<>!", c)) || (p[1] == c && std::strchr("<>&|", c))) end = p + 2;
    } else if (c == '$') {
        while (IsHex(*end)) end++;
    } else if (c == '0' && (p[1] == 'x' || p[1] == 'X')) {
        end = p + 2;
        while (IsHex(*end)) end++;
    } else if (IsDigit(c) || (c == '.' && IsDigit(p[1]))) {
        // A number takes one dot, which may be its first character: "1.2.3" reads as "1.2" and
        // then ".3".
        bool dot = c == '.';
        while (IsDigit(*end) || (*end == '.' && !dot)) {
            if (*end == '.') dot = true;
            end++;
        }
    } else {
        while (*end && !IsSpace(*end) && *end != '"' && *end != '\'' && !IsDelimiter(lexer, *end)) end++;
    }
    size_t length = size_t(end - p);
    if (length > vesk::kMaxTokenLength) length = vesk::kMaxTokenLength;  // the rest is the next token
    lexer->cursor = p + length;
    return SetToken(p, length);
}

const char *vklex_parse_token(vesk_lexer_t *lexer) { return parse_token(lexer); }

// Restores the lexer but leaves the text in the shared buffer, overwriting any token the caller
// still points to.
const char *peek_token(vesk_lexer_t *lexer) {
    if (!lexer) return parse_token(nullptr);
    vesk_lexer_t saved = *lexer;
    const char *token = parse_token(lexer);
    *lexer = saved;
    return token;
}

// Consumes the next token only if it matches exactly; otherwise the lexer is put back, though the
// buffer now holds the token that was looked at.
int eat_token(vesk_lexer_t *lexer, const char *text) {
    if (!lexer || !text) return 0;
    vesk_lexer_t saved = *lexer;
    if (std::strcmp(parse_token(lexer), text) == 0) return 1;
    *lexer = saved;
    return 0;
}

// The result is a heap copy the caller must free. If the next token is not an identifier, null is
// returned and the lexer has not moved.
char *read_identifier(vesk_lexer_t *lexer) {
    if (!lexer) return nullptr;
    vesk_lexer_t saved = *lexer;
    const char *token = parse_token(lexer);
    if (!is_identifier(token)) {
        *lexer = saved;
        return nullptr;
    }
    return strdup(token);
}

void parser_error(vesk_lexer_t *lexer) {
    if (lexer) lexer->error = 1;
}

void parser_throw(void) {}

uint32_t parser_line_at(const char *start, const char *position) {
    if (!start || !position || position < start) return 1;
    LineCache &cache = line_cache;
    if (cache.start != start || !cache.position) cache = LineCache{start, start, 1};
    if (position >= cache.position) cache.line += uint32_t(CountLines(cache.position, position));
    else cache.line -= uint32_t(CountLines(position, cache.position));
    cache.position = position;
    return cache.line;
}

// Skips blanks on a local pointer, so it gives the line where the next token begins without moving
// the lexer.
uint32_t parser_next_line(vesk_lexer_t *lexer) {
    if (!lexer || !lexer->cursor) return 1;
    const char *p = lexer->cursor;
    while (IsSpace(*p)) p++;
    return parser_line_at(lexer->start ? lexer->start : lexer->cursor, p);
}

int is_integer(const char *text) {
    if (!text) return 0;
    // strtoll does not know the $ prefix, so these hexadecimal digits are checked by hand, and at
    // least one is required.
    if (text[0] == '$') {
        if (!text[1]) return 0;
        for (const char *p = text + 1; *p; p++)
            if (!IsHex(*p)) return 0;
        return 1;
    }
    char *end = nullptr;
    errno = 0;
    (void)std::strtoll(text, &end, 0);
    // The whole text must be used up. Base 0 reads a leading zero as octal, so "010" passes and
    // "09" does not. A number too large for the type still passes, since only its form is tested.
    return end != text && *end == '\0';
}

int is_float(const char *text) {
    if (!text) return 0;
    // Empty text counts as a float, unlike in is_integer.
    if (!*text) return 1;
    char *end = nullptr;
    (void)std::strtod(text, &end);
    return end != text && *end == '\0';
}

// Looks only at the opening quote, as does is_string, so both need tokens read with their quotes
// kept.
int is_fourcc(const char *text) { return text && text[0] == '\''; }
int is_string(const char *text) { return text && text[0] == '"'; }

int is_identifier(const char *text) {
    if (!text || !(IsAlpha(text[0]) || text[0] == '_')) return 0;
    for (const char *p = text + 1; *p; p++)
        if (!(IsAlpha(*p) || IsDigit(*p) || *p == '_')) return 0;
    return !IsOneOf(text, keywords);
}

int is_comma(const char *text) { return text && std::strcmp(text, ",") == 0; }
int is_multiplicative_operator(const char *text) { return text && (!std::strcmp(text, "*") || !std::strcmp(text, "/")); }
int is_additive_operator(const char *text) { return text && (!std::strcmp(text, "+") || !std::strcmp(text, "-")); }
int is_compare_operator(const char *text) { return IsOneOf(text, kCompareSymbols); }
int is_logic_operator(const char *text) { return text && (!std::strcmp(text, "and") || !std::strcmp(text, "or")); }

// Word and sign forms lead to the same function name, so "and" and "&&" both give "__and". A
// symbol not in the table comes back as the same pointer, which may be the shared token buffer.
const char *vesk_getoperator(const char *symbol) {
    if (!symbol) return symbol;
    for (const OperatorSymbol &row : kOperatorSymbols)
        if (row.symbol == symbol) return row.function;
    return symbol;
}

// Searches a table of any record type, provided each record begins with a name pointer and the
// last one has a null name. The result points at the whole record.
const void *find_in_array(const void *records, size_t stride, const char *text) {
    if (!records || !text) return nullptr;
    for (const char *record = static_cast<const char *>(records);; record += stride) {
        const char *name;
        std::memcpy(&name, record, sizeof name);
        if (!name) return nullptr;
        if (std::strcmp(name, text) == 0) return record;
        // With a stride of zero the loop would never leave the first record, so it is tested once.
        if (!stride) return nullptr;
    }
}

// Blanks are trimmed in front but not behind: "a , b" gives "a " and then "b". An empty field
// between commas comes back as an empty string, and null means the text is used up, so "a," yields
// just one field.
const char *parse_segment(const char **cursor) {
    segment_buffer[0] = '\0';
    if (!cursor || !*cursor || !**cursor) return nullptr;
    const char *p = *cursor;
    while (*p == ' ' || *p == '\t') p++;
    *cursor = p;
    if (*p == '"') return ParseSegmentQuoted(cursor, segment_buffer);
    const char *comma = std::strchr(p, ',');
    size_t length = comma ? size_t(comma - p) : std::strlen(p);
    size_t kept = length > vesk::kMaxTokenLength ? vesk::kMaxTokenLength : length;
    std::memcpy(segment_buffer, p, kept);
    segment_buffer[kept] = '\0';
    *cursor = comma ? comma + 1 : p + length;
    return segment_buffer;
}

// Unlike parse_segment, keeps the quotes in the field and respects them anywhere in it, so
// f("a,b"),c splits into f("a,b") and c.
const char *parse_segment2(const char **cursor) {
    segment2_buffer[0] = '\0';
    if (!cursor || !*cursor || !**cursor) return nullptr;
    const char *p = *cursor;
    while (*p == ' ' || *p == '\t') p++;
    size_t kept = 0;
    bool quoted = false;
    for (; *p; p++) {
        if (*p == '"') quoted = !quoted;
        else if (*p == ',' && !quoted) break;
        // Characters beyond the buffer are dropped but still scanned, so the quote state and the
        // final cursor stay right for long fields.
        if (kept < vesk::kMaxTokenLength) segment2_buffer[kept++] = *p;
    }
    segment2_buffer[kept] = '\0';
    *cursor = *p == ',' ? p + 1 : p;
    return segment2_buffer;
}

}  // extern "C"
