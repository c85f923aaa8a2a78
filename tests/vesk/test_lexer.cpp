// test_lexer.cpp -- source cleaning, token reading, classifiers, literals and field splitting.
#include <string>
#include <vector>

#include "vesk_lexer.h"
#include "vesk_parser.h"
#include "vesk_test_host.h"

namespace {

// Checks the text layer under the parser: cleaning raw source in place, cutting it into tokens,
// classifying and converting literals, and mapping positions to line numbers. Most tests run a
// table of inputs through one helper or library call and compare whole results. Tokens drives
// parse_token over a fresh lexer until the empty token that marks the end, copying each token as
// it goes. Cleaned works on its own copy because the cleaner edits the buffer. The line number
// test is the one that leans on state kept between calls.
std::vector<std::string> Tokens(const std::string &source) {
    vesk_lexer_t lexer{};
    lexer.cursor = lexer.start = source.c_str();
    lexer.delimiters = vesk::kParserDelimiters;
    std::vector<std::string> tokens;
    for (const char *t = parse_token(&lexer); *t; t = parse_token(&lexer)) tokens.emplace_back(t);
    return tokens;
}

std::string Cleaned(std::string text) {
    vesk_cleansource(text.data());
    // Going through c_str() ends the result at the terminator the cleaner wrote; returning text
    // itself would keep the old length and leftover bytes.
    return text.c_str();
}

TEST(Lexer, ReadsTokens) {
    using V = std::vector<std::string>;
    // A number takes one dot, so 1.5.3 gives 1.5 and .3, and digits stop at the first character
    // that doesn't fit, so 0xFFz gives 0xFF and z.
    struct {
        const char *source;
        V tokens;
    } cases[] = {
        {"a<=b a&&b 1.5.3 0755 $ff \"x//y\"", V{"a", "<=", "b", "a&&b", "1.5", ".3", "0755", "$ff", "\"x//y\""}},
        {"x==1!=2>=3>>4<<5", V{"x", "==", "1", "!=", "2", ">=", "3", ">>", "4", "<<", "5"}},
        {"f(a,b)[i]", V{"f", "(", "a", ",", "b", ")", "[", "i", "]"}},
        {"0xFFz $1g 12abc", V{"0xFF", "z", "$1", "g", "12", "abc"}},
        {"\"a\\\"b\" 'ab'c", V{"\"a\\\"b\"", "'ab'", "c"}},
        {"\xEF\xBB\xBF" "a \xEF\xBB\xBF b", V{"a", "b"}},
        {"\"unclosed rest", V{"\"unclosed rest"}},
        {"'x \\' y", V{"'x \\'", "y"}},  // no escapes in FourCC literals
        {"\"end\\", V{"\"end\\"}},
        {"a&b|c ^ d", V{"a&b|c", "^", "d"}},
        {"", V{}},
    };
    for (auto &c : cases) EXPECT_EQ(Tokens(c.source), c.tokens) << c.source;
}

TEST(Lexer, StripQuotesAndPeekEat) {
    std::string source = "\"abc\" 'wxyz' next";
    // The final 1 turns quote stripping on; Tokens leaves that field zero and so gets its quotes
    // back.
    vesk_lexer_t lexer{source.c_str(), source.c_str(), vesk::kParserDelimiters, 0, 1};
    EXPECT_STREQ(peek_token(&lexer), "abc");
    EXPECT_STREQ(parse_token(&lexer), "abc");
    // The whole token has to match: wxy is just a prefix of wxyz, so the call returns 0 and leaves
    // the token for the next line.
    EXPECT_EQ(eat_token(&lexer, "wxy"), 0);
    EXPECT_EQ(eat_token(&lexer, "wxyz"), 1);
    // The name comes back as a heap copy that the caller frees.
    char *name = read_identifier(&lexer);
    EXPECT_STREQ(name, "next");
    free(name);
    EXPECT_STREQ(parse_token(&lexer), "");
}

TEST(Lexer, OverlongTokensAreCutOrSplit) {
    std::string body(20000, 'q');
    std::vector<std::string> strings = Tokens("\"" + body + "\" after");
    ASSERT_EQ(strings.size(), 2u);
    // An overlong literal is cut to 16383 characters and its remainder skipped up to the closing
    // quote, so the next token is after.
    EXPECT_EQ(strings[0].size(), 16383u);
    EXPECT_EQ(strings[1], "after");
    std::vector<std::string> words = Tokens(body);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].size(), 16383u);
    // A bare word loses nothing: the remaining 3617 characters become a second token.
    EXPECT_EQ(words[1].size(), 20000u - 16383u);
}

TEST(Lexer, IdentifiersSkipOnlyTheSevenKeywords) {
    std::string source = "local if";
    vesk_lexer_t lexer{source.c_str(), source.c_str(), vesk::kParserDelimiters, 0, 0};
    EXPECT_EQ(read_identifier(&lexer), nullptr);  // nothing consumed
    EXPECT_STREQ(parse_token(&lexer), "local");
    char *word = read_identifier(&lexer);
    EXPECT_STREQ(word, "if");
    free(word);
    // is_identifier accepts if and loop although IsReserved knows loop, so passing this check does
    // not make a word usable as a variable name.
    for (const char *w : {"_a1", "Loop", "if", "loop"}) EXPECT_TRUE(is_identifier(w)) << w;
    for (const char *w : {"1a", "a-b", "then", "endfunction", "", "set"}) EXPECT_FALSE(is_identifier(w)) << w;
    EXPECT_TRUE(vesk::IsReserved("loop"));
    EXPECT_FALSE(vesk::IsReserved("Loop"));
}

TEST(Lexer, ClassifiesLiterals) {
    // A leading 0 means octal, so 08 is no integer, yet it passes as a float below. The empty
    // string does too, so callers have to rule it out themselves.
    for (const char *t : {"0755", "$ff", "0xff", "-5", "0", "4294967295"}) EXPECT_TRUE(is_integer(t)) << t;
    for (const char *t : {"$", "$fg", "0x", "08", "1.5", "", "abc"}) EXPECT_FALSE(is_integer(t)) << t;
    for (const char *t : {"1.5", ".3", "", "nan", "INF", "Infinity", "1e5", "08"}) EXPECT_TRUE(is_float(t)) << t;
    for (const char *t : {"1.5.3", "abc", "1.5x"}) EXPECT_FALSE(is_float(t)) << t;
    EXPECT_TRUE(is_fourcc("'ab'"));
    EXPECT_TRUE(is_string("\"s\""));
    EXPECT_TRUE(is_compare_operator("<="));
    EXPECT_FALSE(is_compare_operator("="));
    EXPECT_TRUE(is_logic_operator("or"));
    EXPECT_TRUE(is_additive_operator("-"));
    EXPECT_TRUE(is_multiplicative_operator("/"));
    EXPECT_TRUE(is_comma(","));
}

// Out-of-range values clamp to the int32_t limits instead of wrapping: $FFFFFFFF gives 2147483647,
// not -1. Octal 0755 is 7*64 + 5*8 + 5 = 493.
TEST(Lexer, IntegerLiteralsSaturate) {
    struct {
        const char *text;
        int32_t value;
        bool whole;
    } cases[] = {
        {"0755", 493, true},          {"$ff", 255, true},          {"0xff", 255, true},
        {"2147483647", 2147483647, true}, {"4294967295", 2147483647, true}, {"$FFFFFFFF", 2147483647, true},
        {"99999999999999999999999", 2147483647, true}, {"-99999999999", INT32_MIN, true}, {"12x", 12, false},
    };
    for (auto &c : cases) {
        int32_t value = 0;
        // The result tells whether the whole text was a number. For 12x it is false, but the 12
        // read so far is still stored; clamping alone doesn't make it false.
        EXPECT_EQ(vesk::IntegerLiteral(c.text, &value), c.whole) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(Lexer, OperatorSymbols) {
    EXPECT_STREQ(vesk_getoperator("+"), "__add");
    EXPECT_STREQ(vesk_getoperator("&&"), "__and");
    EXPECT_STREQ(vesk_getoperator("^"), "__xor");
    // A symbol without an operator function comes back unchanged, not as null.
    EXPECT_STREQ(vesk_getoperator("%"), "%");
    struct Row {
        const char *name;
        int data;
    } rows[] = {{"a", 1}, {"b", 2}, {nullptr, 0}};
    // The search knows just the row size, so the name must be the first member, and the row with a
    // null name ends the walk.
    EXPECT_EQ(find_in_array(rows, sizeof(Row), "b"), &rows[1]);
    EXPECT_EQ(find_in_array(rows, sizeof(Row), "c"), nullptr);
}

TEST(Cleaning, RemovesCommentsKeepingLines) {
    struct {
        const char *in, *out;
    } cases[] = {
        {"a // c\nb", "a \nb"},
        {"a /* x\ny\r\nz */b", "a \n\r\nb"},
        {"\"x//y\" // z", "\"x//y\" "},
        {"\"a\\\"//\" b", "\"a\\\"//\" b"},
        {"set c = '//'\nx", "set c = '\nx"},
        {"/* unclosed\n", "\n"},
        {"a/*/b*/c", "ac"},
    };
    for (auto &c : cases) EXPECT_EQ(Cleaned(c.in), c.out) << c.in;
}

TEST(Cleaning, ByteOrderMarksQuotesAndEscapes) {
    EXPECT_EQ(Cleaned("\xEF\xBB\xBF" "abc"), "abc");
    // A byte order mark is dropped at the very start only; the same two bytes after the a stay.
    EXPECT_EQ(Cleaned("\xFF\xFE" "a\xFF\xFE"), "a\xFF\xFE");
    EXPECT_EQ(Cleaned("\xFE\xFF" "b"), "b");
    char quoted[] = "'abcd'", lone[] = "'", mismatched[] = "\"a'";
    // Quotes go only as a matching pair, which takes two characters, so a lone quote is not
    // counted as both ends.
    vesk_remove_quotes(quoted, '\'');
    vesk_remove_quotes(lone, '\'');
    vesk_remove_quotes(mismatched, '"');
    EXPECT_STREQ(quoted, "abcd");
    EXPECT_STREQ(lone, "'");
    EXPECT_STREQ(mismatched, "\"a'");
    char escapes[] = "a\\\"b\\\\c\\nd\\";
    removeDoubleBackslashes(escapes);
    EXPECT_STREQ(escapes, "a\"b\\c\\nd\\");
}

TEST(Lexer, LineNumbers) {
    const char *text = "a\nb\r\nc\rd\n\ne";
    // The cache outlives a call, so a position remembered from another text has to be dropped
    // first.
    vesk::ResetLineCache();
    EXPECT_EQ(parser_line_at(text, text + 11), 6u);  // forward, then back and forth from the cache
    EXPECT_EQ(parser_line_at(text, text + 2), 2u);
    EXPECT_EQ(parser_line_at(text, text + 5), 3u);
    EXPECT_EQ(parser_line_at(text, text + 7), 4u);
    EXPECT_EQ(parser_line_at(text, text), 1u);
    vesk_lexer_t lexer{text + 1, text, vesk::kParserDelimiters, 0, 0};
    EXPECT_EQ(parser_next_line(&lexer), 2u);
}

TEST(Lexer, SplitsFields) {
    // Spaces around a field are trimmed, a quoted comma doesn't split, and the trailing comma adds
    // no empty field.
    const char *cursor = " a, \"b,c\" ,d,";
    std::vector<std::string> fields;
    while (const char *f = parse_segment(&cursor)) fields.emplace_back(f);
    EXPECT_EQ(fields, (std::vector<std::string>{"a", "b,c", "d"}));

    // parse_segment2 keeps the quotes and honours them in mid-field, so x"1,2"y stays whole.
    cursor = "x\"1,2\"y, z,\"open";
    fields.clear();
    while (const char *f = parse_segment2(&cursor)) fields.emplace_back(f);
    EXPECT_EQ(fields, (std::vector<std::string>{"x\"1,2\"y", "z", "\"open"}));
    cursor = "\"open, rest";
    EXPECT_STREQ(parse_segment(&cursor), "open, rest");
    EXPECT_EQ(parse_segment(&cursor), nullptr);
}

}  // namespace
