// vesk_parser.cpp -- recursive-descent parser from cleaned text to declaration trees.
//
// Every rule peeks tokens and consumes them only when they match. A syntax error prints its
// message, records {code, line} in vesk_parse_error and abandons the whole text: it unwinds with
// a ParseFailure exception that never leaves this file (the exported entry points catch it), and
// every token built so far is owned by a TokenPtr on the way, so nothing leaks. Nesting of
// brackets, blocks and operator chains is bounded, so a hostile text cannot exhaust the stack of
// the parser or of the tree walkers after it.
#include "vesk_parser.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "vesk_lexer.h"
#include "vesk_memory.h"

// Holds the code and line of the last failure. VESK_ParseTokens clears it before it starts; the
// single-rule entry points leave it as it was unless they fail.
vesk_parse_error_t vesk_parse_error;

namespace {

// Trees deeper than this (brackets, operator chains, blocks) are refused as syntax errors.
constexpr int kMaxNesting = 1000;
// Operator symbols are cut to this many characters.
constexpr size_t kMaxOperatorLength = 79;

// Carries nothing, because Fail has already stored the code and line and printed the message.
struct ParseFailure {};

// The lexer of the parse under way, NULL between parses. Guarded uses it to tell an outermost call
// from a nested one, and ParseLine to find the current line.
vesk_lexer_t *current_lexer = nullptr;
// Levels now held by the living Nesting objects; the outermost entry point sets it to 0.
int depth = 0;
// Leaves 256 bytes for the wording around a quoted token; a longer message is cut by vsnprintf.
char failure_message[VESK_TOKEN_SIZE + 256];

// Links inside a tree are raw pointers. A child must be released from its TokenPtr when it is
// linked to a parent, or it would have two owners and be freed twice.
struct TokenDeleter {
    void operator()(vesk_token_t *token) const { VESK_FreeTokens(token); }
};
using TokenPtr = std::unique_ptr<vesk_token_t, TokenDeleter>;
// Token texts come from the C allocator (strdup, strndup), so they go back through std::free and
// not through vesk::Free.
struct TextDeleter {
    void operator()(char *text) const { std::free(text); }
};
using TextPtr = std::unique_ptr<char, TextDeleter>;
using Rule = TokenPtr (*)(vesk_lexer_t *);

// Being noreturn, it lets rules call it where they would otherwise have to return something. The
// record is complete before the throw, so the catching entry point can rely on it.
[[noreturn]] __attribute__((format(printf, 3, 4))) void Fail(int code, uint32_t line, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(failure_message, sizeof failure_message, format, args);
    va_end(args);
    std::fprintf(stderr, "%s\n", failure_message);
    std::fflush(stderr);
    vesk_parse_error.code = code;
    vesk_parse_error.line = int32_t(line);
    throw ParseFailure{};
}

uint32_t NextLine(vesk_lexer_t *lexer) { return parser_next_line(lexer); }

// One level of nesting for as long as it lives.
class Nesting {
public:
    // Starts with no level held, for LeftChain, which adds one per operator.
    Nesting() = default;
    explicit Nesting(vesk_lexer_t *lexer) { Add(lexer); }
    // Gives back all levels of this object at once, also while a ParseFailure unwinds, so depth
    // stays balanced after an error.
    ~Nesting() { depth -= count_; }
    Nesting(const Nesting &) = delete;
    Nesting &operator=(const Nesting &) = delete;
    void Add(vesk_lexer_t *lexer) {
        // The test comes before the counters change: if it throws from the constructor, the
        // destructor does not run and there is nothing to undo. With 1000 levels held, the next
        // one is refused.
        if (depth >= kMaxNesting) Fail(VESK_ERR_SYNTAX, NextLine(lexer), "nesting too deep at line %u", NextLine(lexer));
        depth++;
        count_++;
    }

private:
    int count_ = 0;
};

// Never returns an empty pointer: running out of memory leaves through Fail with the syntax error
// code, so rules can use the token at once.
TokenPtr NewToken(vesk_lexer_t *lexer, int kind) {
    vesk_token_t *token = alloc_token(kind);
    if (!token) Fail(VESK_ERR_SYNTAX, NextLine(lexer), "out of memory at line %u", NextLine(lexer));
    return TokenPtr(token);
}

char *Dup(vesk_lexer_t *lexer, const char *text) {
    char *copy = strdup(text);
    if (!copy) Fail(VESK_ERR_SYNTAX, NextLine(lexer), "out of memory at line %u", NextLine(lexer));
    return copy;
}

// Takes the next token as the text of a new token.
TokenPtr IdentToken(vesk_lexer_t *lexer, int kind) {
    TokenPtr token = NewToken(lexer, kind);
    token->text = Dup(lexer, parse_token(lexer));
    return token;
}

bool PeekIs(vesk_lexer_t *lexer, const char *text) { return std::strcmp(peek_token(lexer), text) == 0; }

// Appends a token (or a whole list) to a list kept by head and tail.
void Append(vesk_token_t *&head, vesk_token_t *&tail, TokenPtr token) {
    vesk_token_t *raw = token.release();
    // An empty token leaves the list as it was, which is how an empty globals block adds nothing.
    if (!raw) return;
    if (tail) tail->next = raw;
    else head = raw;
    // The appended token can itself head a list, as a globals block does, so the tail moves on to
    // its last element. Otherwise the next append would cut off the rest.
    tail = raw;
    while (tail->next) tail = tail->next;
}

struct TokenList {
    TokenPtr head;
    vesk_token_t *tail = nullptr;
    void Add(TokenPtr token) {
        // Append works on raw pointers, so the head leaves its owner for the call and is put back
        // after it. Nothing in between throws.
        vesk_token_t *raw = head.release();
        Append(raw, tail, std::move(token));
        head.reset(raw);
    }
};

// The operator token: left operand first, the right one as its next; a missing one is absent.
TokenPtr Binary(TokenPtr op, TokenPtr left, TokenPtr right) {
    if (left) {
        // Uses the left operand's next link, so that operand must be a single token and not a
        // list; Primary refuses bracketed lists for this reason.
        left->next = right.release();
        op->args = left.release();
    } else {
        op->args = right.release();
    }
    return op;
}

// The rules run from loosest to tightest binding: Expression, LogicChain, Comparison, Sum,
// Product, Primary. They are declared ahead because Primary calls Expression again for brackets,
// arguments and indices.
TokenPtr Expression(vesk_lexer_t *lexer);
TokenPtr LogicChain(vesk_lexer_t *lexer);
TokenPtr Comparison(vesk_lexer_t *lexer);
TokenPtr Sum(vesk_lexer_t *lexer);
TokenPtr Product(vesk_lexer_t *lexer);
TokenPtr Primary(vesk_lexer_t *lexer);
void parse_body(vesk_lexer_t *lexer, vesk_token_t *&head, vesk_token_t *&tail);

// An operator becomes an ordinary call token whose text is the function name that vesk_getoperator
// gives for the symbol.
TokenPtr OperatorToken(vesk_lexer_t *lexer) {
    TokenPtr token = NewToken(lexer, VESK_TOKEN_CALL);
    const char *name = vesk_getoperator(parse_token(lexer));
    token->text = strndup(name, kMaxOperatorLength);
    if (!token->text) Fail(VESK_ERR_SYNTAX, NextLine(lexer), "out of memory at line %u", NextLine(lexer));
    return token;
}

TokenPtr Unary(vesk_lexer_t *lexer, const char *function) {
    parse_token(lexer);
    TokenPtr token = NewToken(lexer, VESK_TOKEN_CALL);
    token->text = Dup(lexer, function);
    // The operand is a Primary, so a unary operator binds tighter than any binary one: -a * b is
    // (-a) * b, and not a == b is (not a) == b.
    token->args = Primary(lexer).release();
    return token;
}

// Reads one operand. When the next token cannot start one it returns NULL without consuming it,
// and the caller decides whether that is an error.
TokenPtr Primary(vesk_lexer_t *lexer) {
    // Held until the operand is complete, so nested brackets, call arguments, indices and runs of
    // unary operators all count towards the limit.
    Nesting nesting(lexer);
    const char *next = peek_token(lexer);
    if (!std::strcmp(next, "function")) {
        parse_token(lexer);
        TextPtr name(read_identifier(lexer));
        if (!name) Fail(VESK_ERR_EXP_FUNC_NAME, NextLine(lexer), "function name expected at line %u", NextLine(lexer));
        TokenPtr token = NewToken(lexer, VESK_TOKEN_IDENTIFIER);
        token->text = name.release();
        // The flag tells "function Foo" apart from a variable named Foo, since both are identifier
        // tokens.
        token->flags |= VESK_FLAG_FUNCREF;
        return token;
    }
    if (!std::strcmp(next, "-")) return Unary(lexer, "__unm");
    if (!std::strcmp(next, "not")) return Unary(lexer, "__not");
    if (!std::strcmp(next, "(")) {
        parse_token(lexer);
        // A bracketed list is no operand: its next link would be taken by the operator's
        // right operand and the rest of the list lost.
        TokenPtr inner = Expression(lexer);
        if (inner && inner->next)
            Fail(VESK_ERR_SYNTAX, NextLine(lexer), "unexpected ',' in brackets at line %u", NextLine(lexer));
        return inner;
    }
    if (is_integer(next)) return IdentToken(lexer, VESK_TOKEN_INTEGER);
    if (is_float(next)) return IdentToken(lexer, VESK_TOKEN_REAL);
    if (is_string(next) || is_fourcc(next)) {
        // The quote character is saved before IdentToken consumes the token; it selects the kind
        // and is what gets stripped from the text.
        char quote = next[0];
        TokenPtr token = IdentToken(lexer, quote == '"' ? VESK_TOKEN_STRING : VESK_TOKEN_FOURCC);
        vesk_remove_quotes(token->text, quote);
        return token;
    }
    if (!std::strcmp(next, "true") || !std::strcmp(next, "false")) return IdentToken(lexer, VESK_TOKEN_BOOLEAN);
    if (!is_identifier(next)) return nullptr;

    TokenPtr token = IdentToken(lexer, VESK_TOKEN_IDENTIFIER);
    if (eat_token(lexer, "(")) {
        token->kind = VESK_TOKEN_CALL;
        // An empty argument list is closed here; otherwise Expression consumes the ")" itself.
        // Foo(1, 2) gets args 1, whose next is 2.
        if (!eat_token(lexer, ")")) token->args = Expression(lexer).release();
        return token;
    }
    if (!PeekIs(lexer, "[")) return token;
    token->kind = VESK_TOKEN_ARRAY;
    parse_token(lexer);
    token->index = Expression(lexer).release();
    // The first index sits on the named token and each further one on a nameless array token
    // linked through body: a[1][2] is a with index 1, whose body has index 2. Expression has
    // consumed each "]".
    vesk_token_t *dimension = token.get();
    while (PeekIs(lexer, "[")) {
        nesting.Add(lexer);
        parse_token(lexer);
        TokenPtr further = NewToken(lexer, VESK_TOKEN_ARRAY);
        further->index = Expression(lexer).release();
        dimension->body = further.release();
        dimension = dimension->body;
    }
    return token;
}

// Left-grouping chains: each operator adds a level, since the tree grows one deeper.
TokenPtr LeftChain(vesk_lexer_t *lexer, TokenPtr (*operand)(vesk_lexer_t *), int (*is_op)(const char *)) {
    // Collects one level per operator and keeps them until the chain ends.
    Nesting nesting;
    TokenPtr left = operand(lexer);
    while (is_op(peek_token(lexer))) {
        nesting.Add(lexer);
        TokenPtr op = OperatorToken(lexer);
        TokenPtr right = operand(lexer);
        // What has been read so far becomes the left operand of the new operator, so a - b - c is
        // grouped as (a - b) - c.
        left = Binary(std::move(op), std::move(left), std::move(right));
    }
    return left;
}

TokenPtr Product(vesk_lexer_t *lexer) { return LeftChain(lexer, Primary, is_multiplicative_operator); }
TokenPtr Sum(vesk_lexer_t *lexer) { return LeftChain(lexer, Product, is_additive_operator); }

TokenPtr Comparison(vesk_lexer_t *lexer) {
    TokenPtr left = Sum(lexer);
    if (!is_compare_operator(peek_token(lexer))) return left;
    Nesting nesting(lexer);
    TokenPtr op = OperatorToken(lexer);
    // Calls itself for the right side, so comparisons group to the right: a < b < c is read as a <
    // (b < c).
    TokenPtr right = Comparison(lexer);
    return Binary(std::move(op), std::move(left), std::move(right));
}

TokenPtr LogicChain(vesk_lexer_t *lexer) {
    TokenPtr left = Comparison(lexer);
    const char *next = peek_token(lexer);
    if (!is_logic_operator(next)) return left;
    Nesting nesting(lexer);
    // The function is chosen before parse_token moves past the word that next points to.
    const char *function = next[0] == 'a' ? "__and" : "__or";
    parse_token(lexer);
    TokenPtr op = NewToken(lexer, VESK_TOKEN_LOGIC);
    op->text = Dup(lexer, function);
    // "and" and "or" share one level and group to the right, so a and b or c is read as a and (b
    // or c).
    TokenPtr right = LogicChain(lexer);
    return Binary(std::move(op), std::move(left), std::move(right));
}

// An expression list: expressions joined by "," become a next chain; the closing bracket of
// whatever opened the list is consumed after the last one.
TokenPtr Expression(vesk_lexer_t *lexer) {
    // Returns NULL when there is no expression at all. Callers must not look for the closing
    // bracket afterwards, because it is consumed here.
    TokenList list;
    for (;;) {
        TokenPtr expression = LogicChain(lexer);
        if (PeekIs(lexer, ",")) {
            if (!expression)
                Fail(VESK_ERR_SYNTAX, NextLine(lexer), "expression expected before ',' at line %u", NextLine(lexer));
            parse_token(lexer);
            list.Add(std::move(expression));
            continue;
        }
        list.Add(std::move(expression));
        if (PeekIs(lexer, ")") || PeekIs(lexer, "]")) parse_token(lexer);
        // The move is needed: a member of a local object is not moved implicitly on return, and a
        // TokenPtr cannot be copied.
        return std::move(list.head);
    }
}

// A reserved word fails with the caller's code. If there is no identifier the result can be NULL,
// which callers report with their own line. The text belongs to the caller.
char *read_name(vesk_lexer_t *lexer, int code) {
    const char *next = peek_token(lexer);
    if (vesk::IsReserved(next))
        Fail(code, NextLine(lexer), "'%s' is a keyword, not a name, at line %u", next, NextLine(lexer));
    return read_identifier(lexer);
}

// Fails when a block runs into the end of the text or of its function.
void parse_block_end(vesk_lexer_t *lexer, const char *word, int code) {
    const char *next = peek_token(lexer);
    // Checked before each statement of an if or loop. parse_body would refuse these tokens too,
    // but as a bad statement and not as a missing endif or endloop.
    if (!*next || !std::strcmp(next, "endfunction"))
        Fail(code, NextLine(lexer), "%s expected at line %u", word, NextLine(lexer));
}

void parse_then(vesk_lexer_t *lexer) {
    if (eat_token(lexer, "then")) return;
    // The line is worked out from the cursor instead of the next token, which may stand on a later
    // line than the condition.
    uint32_t line = parser_line_at(lexer->start, lexer->cursor);
    Fail(VESK_ERR_EXP_THEN, line, "THEN expected at line %u near '%s'", line, peek_token(lexer));
}

TokenPtr StatementSet(vesk_lexer_t *lexer) {
    TokenPtr token = NewToken(lexer, VESK_TOKEN_SET);
    // For "set a[1] = 2" text2 is a, index is 1 and value is 2; without brackets index stays NULL.
    token->text2 = read_identifier(lexer);
    if (eat_token(lexer, "[")) token->index = Expression(lexer).release();
    if (eat_token(lexer, "=")) token->value = Expression(lexer).release();
    return token;
}

// A call statement has no token of its own: the expression itself goes into the body.
TokenPtr StatementCall(vesk_lexer_t *lexer) { return Expression(lexer); }

TokenPtr StatementLocal(vesk_lexer_t *lexer) {
    // Taken before anything is read, so a missing name is reported where the declaration starts.
    uint32_t line = NextLine(lexer);
    TokenPtr token = NewToken(lexer, VESK_TOKEN_VARDECL);
    // text is the type and text2 the name, the same layout as for globals and parameters.
    token->text = read_identifier(lexer);
    if (eat_token(lexer, "array")) token->flags |= VESK_FLAG_ARRAY;
    token->text2 = read_name(lexer, VESK_ERR_EXP_VAR_NAME);
    if (!token->text2) Fail(VESK_ERR_EXP_VAR_NAME, line, "variable expected at line %u", line);
    if (eat_token(lexer, "=")) token->value = Expression(lexer).release();
    return token;
}

// The if token holds the first condition and body; each elseif or else hangs a branch token on the
// previous one through next_branch. An else is a branch whose condition stays NULL.
TokenPtr StatementIf(vesk_lexer_t *lexer) {
    Nesting nesting(lexer);
    TokenPtr token = NewToken(lexer, VESK_TOKEN_IF);
    token->condition = Expression(lexer).release();
    parse_then(lexer);
    vesk_token_t *branch = token.get();
    vesk_token_t *tail = nullptr;
    for (;;) {
        parse_block_end(lexer, "endif", VESK_ERR_EXP_ENDIF);
        if (eat_token(lexer, "endif")) return token;
        bool elseif = PeekIs(lexer, "elseif");
        if (elseif || PeekIs(lexer, "else")) {
            parse_token(lexer);
            TokenPtr next = NewToken(lexer, VESK_TOKEN_BRANCH);
            if (elseif) {
                next->condition = Expression(lexer).release();
                parse_then(lexer);
            }
            // Linked as soon as its condition is read, so the if token owns the branch if a later
            // statement fails.
            branch->next_branch = next.release();
            branch = branch->next_branch;
            // The new branch starts with an empty body. With the old tail, Append would add its
            // statements to the previous branch.
            tail = nullptr;
            continue;
        }
        parse_body(lexer, branch->body, tail);
    }
}

TokenPtr StatementLoop(vesk_lexer_t *lexer) {
    Nesting nesting(lexer);
    TokenPtr token = NewToken(lexer, VESK_TOKEN_LOOP);
    vesk_token_t *tail = nullptr;
    for (;;) {
        parse_block_end(lexer, "endloop", VESK_ERR_EXP_ENDLOOP);
        if (eat_token(lexer, "endloop")) return token;
        // Handles an exitwhen directly in the loop body; one nested in an if inside the loop is
        // found through function_keywords and gives the same token.
        if (eat_token(lexer, "exitwhen")) {
            TokenPtr exit = NewToken(lexer, VESK_TOKEN_EXITWHEN);
            exit->condition = Expression(lexer).release();
            Append(token->body, tail, std::move(exit));
            continue;
        }
        parse_body(lexer, token->body, tail);
    }
}

TokenPtr StatementReturn(vesk_lexer_t *lexer) {
    TokenPtr token = NewToken(lexer, VESK_TOKEN_RETURN);
    // Looks at the raw text because a value must start on the same line as the return. Without
    // this, a bare return would take the following line as its value.
    const char *p = lexer->cursor;
    while (*p == ' ' || *p == '\t') p++;
    if (*p && *p != '\n' && *p != '\r') token->body = Expression(lexer).release();
    return token;
}

TokenPtr StatementExitwhen(vesk_lexer_t *lexer) {
    TokenPtr token = NewToken(lexer, VESK_TOKEN_EXITWHEN);
    token->condition = Expression(lexer).release();
    return token;
}

// Declared ahead because the table below names it, while its body searches that table.
TokenPtr StatementDebug(vesk_lexer_t *lexer);

// A rule is called once its keyword has been consumed, so it starts at the token after it.
struct KeywordRule {
    std::string_view word;
    Rule rule;
};
constexpr std::array<KeywordRule, 8> function_keywords = {{
    {"set", StatementSet}, {"call", StatementCall}, {"local", StatementLocal}, {"if", StatementIf},
    {"loop", StatementLoop}, {"return", StatementReturn}, {"exitwhen", StatementExitwhen},
    {"debug", StatementDebug},
}};

// Takes either table, whatever its length, and returns NULL for a word that is no keyword of it.
Rule FindRule(const auto &table, const char *word) {
    for (const KeywordRule &row : table)
        if (row.word == word) return row.rule;
    return nullptr;
}

TokenPtr StatementDebug(vesk_lexer_t *lexer) {
    // Counts a level because "debug" is itself in the table, so "debug debug ..." calls this rule
    // again.
    Nesting nesting(lexer);
    const char *next = peek_token(lexer);
    Rule rule = FindRule(function_keywords, next);
    if (rule) {
        parse_token(lexer);
        if (TokenPtr statement = rule(lexer)) {
            // The inner statement is returned with the flag set, without a wrapping token around
            // it.
            statement->flags |= VESK_FLAG_DEBUG;
            return statement;
        }
        // The rule consumed its keyword but gave no statement, as "call" does when no expression
        // follows. Peeking again makes the message quote the token where it stopped.
        next = peek_token(lexer);
    }
    Fail(VESK_ERR_EXP_STATEMENT, NextLine(lexer), "invalid debug statement at line %u near '%s'", NextLine(lexer), next);
}

// One statement of a body.
void parse_body(vesk_lexer_t *lexer, vesk_token_t *&head, vesk_token_t *&tail) {
    // Fails on a word that starts no statement, the empty token at the end of the text included,
    // so the loops calling this cannot run on past the end.
    const char *next = peek_token(lexer);
    Rule rule = FindRule(function_keywords, next);
    if (rule) {
        parse_token(lexer);
        if (TokenPtr statement = rule(lexer)) {
            Append(head, tail, std::move(statement));
            return;
        }
        next = peek_token(lexer);
    }
    Fail(VESK_ERR_EXP_STATEMENT, NextLine(lexer), "error parsing function at line %u near '%s'", NextLine(lexer), next);
}

// Shared by functions and natives: text is the name, args the parameters and text2 the return
// type, which stays NULL without "returns".
TokenPtr FunctionHead(vesk_lexer_t *lexer) {
    uint32_t line = NextLine(lexer);
    TokenPtr token = NewToken(lexer, VESK_TOKEN_FUNCTION);
    token->text = read_name(lexer, VESK_ERR_EXP_FUNC_NAME);
    if (!token->text) Fail(VESK_ERR_EXP_FUNC_NAME, line, "function name expected at line %u", line);
    // "takes nothing" is consumed whole and leaves args NULL; otherwise at least one parameter is
    // required, and a comma asks for another.
    if (eat_token(lexer, "takes") && !eat_token(lexer, "nothing")) {
        vesk_token_t *tail = nullptr;
        do {
            uint32_t param_line = NextLine(lexer);
            TokenPtr param = NewToken(lexer, VESK_TOKEN_VARDECL);
            param->text = read_identifier(lexer);
            param->text2 = read_name(lexer, VESK_ERR_EXP_VAR_NAME);
            if (!param->text2) Fail(VESK_ERR_EXP_VAR_NAME, param_line, "variable expected at line %u", param_line);
            Append(token->args, tail, std::move(param));
        } while (eat_token(lexer, ","));
    }
    if (eat_token(lexer, "returns")) token->text2 = read_identifier(lexer);
    return token;
}

TokenPtr FunctionBody(vesk_lexer_t *lexer, TokenPtr token) {
    // Points at the last statement read, so appending does not walk the body from its start.
    vesk_token_t *tail = nullptr;
    while (!eat_token(lexer, "endfunction")) parse_body(lexer, token->body, tail);
    return token;
}

TokenPtr KeywordFunction(vesk_lexer_t *lexer) { return FunctionBody(lexer, FunctionHead(lexer)); }

TokenPtr KeywordNative(vesk_lexer_t *lexer) {
    // A native is a head with no body, so no endfunction is expected.
    TokenPtr token = FunctionHead(lexer);
    token->flags |= VESK_FLAG_NATIVE;
    return token;
}

TokenPtr KeywordConstant(vesk_lexer_t *lexer) {
    TokenPtr token;
    if (eat_token(lexer, "native")) {
        token = KeywordNative(lexer);
    } else if (eat_token(lexer, "function")) {
        token = KeywordFunction(lexer);
    } else {
        Fail(VESK_ERR_EXP_FUNCTION, NextLine(lexer), "expected native or function after constant at line %u",
             NextLine(lexer));
    }
    // Set on the finished token, since native and function share their rules with the forms
    // without "constant".
    token->flags |= VESK_FLAG_CONSTANT;
    return token;
}

TokenPtr KeywordType(vesk_lexer_t *lexer) {
    uint32_t line = NextLine(lexer);
    TokenPtr token = NewToken(lexer, VESK_TOKEN_TYPEDEF);
    // text is the new type and text2 the one it extends.
    token->text = read_identifier(lexer);
    if (!token->text) Fail(VESK_ERR_SYNTAX, line, "type name expected at line %u", line);
    if (!eat_token(lexer, "extends")) Fail(VESK_ERR_EXP_EXTENDS, NextLine(lexer), "EXTENDS expected at line %u", NextLine(lexer));
    token->text2 = read_identifier(lexer);
    return token;
}

// Returns one token per variable as a list without a token for the block; Declarations joins it to
// the other declarations. An empty block gives NULL.
TokenPtr KeywordGlobals(vesk_lexer_t *lexer) {
    TokenList lines;
    while (!eat_token(lexer, "endglobals")) {
        uint32_t line = NextLine(lexer);
        TokenPtr token = NewToken(lexer, VESK_TOKEN_GLOBAL);
        if (eat_token(lexer, "constant")) token->flags |= VESK_FLAG_CONSTANT;
        // A missing type is not reported here but together with a missing name below, both against
        // the line where the declaration began.
        if (is_identifier(peek_token(lexer))) token->text = read_identifier(lexer);
        if (eat_token(lexer, "array")) token->flags |= VESK_FLAG_ARRAY;
        token->text2 = read_name(lexer, VESK_ERR_EXP_VAR_NAME);
        if (!token->text || !token->text2) Fail(VESK_ERR_EXP_VAR_NAME, line, "variable expected at line %u", line);
        if (eat_token(lexer, "=")) token->value = Expression(lexer).release();
        lines.Add(std::move(token));
    }
    return std::move(lines.head);
}

constexpr std::array<KeywordRule, 5> global_keywords = {{
    {"globals", KeywordGlobals}, {"function", KeywordFunction}, {"type", KeywordType},
    {"native", KeywordNative}, {"constant", KeywordConstant},
}};

TokenPtr Declarations(vesk_lexer_t *lexer) {
    TokenList result;
    for (;;) {
        const char *next = peek_token(lexer);
        // The empty token marks the end of the text. A text without declarations therefore returns
        // NULL without an error.
        if (!*next) return std::move(result.head);
        Rule rule = FindRule(global_keywords, next);
        if (!rule) Fail(VESK_ERR_SYNTAX, NextLine(lexer), "unknown keyword at line %u near '%s'", NextLine(lexer), next);
        parse_token(lexer);
        result.Add(rule(lexer));
    }
}

// Runs one rule as an exported entry point: a failure sets the lexer's error byte and gives NULL.
vesk_token_t *Guarded(vesk_lexer_t *lexer, Rule rule) {
    if (!lexer) return nullptr;
    // Only the outermost call resets the line cache, the token cache and depth. A nested one must
    // leave them alone, because the outer parse still uses them.
    bool outer = current_lexer == nullptr;
    if (outer) {
        vesk::ResetLineCache();
        vesk::EnableTokenCache(true);
        current_lexer = lexer;
        depth = 0;
    }
    vesk_token_t *result = nullptr;
    try {
        // Ownership passes to the caller, who frees the tree with VESK_FreeTokens.
        result = rule(lexer).release();
    } catch (const ParseFailure &) {
        parser_error(lexer);
    }
    if (outer) {
        current_lexer = nullptr;
        vesk::EnableTokenCache(false);
    }
    return result;
}

}  // namespace

namespace vesk {

// Gives 0 when no parse is running.
uint32_t ParseLine() { return current_lexer ? parser_next_line(current_lexer) : 0; }

}  // namespace vesk

extern "C" {

const vesk_syntax_t vesk_syntax[2] = {
    {vesk::kParserDelimiters, VESK_ParseTokens},
    {vesk::kParserDelimiters, VESK_ParseTokens},
};

// Parses a whole text. NULL can mean a failure or a text with no declarations; vesk_parse_error
// tells them apart, as it is cleared first and filled by Fail.
vesk_token_t *VESK_ParseTokens(vesk_lexer_t *lexer) {
    if (!lexer) return nullptr;
    vesk::ResetLineCache();
    vesk_parse_error = vesk_parse_error_t{};
    vesk::EnableTokenCache(true);
    current_lexer = lexer;
    depth = 0;
    vesk_token_t *result = nullptr;
    bool failed = false;
    try {
        result = Declarations(lexer).release();
    } catch (const ParseFailure &) {
        failed = true;
    }
    // Runs after success and failure alike, so no pointer to the caller's lexer stays behind and
    // the token cache is off again.
    current_lexer = nullptr;
    vesk::EnableTokenCache(false);
    if (failed) {
        parser_error(lexer);
        std::fputs("Parser Error\n", stderr);
    }
    return result;
}

// Does not go through Guarded: it prints nothing on failure and returns NULL when no token can be
// allocated. Without a lexer the text is left unset.
vesk_token_t *alloc_ident_token(vesk_lexer_t *lexer, int kind) {
    vesk_token_t *token = alloc_token(kind);
    if (token && lexer) token->text = strdup(parse_token(lexer));
    return token;
}

vesk_token_t *parse_operator_token(vesk_lexer_t *lexer) { return Guarded(lexer, OperatorToken); }
// The keyword_ and statement_ entry points expect their keyword to be consumed already, as the
// tables' callers do; keyword_function starts at the function's name.
vesk_token_t *keyword_globals(vesk_lexer_t *lexer) { return Guarded(lexer, KeywordGlobals); }
vesk_token_t *keyword_function(vesk_lexer_t *lexer) { return Guarded(lexer, KeywordFunction); }
vesk_token_t *keyword_type(vesk_lexer_t *lexer) { return Guarded(lexer, KeywordType); }
vesk_token_t *keyword_native(vesk_lexer_t *lexer) { return Guarded(lexer, KeywordNative); }
vesk_token_t *keyword_constant(vesk_lexer_t *lexer) { return Guarded(lexer, KeywordConstant); }
vesk_token_t *statement_set(vesk_lexer_t *lexer) { return Guarded(lexer, StatementSet); }
vesk_token_t *statement_call(vesk_lexer_t *lexer) { return Guarded(lexer, StatementCall); }
vesk_token_t *statement_local(vesk_lexer_t *lexer) { return Guarded(lexer, StatementLocal); }
vesk_token_t *statement_if(vesk_lexer_t *lexer) { return Guarded(lexer, StatementIf); }
vesk_token_t *statement_loop(vesk_lexer_t *lexer) { return Guarded(lexer, StatementLoop); }
vesk_token_t *statement_return(vesk_lexer_t *lexer) { return Guarded(lexer, StatementReturn); }
vesk_token_t *statement_exitwhen(vesk_lexer_t *lexer) { return Guarded(lexer, StatementExitwhen); }
vesk_token_t *statement_debug(vesk_lexer_t *lexer) { return Guarded(lexer, StatementDebug); }
// Reads the head alone and leaves the body and endfunction in the text.
vesk_token_t *parse_function_decl(vesk_lexer_t *lexer) { return Guarded(lexer, FunctionHead); }
// Accepts a comma-separated list, so the result may be several tokens joined by next.
vesk_token_t *parse_logical_expression(vesk_lexer_t *lexer) { return Guarded(lexer, Expression); }
vesk_token_t *parse_logic_chain(vesk_lexer_t *lexer) { return Guarded(lexer, LogicChain); }
vesk_token_t *parse_comparison_expression(vesk_lexer_t *lexer) { return Guarded(lexer, Comparison); }
vesk_token_t *parse_multiplicative_expression(vesk_lexer_t *lexer) { return Guarded(lexer, Product); }
vesk_token_t *read_single_identifier(vesk_lexer_t *lexer) { return Guarded(lexer, Primary); }

// Finds a constant global set from a call with one integer: for "constant integer X = Foo(5)",
// name X and function Foo give 1 and store 5. It runs a full parse, so vesk_parse_error is
// overwritten.
int vesk_find_integer_call_constant(const char *text, size_t length, const char *name, const char *function,
                                    int32_t *out) {
    if (!text || !name || !function || !out) return 0;
    // The block is zero-filled, so the four extra bytes terminate the copy and the caller's text
    // needs no NUL within length.
    char *buffer = static_cast<char *>(vesk::Alloc(length + 4));
    if (!buffer) return 0;
    std::memcpy(buffer, text, length);
    vesk_cleansource(buffer);
    vesk_lexer_t lexer{buffer, buffer, vesk::kParserDelimiters, 0, 0};
    vesk_token_t *tokens = VESK_ParseTokens(&lexer);
    int found = 0;
    for (vesk_token_t *t = tokens; t; t = t->next) {
        if (t->kind != VESK_TOKEN_GLOBAL || !(t->flags & VESK_FLAG_CONSTANT) || !t->text2 || std::strcmp(t->text2, name))
            continue;
        const vesk_token_t *call = t->value;
        if (!call || call->kind != VESK_TOKEN_CALL || !call->text || std::strcmp(call->text, function)) continue;
        const vesk_token_t *arg = call->args;
        // Needs exactly one plain literal. Foo(-5) is passed over, because the parser turns the
        // minus into a call to __unm.
        if (!arg || arg->next || arg->kind != VESK_TOKEN_INTEGER) continue;
        // The first declaration that matches decides, even if its literal is rejected.
        // IntegerLiteral may have written to out in that case, so out counts only when the result
        // is 1.
        found = vesk::IntegerLiteral(arg->text, out) ? 1 : 0;
        break;
    }
    VESK_FreeTokens(tokens);
    vesk::Free(buffer);
    return found;
}

}  // extern "C"
