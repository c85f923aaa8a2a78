// vesk_api_load.cpp -- loading source texts: cleaning, parsing with a syntax mode, the merge of
// mode 1, and the protected run of the new program's declarations.
#include <cstring>

#include "vesk_api.h"
#include "vesk_error.h"
#include "vesk_memory.h"
#include "vesk_state.h"
#include "vesk_type.h"

namespace {

// Also an index into vesk_syntax; only the token list of this mode goes through DropDeclared.
constexpr int kMergeMode = 1;
// Bounds the mode before it indexes vesk_syntax, so that table needs at least this many entries.
constexpr int kSyntaxModes = 2;

// In merge mode a declaration whose name the state already knows is left out.
bool AlreadyDeclared(vesk_state_t *state, const vesk_token_t *token) {
    // Typedefs and functions carry their name in text; a global carries it in text2.
    switch (token->kind) {
        case VESK_TOKEN_TYPEDEF: return find_type(state, token->text) != nullptr;
        case VESK_TOKEN_GLOBAL: return find_global(state, token->text2) != nullptr;
        case VESK_TOKEN_FUNCTION: return find_function(state, token->text) != nullptr;
        default: return false;
    }
}

// Link addresses the pointer that leads to the current token, so dropping the head needs no
// special case. Names are compared with the state only, so two new declarations of one name in the
// same list both stay.
vesk_token_t *DropDeclared(vesk_state_t *state, vesk_token_t *list) {
    vesk_token_t **link = &list;
    while (vesk_token_t *token = *link) {
        if (AlreadyDeclared(state, token)) {
            *link = token->next;
            // Detached before freeing, so that the tokens behind it cannot be freed along with it.
            token->next = nullptr;
            VESK_FreeTokens(token);
        } else {
            link = &token->next;
        }
    }
    return list;
}

}  // namespace

using namespace vesk;

extern "C" {

// The text is cleaned in place, so the caller must pass a writable, terminated buffer. Errors are
// stored on the root, where the final result is read.
int vesk_dobuffer_ex(vesk_state_t *state, char *text, int mode) {
    vesk_state_t *root = Root(state);
    if (!text) {
        vesk_setruntimeerror(state, "null buffer");
        return 0;
    }
    if (mode < 0 || mode >= kSyntaxModes) {
        root->error = 1;
        std::strcpy(root->message, "unknown syntax mode");
        return 0;
    }
    vesk_cleansource(text);
    vesk_lexer_t lexer{};
    lexer.cursor = text;
    lexer.start = text;
    lexer.delimiters = vesk_syntax[mode].delimiters;
    vesk_token_t *tokens = vesk_syntax[mode].parse(&lexer);
    if (lexer.error) {
        root->error = 1;
        std::strcpy(root->message, "parse error");
        return 0;
    }
    if (mode == kMergeMode) tokens = DropDeclared(root, tokens);
    if (tokens) {
        auto *program = static_cast<vesk_program_t *>(Alloc(sizeof(vesk_program_t)));
        if (!program) {
            VESK_FreeTokens(tokens);
            return 0;
        }
        // The program is linked into the root before it runs, so its tokens are already reachable
        // from there while the declarations are evaluated.
        program->tokens = tokens;
        program->next = root->programs;
        root->programs = program;
        vesk_evalprogram(state, tokens);
    }
    // If merging dropped every token, no program is recorded and the error flag alone decides the
    // result.
    return root->error ? 0 : 1;
}

int vesk_dobuffer(vesk_state_t *state, char *text) { return vesk_dobuffer_ex(state, text, 0); }

int vesk_dofile_ex(vesk_state_t *state, const char *name, int mode) {
    if (!vesk_host.host_readfile) return 0;
    uint32_t size = 0;
    auto *data = static_cast<char *>(vesk_host.host_readfile(name, &size));
    if (!data) return 0;
    // Parsing edits its text, so it gets a copy. The host's buffer goes to Free, so host_readfile
    // must return memory that Free accepts.
    char *copy = DupBytes(data, size);
    Free(data);
    if (!copy) return 0;
    int ok = vesk_dobuffer_ex(state, copy, mode);
    Free(copy);
    return ok;
}

int vesk_dofile(vesk_state_t *state, const char *name) { return vesk_dofile_ex(state, name, 0); }

}  // extern "C"
