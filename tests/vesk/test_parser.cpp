// test_parser.cpp -- declaration trees, operator grouping, syntax errors and nesting limits.
#include <cstring>
#include <string>
#include <vector>

#include "vesk_test_host.h"
#include "vesk_tree.h"

namespace {

using vesk_test::ExpressionShape;
using vesk_test::Parse;
using vesk_test::Parsed;
using vesk_test::Shape;
using vesk_test::VeskTest;

// Parses scripts and inspects the resulting trees, or the error left behind when parsing fails.
// Parse fills a Parsed with the tree, the error flag and the captured message. Shape and
// ExpressionShape turn an expression tree into prefix text, so grouping can be compared as a
// string. Statements and declarations hang together through next, while nested parts sit in fields
// such as body, condition and args. The later tests cover failure in the middle of a construct,
// very deep and very long input, and single grammar rules called without a full parse.
class ParserTest : public VeskTest {};

std::string Function(const std::string &body) {
    return "function f takes nothing returns nothing\n" + body + "endfunction\n";
}

TEST_F(ParserTest, BuildsDeclarations) {
    Parsed p;
    Parse(vesk_test::ReadScript("game.j"), p);
    ASSERT_FALSE(p.error) << p.err;
    std::vector<std::string> seen;
    for (vesk_token_t *t = p.tokens; t; t = t->next)
        seen.push_back(std::to_string(t->kind) + ":" + (t->text ? t->text : "") + ":" + (t->text2 ? t->text2 : "") +
                       ":" + std::to_string(t->flags) + "@" + std::to_string(t->line));
    // Each entry reads kind:text:text2:flags@line. What the two texts hold depends on the kind:
    // name and parent for a type, name and return type for a function, but type first and name
    // second for a variable, as in 5:integer:LIMIT.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "3:widget:handle:0@2", "3:unit:widget:0@3", "2:GetUnitX:real:1@4", "2:Ident:integer:3@5",
                        "5:integer:LIMIT:2@8", "5:integer:counts:4@9", "5:unit:hero:0@10", "5:string:label:0@11",
                        "2:step:boolean:0@16", "2:main:nothing:2@32"}));

    const vesk_token_t *native = p.tokens->next->next;
    ASSERT_NE(native->args, nullptr);
    EXPECT_STREQ(native->args->text, "unit");
    EXPECT_STREQ(native->args->text2, "u");
    // Five links on from GetUnitX: Ident, LIMIT, counts, hero, label. Adding a declaration to the
    // script in between shifts this walk.
    const vesk_token_t *label = native->next->next->next->next->next;
    // The // inside the literal has to survive source cleaning.
    EXPECT_EQ(Shape(label->value), "\"a \\\"quoted\\\" // not a comment\"");

    const vesk_token_t *step = label->next;
    EXPECT_EQ(step->args->next->kind, VESK_TOKEN_VARDECL);
    const vesk_token_t *local = step->body;
    EXPECT_EQ(local->kind, VESK_TOKEN_VARDECL);
    EXPECT_EQ(Shape(local->value), "(__add (__mul i 2) 'A000')");
    const vesk_token_t *if_ = local->next;
    ASSERT_EQ(if_->kind, VESK_TOKEN_IF);
    EXPECT_EQ(Shape(if_->condition), "(__and (__gt n LIMIT) (__not (__lt r 1.5)))");
    EXPECT_EQ(if_->body->kind, VESK_TOKEN_SET);
    EXPECT_EQ(Shape(if_->body->index), "n");
    // An if keeps its alternatives in next_branch, apart from next, which leads to the statement
    // after the whole block.
    const vesk_token_t *elseif = if_->next_branch;
    ASSERT_NE(elseif, nullptr);
    EXPECT_EQ(Shape(elseif->condition), "(__eq n 0)");
    EXPECT_EQ(elseif->body->kind, VESK_TOKEN_RETURN);
    const vesk_token_t *else_ = elseif->next_branch;
    ASSERT_NE(else_, nullptr);
    // A branch without a condition is the else.
    EXPECT_EQ(else_->condition, nullptr);
    // debug adds no node of its own; it sets a flag on the statement it precedes.
    EXPECT_EQ(else_->body->flags, VESK_FLAG_DEBUG);
    EXPECT_EQ(Shape(else_->body), "(Ident n)");
    const vesk_token_t *loop = if_->next;
    ASSERT_EQ(loop->kind, VESK_TOKEN_LOOP);
    EXPECT_EQ(loop->body->kind, VESK_TOKEN_EXITWHEN);
    EXPECT_EQ(loop->body->next->kind, VESK_TOKEN_SET);
    EXPECT_EQ(loop->next->kind, VESK_TOKEN_RETURN);
    EXPECT_EQ(Shape(step->next->body->next), "(step 0 0.5)");
}

TEST_F(ParserTest, GroupsOperators) {
    // Arithmetic groups to the left and comparisons to the right: a - b - c is (a - b) - c, but 1
    // < 2 < 3 is 1 < (2 < 3). An and takes the whole a or b style remainder as its right side.
    // Unary operators bind tighter than comparison, so not a == b compares (not a) with b.
    struct {
        const char *expression, *shape;
    } cases[] = {
        {"a and b or c", "(__and a (__or b c))"},
        {"1 < 2 < 3", "(__lt 1 (__lt 2 3))"},
        {"a - b - c", "(__sub (__sub a b) c)"},
        {"a + b * c / d", "(__add a (__div (__mul b c) d))"},
        {"-a * b", "(__mul (__unm a) b)"},
        {"not a == b", "(__eq (__not a) b)"},
        {"(a + b) * c", "(__mul (__add a b) c)"},
        {"f(1, g(), x[i][j + 1])", "(f 1 (g) x[i][(__add j 1)])"},
        {"function main", "function main"},
        {"$ff + 0x10 - .5 + 1.", "(__add (__sub (__add $ff 0x10) .5) 1.)"},
        {"true != false", "(__ne true false)"},
        {"nan", "nan"},
        {"a >= b", "(__ge a b)"},
    };
    for (auto &c : cases) EXPECT_EQ(ExpressionShape(c.expression), c.shape) << c.expression;
}

TEST_F(ParserTest, ReturnValueStaysOnItsLine) {
    Parsed p;
    // The blank and tab after return don't count as a value, and the set on the next line must not
    // be taken for one.
    Parse(Function("return \t\nset x = 1\nreturn x\n"), p);
    ASSERT_FALSE(p.error) << p.err;
    const vesk_token_t *first = p.tokens->body;
    EXPECT_EQ(first->kind, VESK_TOKEN_RETURN);
    EXPECT_EQ(first->body, nullptr);
    EXPECT_EQ(first->next->kind, VESK_TOKEN_SET);
    EXPECT_EQ(Shape(first->next->next->body), "x");
}

TEST_F(ParserTest, EmptyTextParsesToNothing) {
    for (const char *text : {"", "  // only a comment\n/* and a block */\n"}) {
        Parsed p;
        Parse(text, p);
        EXPECT_FALSE(p.error);
        // A null tree alone doesn't signal failure, since empty input gives one too; callers have
        // to look at the error flag.
        EXPECT_EQ(p.tokens, nullptr);
        EXPECT_EQ(p.err, "");
    }
}

TEST_F(ParserTest, SyntaxErrorsReportCodeLineAndMessage) {
    struct {
        std::string source;
        int code, line;
        const char *message;
    } cases[] = {
        {Function("loop\n"), 3, 3, "endloop expected at line 3"},
        {"function f takes nothing returns nothing\nif x then\n", 2, 3, "endif expected at line 3"},
        {Function("local integer loop\n"), 7, 2, "'loop' is a keyword, not a name, at line 2"},
        {Function("call\n"), 6, 3, "error parsing function at line 3 near 'endfunction'"},
        {"function f takes nothing returns nothing\ncall", 6, 2, "error parsing function at line 2 near ''"},
        {Function("frobnicate\n"), 6, 2, "error parsing function at line 2 near 'frobnicate'"},
        {"\n\nfoo bar\n", 0, 3, "unknown keyword at line 3 near 'foo'"},
        {"type unit handle\n", 4, 1, "EXTENDS expected at line 1"},
        {"constant integer x\n", 5, 1, "expected native or function after constant at line 1"},
        {Function("if x\ncall y()\nendif\n"), 1, 2, "THEN expected at line 2 near 'call'"},
        {"globals\ninteger 5\nendglobals\n", 7, 2, "variable expected at line 2"},
        {"globals\ninteger\nendglobals\n", 7, 3, "'endglobals' is a keyword, not a name, at line 3"},
        {"globals\ninteger x\n", 7, 3, "variable expected at line 3"},
        {Function("debug endloop\n"), 6, 2, "invalid debug statement at line 2 near 'endloop'"},
        {Function("call f(,1)\n"), 0, 2, "expression expected before ',' at line 2"},
        {Function("call f(1,,2)\n"), 0, 2, "expression expected before ',' at line 2"},
        {Function("set x = (a, b) + c\n"), 0, 2, "unexpected ',' in brackets at line 2"},
        {Function("call f((a, b))\n"), 0, 2, "unexpected ',' in brackets at line 2"},
        {"function 5 takes nothing returns nothing\nendfunction\n", 8, 1, "function name expected at line 1"},
        {"function f takes integer returns nothing\nendfunction\n", 7, 1, "'returns' is a keyword, not a name, at line 1"},
        {"function f takes integer a, returns nothing\nendfunction\n", 7, 1, "'nothing' is a keyword, not a name, at line 1"},
        {"native takes nothing returns nothing\n", 8, 1, "'takes' is a keyword, not a name, at line 1"},
        {"type 5 extends handle\n", 0, 1, "type name expected at line 1"},
        {Function("local integer 5\n"), 7, 2, "variable expected at line 2"},
        {Function("set x = function\n"), 8, 3, "function name expected at line 3"},
    };
    for (auto &c : cases) {
        Parsed p;
        Parse(c.source, p);
        EXPECT_TRUE(p.error) << c.source;
        // Nothing parsed before the error is handed out, so a caller never gets a partial tree.
        EXPECT_EQ(p.tokens, nullptr);
        EXPECT_EQ(p.err, std::string(c.message) + "\nParser Error\n") << c.source;
        // vesk_parse_error is global and describes the latest failure, so it is read before the
        // next case parses.
        EXPECT_EQ(vesk_parse_error.code, c.code) << c.source;
        EXPECT_EQ(vesk_parse_error.line, c.line) << c.source;
    }
}

// The counting host and ASan see everything the parser built before the failure freed.
TEST_F(ParserTest, FailedParseFreesWhatItBuilt) {
    std::string source;
    for (int i = 0; i < 3; i++) source += Function("local integer a = f(1, 2) + g[3]\nif a then\nset a = 1\nendif\n");
    // The text breaks off inside an open bracket, after three finished functions and halfway
    // through an initializer, so complete and partial trees both need freeing.
    source += "globals\ninteger array x = (1 + \nfunction";
    Parsed p;
    Parse(source, p);
    EXPECT_TRUE(p.error);
    EXPECT_EQ(p.tokens, nullptr);
}

TEST_F(ParserTest, DeepNestingIsASyntaxError) {
    const int kDeep = 100000;
    // The brackets are never closed, so the depth limit has to be hit before the missing ) is
    // noticed.
    std::string parens = "globals\ninteger x = " + std::string(kDeep, '(') + "1\nendglobals\n";
    std::string blocks = "function f takes nothing returns nothing\n";
    for (int i = 0; i < kDeep; i++) blocks += "if a then\n";
    std::string chain = "globals\nboolean b = a";
    for (int i = 0; i < kDeep; i++) chain += " and a";
    // Sums group to the left, so each further + pushes the earlier sum one level down and a long
    // flat-looking line still makes a deep tree.
    std::string sum = "globals\ninteger s = 1";
    for (int i = 0; i < kDeep; i++) sum += " + 1";
    std::string unary = "globals\ninteger u = " + std::string(kDeep, '-') + "1\nendglobals\n";
    std::string dims = "globals\ninteger d = a";
    for (int i = 0; i < kDeep; i++) dims += "[1]";
    for (const std::string *source : {&parens, &blocks, &chain, &sum, &unary, &dims}) {
        Parsed p;
        Parse(*source, p);
        EXPECT_TRUE(p.error);
        EXPECT_EQ(vesk_parse_error.code, 0);
        EXPECT_NE(p.err.find("nesting too deep at line"), std::string::npos) << p.err.substr(0, 200);
    }
}

TEST_F(ParserTest, LongFlatListsParse) {
    std::string body;
    // Statements and call arguments are lists, not nested trees, so 100000 of each must not run
    // into the depth limit.
    for (int i = 0; i < 100000; i++) body += "set x = 1\n";
    std::string args = "call f(0";
    for (int i = 0; i < 100000; i++) args += ", 1";
    Parsed p;
    Parse(Function(body + args + ")\n"), p);
    ASSERT_FALSE(p.error) << p.err.substr(0, 200);
    int statements = 0;
    for (vesk_token_t *s = p.tokens->body; s; s = s->next) statements++;
    // The 100000 assignments plus the one call.
    EXPECT_EQ(statements, 100001);
}

TEST_F(ParserTest, ExportedRulesFailWithoutUnwindingTheCaller) {
    // The word type is left out because the rule starts after its keyword. The missing extends
    // makes it fail.
    std::string text = "unit handle";
    vesk_lexer_t lexer{text.c_str(), text.c_str(), vesk_syntax[0].delimiters, 0, 0};
    testing::internal::CaptureStderr();
    // Outside a full parse a failing rule returns null normally, prints its message without the
    // closing Parser Error line, and leaves lexer.error set for the caller to check.
    EXPECT_EQ(keyword_type(&lexer), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "EXTENDS expected at line 1\n");
    EXPECT_TRUE(lexer.error);

    std::string expression = "a * b + c";
    vesk_lexer_t expr_lexer{expression.c_str(), expression.c_str(), vesk_syntax[0].delimiters, 0, 0};
    // This level handles * and stops at the +, which stays unread for the additive level above it.
    vesk_token_t *product = parse_multiplicative_expression(&expr_lexer);
    EXPECT_EQ(Shape(product), "(__mul a b)");
    EXPECT_STREQ(peek_token(&expr_lexer), "+");
    vesk_token_t *op = parse_operator_token(&expr_lexer);
    // The token carries the operator's function name, not the symbol that was read.
    EXPECT_STREQ(op->text, "__add");
    EXPECT_EQ(op->line, 1u);  // a rule called alone is a parse of its own
    // Trees from rules called directly belong to the caller.
    VESK_FreeTokens(product);
    VESK_FreeTokens(op);
}

TEST_F(ParserTest, FindsIntegerCallConstants) {
    // A match needs constant, the right name and a single integer argument. PLAIN lacks constant,
    // TWO passes two arguments, and 08 is not valid octal. HEX is declared twice and the first one
    // wins, so the answer is $10 = 16, not 99.
    const char *text =
        "globals\n"
        "integer PLAIN = Id(1)\n"
        "constant integer TWO = Id(1, 2)\n"
        "constant integer HEX = Id($10)\n"
        "constant integer HEX = Id(99)\n"
        "constant integer BAD = Id(08)\n"
        "endglobals\n";
    struct {
        const char *name;
        int found;
        int32_t value;
    } cases[] = {{"HEX", 1, 16}, {"PLAIN", 0, -1}, {"TWO", 0, -1}, {"BAD", 0, -1}, {"NONE", 0, -1}};
    for (auto &c : cases) {
        // Starting from -1 shows that a failed search leaves the output untouched.
        int32_t value = -1;
        EXPECT_EQ(vesk_find_integer_call_constant(text, std::strlen(text), c.name, "Id", &value), c.found) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
    int32_t value = 0;
    // The called function's name has to match as well as the constant's.
    EXPECT_EQ(vesk_find_integer_call_constant(text, std::strlen(text), "HEX", "Other", &value), 0);
    // Null text and a null output pointer both count as not found.
    EXPECT_EQ(vesk_find_integer_call_constant(nullptr, 0, "HEX", "Id", &value), 0);
    EXPECT_EQ(vesk_find_integer_call_constant(text, std::strlen(text), "HEX", "Id", nullptr), 0);
}

}  // namespace
