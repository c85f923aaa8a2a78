// vesk_checker.cpp -- static check of a set of scripts: undeclared names and types,
// redefinitions, argument counts and parse failures, as fixed-size error records.
// One pass over all declarations in text order: a name is visible only after its declaration.
// Scratch memory comes from the standard allocator so that running out of it can be reported.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "vesk.h"
#include "vesk_lexer.h"

namespace {

// Indexed directly by error code in vesk_checkname, so the order must match the VESK_ERR_ values.
constexpr std::array<const char *, 14> check_names = {
    "SYNTAX",       "EXP_THEN",      "EXP_ENDIF",     "EXP_ENDLOOP",           "EXP_EXTENDS",
    "EXP_FUNCTION", "EXP_STATEMENT", "EXP_VAR_NAME",  "EXP_FUNC_NAME",         "EXP_TYPE",
    "UNDECLARED_IDENTIFIER", "REDEFINITION", "ARG_COUNT", "UNKNOWN",
};
// Entered into the symbol table before any script, so a script that declares one of these names
// again gets a redefinition error.
constexpr std::array<const char *, 7> check_base_types = {"integer", "real", "boolean", "string", "handle", "code", "nothing"};

// The values index check_unnamed, so the two must change together.
enum SymbolKind { kType = 0, kVariable = 1, kFunction = 2 };
// Code recorded for a declaration without a name, by symbol kind.
constexpr std::array<int, 3> check_unnamed = {VESK_ERR_EXP_TYPE, VESK_ERR_EXP_VAR_NAME, VESK_ERR_EXP_FUNC_NAME};

// A null name marks a free table slot, which is what calloc delivers. Names point into the tokens,
// so the tokens must live as long as the table.
struct Symbol {
    const char *name;
    int32_t kind;
    int32_t params;
};

// The tokens are checked only when code is VESK_ERR_NONE; otherwise code and line become the
// script's single error record.
struct ScriptStatus {
    vesk_token_t *tokens;
    int32_t code;
    int32_t line;
};

// 32-bit FNV-1a. Bytes are read as unsigned, so characters above 0x7F hash alike whether or not
// char is signed. The string "a" gives 0xE40C292C.
uint32_t Fnv1a(const char *name) {
    uint32_t h = 0x811C9DC5u;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++) h = (h ^ *p) * 16777619u;
    return h;
}

int CountList(const vesk_token_t *t) {
    int n = 0;
    for (; t; t = t->next) n++;
    return n;
}

// Walks declarations, statements and expressions, looking names up in one table shared by all
// scripts. Types, variables and functions share that table, so a function cannot reuse a global's
// name. The table and records belong to the caller; only the set of local names is allocated here,
// between EnterFunction and LeaveFunction.
class Checker {
public:
    // The size must be a power of two, because size - 1 serves as the mask for slot numbers: 128
    // slots give mask 127.
    Checker(Symbol *table, uint32_t size, vesk_check_error_t *records, int capacity)
        : table_(table), mask_(size - 1), records_(records), capacity_(capacity) {}

    int total() const { return total_; }
    void set_script(int script) { script_ = script; }

    // Counts every error but stores only what fits: with capacity 2 and five errors, two records
    // are written and total() is 5. Long names are cut, and the cleared last byte keeps them
    // terminated.
    void Record(int code, uint32_t line, const char *name) {
        if (total_ < capacity_ && records_) {
            vesk_check_error_t &r = records_[total_];
            r.code = code;
            r.script = script_;
            r.line = int32_t(line);
            std::memset(r.name, 0, sizeof r.name);
            if (name) std::strncpy(r.name, name, sizeof r.name - 1);
        }
        total_++;
    }

    // Linear probing that returns either the symbol or the free slot where it would go, so callers
    // test s->name and not the pointer. The loop ends only because vesk_check keeps at least half
    // of the slots free.
    Symbol *Find(const char *name) {
        for (uint32_t slot = Fnv1a(name) & mask_;; slot = (slot + 1) & mask_) {
            Symbol &s = table_[slot];
            if (!s.name || std::strcmp(s.name, name) == 0) return &s;
        }
    }

    void Declare(const char *name, SymbolKind kind, int params, uint32_t line) {
        if (!name) {
            Record(check_unnamed[kind], line, nullptr);
            return;
        }
        Symbol *s = Find(name);
        if (s->name) {
            // The first declaration wins: if f takes one parameter and is declared again with two,
            // later calls are still checked against one.
            Record(VESK_ERR_REDEFINITION, line, name);
            return;
        }
        *s = Symbol{name, kind, params};
    }

    bool Is(const char *name, SymbolKind kind) {
        if (!name) return false;
        Symbol *s = Find(name);
        return s->name && s->kind == kind;
    }

    // A missing name fails as well and is recorded as an empty string.
    void RequireType(const char *name, uint32_t line) {
        if (!Is(name, kType)) Record(VESK_ERR_EXP_TYPE, line, name ? name : "");
    }

    // The order of the steps decides what is visible. A global's value is checked before its name
    // is declared, so it cannot refer to itself, while a function is declared before its body, so
    // it can call itself.
    void Declaration(const vesk_token_t *t) {
        switch (t->kind) {
            case VESK_TOKEN_TYPEDEF:
                RequireType(t->text2, t->line);
                Declare(t->text, kType, 0, t->line);
                break;
            case VESK_TOKEN_GLOBAL:
                RequireType(t->text, t->line);
                Expression(t->value);
                Declare(t->text2, kVariable, 0, t->line);
                break;
            case VESK_TOKEN_FUNCTION:
                Declare(t->text, kFunction, CountList(t->args), t->line);
                for (const vesk_token_t *p = t->args; p; p = p->next) RequireType(p->text, p->line);
                // The return type is optional; when it is absent, nothing is recorded.
                if (t->text2) RequireType(t->text2, t->line);
                EnterFunction(t);
                Statements(t->body);
                LeaveFunction();
                break;
            default: break;
        }
    }

private:
    // The names of a function's parameters and top-level locals go into a small hash set, so
    // that long function bodies do not make every lookup a scan of the body.
    void EnterFunction(const vesk_token_t *function) {
        function_ = function;
        uint32_t names = 0;
        for (const vesk_token_t *p = function->args; p; p = p->next) names++;
        for (const vesk_token_t *s = function->body; s; s = s->next) names += s->kind == VESK_TOKEN_VARDECL;
        // Keeps at least half of the slots free so that probing ends. Three names need 14 slots
        // and get 16; no names get 8.
        uint32_t size = 8;
        while (size < 2ull * names + 8) size <<= 1;
        locals_ = static_cast<const char **>(std::calloc(size, sizeof(const char *)));
        if (!locals_) return;  // lookups fall back to scanning the body
        locals_mask_ = size - 1;
        for (const vesk_token_t *p = function->args; p; p = p->next) AddLocal(p->text2);
        // The names go in before Statements runs, so a lookup does not depend on where in the body
        // a local stands.
        for (const vesk_token_t *s = function->body; s; s = s->next)
            if (s->kind == VESK_TOKEN_VARDECL) AddLocal(s->text2);
    }

    // Clearing function_ makes IsLocal answer false, so the values of later globals cannot see
    // this function's names.
    void LeaveFunction() {
        std::free(locals_);
        locals_ = nullptr;
        function_ = nullptr;
    }

    // Works like Find, on the function's own set; locals_ must not be null.
    const char **LocalSlot(const char *name) {
        for (uint32_t slot = Fnv1a(name) & locals_mask_;; slot = (slot + 1) & locals_mask_)
            if (!locals_[slot] || !std::strcmp(locals_[slot], name)) return &locals_[slot];
    }

    void AddLocal(const char *name) {
        if (name) *LocalSlot(name) = name;
    }

    bool IsLocal(const char *name) {
        if (!function_) return false;
        // Both ways give the same answer; the scans below run only when the set could not be
        // allocated.
        if (locals_) return *LocalSlot(name) != nullptr;
        for (const vesk_token_t *p = function_->args; p; p = p->next)
            if (p->text2 && !std::strcmp(p->text2, name)) return true;
        for (const vesk_token_t *s = function_->body; s; s = s->next)
            if (s->kind == VESK_TOKEN_VARDECL && s->text2 && !std::strcmp(s->text2, name)) return true;
        return false;
    }

    // "null", a parameter, a local among the function's top-level statements, or a global.
    bool IsVariable(const char *name) {
        if (!name) return false;
        if (!std::strcmp(name, "null")) return true;
        return IsLocal(name) || Is(name, kVariable);
    }

    void Expression(const vesk_token_t *t) {
        if (!t) return;
        switch (t->kind) {
            case VESK_TOKEN_IDENTIFIER:
                // A function reference must name a declared function; a plain identifier must name
                // a variable, so a function's bare name is reported.
                if (t->flags & VESK_FLAG_FUNCREF ? !Is(t->text, kFunction) : !IsVariable(t->text))
                    Record(VESK_ERR_UNDECLARED_IDENTIFIER, t->line, t->text ? t->text : "");
                break;
            case VESK_TOKEN_ARRAY:
                if (!IsVariable(t->text)) Record(VESK_ERR_UNDECLARED_IDENTIFIER, t->line, t->text ? t->text : "");
                // The token itself holds the first index and the body chain holds the further
                // ones, so every index expression is checked.
                for (const vesk_token_t *d = t; d; d = d->body) Expression(d->index);
                break;
            case VESK_TOKEN_CALL:
                // Names starting with two underscores skip both the lookup and the argument count,
                // but their arguments are still checked below.
                if (t->text && std::strncmp(t->text, "__", 2) != 0) {
                    Symbol *s = Find(t->text);
                    if (!s->name || s->kind != kFunction) Record(VESK_ERR_UNDECLARED_IDENTIFIER, t->line, t->text);
                    else if (s->params != CountList(t->args)) Record(VESK_ERR_ARG_COUNT, t->line, t->text);
                }
                // Runs even when the call itself was reported, so one bad name does not hide
                // errors in its arguments.
                for (const vesk_token_t *a = t->args; a; a = a->next) Expression(a);
                break;
            case VESK_TOKEN_LOGIC:
                for (const vesk_token_t *a = t->args; a; a = a->next) Expression(a);
                break;
            default: break;  // literals
        }
    }

    // Recurses into branches and loops, so the nesting depth of the script sets the depth of the
    // recursion.
    void Statements(const vesk_token_t *s) {
        for (; s; s = s->next) {
            switch (s->kind) {
                case VESK_TOKEN_VARDECL:
                    RequireType(s->text, s->line);
                    Expression(s->value);
                    if (!s->text2) Record(VESK_ERR_EXP_VAR_NAME, s->line, nullptr);
                    break;
                case VESK_TOKEN_IF:
                    // The first branch is the if token itself. A branch without a condition passes
                    // null, which Expression ignores.
                    for (const vesk_token_t *b = s; b; b = b->next_branch) {
                        Expression(b->condition);
                        Statements(b->body);
                    }
                    break;
                case VESK_TOKEN_SET:
                    if (!s->text2) Record(VESK_ERR_EXP_VAR_NAME, s->line, nullptr);
                    else if (!IsVariable(s->text2)) Record(VESK_ERR_UNDECLARED_IDENTIFIER, s->line, s->text2);
                    Expression(s->index);
                    Expression(s->value);
                    break;
                case VESK_TOKEN_LOOP: Statements(s->body); break;
                case VESK_TOKEN_EXITWHEN: Expression(s->condition); break;
                case VESK_TOKEN_RETURN: Expression(s->body); break;
                // Other statements, such as a bare call, are checked as expressions.
                default: Expression(s); break;
            }
        }
    }

    Symbol *table_;
    uint32_t mask_;
    vesk_check_error_t *records_;
    int capacity_;
    // May exceed capacity_; it counts errors found, not records written.
    int total_ = 0;
    int script_ = 0;
    const vesk_token_t *function_ = nullptr;
    const char **locals_ = nullptr;
    uint32_t locals_mask_ = 0;
};

void ParseScript(const vesk_script_t &script, ScriptStatus &status) {
    // Starts out as a failure, so returning early without memory still leaves an error for
    // vesk_check to record.
    status = ScriptStatus{nullptr, VESK_ERR_SYNTAX, 0};
    // Cleaning edits the text, so the caller's script is copied. The length is widened before 1 is
    // added, so the largest 32-bit length does not wrap to 0 where size_t is wider.
    char *copy = static_cast<char *>(std::malloc(size_t(script.length) + 1));
    if (!copy) {
        std::fprintf(stderr, "vesk_check: out of memory for a %u-byte script\n", script.length);
        return;
    }
    if (script.length && script.text) std::memcpy(copy, script.text, script.length);
    // A null text becomes an empty script, whatever its length says.
    copy[script.text ? script.length : 0] = '\0';
    vesk_cleansource(copy);
    vesk_lexer_t lexer{copy, copy, vesk::kParserDelimiters, 0, 0};
    status.tokens = VESK_ParseTokens(&lexer);
    if (lexer.error) {
        // The parser reports through one shared variable, so code and line are saved here before
        // the next script is parsed.
        status.code = vesk_parse_error.code;
        status.line = vesk_parse_error.line;
    } else {
        status.code = VESK_ERR_NONE;
    }
    // The tokens live on after this, so they must not point into the copy.
    std::free(copy);
}

}  // namespace

extern "C" {

const char *vesk_checkname(int code) {
    if (code < 0 || code >= int(check_names.size())) return nullptr;
    return check_names[size_t(code)];
}

// Parses all scripts first, because the table is sized once from the number of declarations, then
// checks them in order, so later scripts see names from earlier ones. Returns the number of errors
// found, which may exceed capacity; records may be null to only count.
int vesk_check(const vesk_script_t *scripts, int count, vesk_check_error_t *records, int capacity) {
    if (count < 0 || (count > 0 && !scripts)) count = 0;
    // One extra entry keeps the request above zero, so a null result means out of memory even for
    // a count of 0.
    auto *status = static_cast<ScriptStatus *>(std::calloc(size_t(count) + 1, sizeof(ScriptStatus)));
    uint32_t declarations = uint32_t(check_base_types.size());
    for (int i = 0; status && i < count; i++) {
        ParseScript(scripts[i], status[i]);
        declarations += uint32_t(CountList(status[i].tokens));
    }
    // More than twice as many slots as declarations, in a power of two: the 7 base types alone
    // need 78 and get 128.
    uint32_t size = 2;
    while (size < 2ull * declarations + 64) size <<= 1;
    Symbol *table = status ? static_cast<Symbol *>(std::calloc(size, sizeof(Symbol))) : nullptr;

    // Constructed even without a table, since Record and total() never touch it and the failure
    // can still be counted.
    Checker checker(table, size, records, capacity);
    if (!table) {
        std::fprintf(stderr, "vesk_check: out of memory for %u declarations\n", declarations);
        checker.Record(VESK_ERR_UNKNOWN, 0, nullptr);
    } else {
        for (const char *base : check_base_types) checker.Declare(base, kType, 0, 0);
        for (int i = 0; i < count; i++) {
            checker.set_script(i);
            if (status[i].code != VESK_ERR_NONE) {
                checker.Record(status[i].code, uint32_t(status[i].line), nullptr);
                // A script that failed to parse declares nothing, so later scripts that use its
                // names get errors of their own.
                continue;
            }
            for (const vesk_token_t *t = status[i].tokens; t; t = t->next) checker.Declaration(t);
        }
    }
    // Freed only after the checks, because the table's names point into these tokens.
    for (int i = 0; status && i < count; i++) VESK_FreeTokens(status[i].tokens);
    std::free(status);
    std::free(table);
    return checker.total();
}

}  // extern "C"
