// vesk_token.cpp -- allocation and freeing of declaration-tree tokens.
// Token nodes come from the host's allocator, their texts from the standard library.
#include <cstdlib>

#include "vesk.h"
#include "vesk_eval_loop.h"
#include "vesk_memory.h"
#include "vesk_parser.h"

extern "C" {

vesk_token_t *alloc_token(int kind) {
    auto *token = static_cast<vesk_token_t *>(vesk::Alloc(sizeof(vesk_token_t)));
    if (!token) return nullptr;
    token->kind = kind;
    token->line = vesk::ParseLine();
    return token;
}

// Lists (declarations, statements, arguments) are walked in a loop so that a long list cannot
// exhaust the stack; the parser bounds the depth of everything else.
void VESK_FreeTokens(vesk_token_t *tokens) {
    while (tokens) {
        vesk_token_t *next = tokens->next;
        VESK_FreeTokens(tokens->value);
        VESK_FreeTokens(tokens->body);
        VESK_FreeTokens(tokens->args);
        VESK_FreeTokens(tokens->condition);
        VESK_FreeTokens(tokens->index);
        for (vesk_token_t *branch = tokens->next_branch; branch;) {  // elseif chains can be long
            vesk_token_t *following = branch->next_branch;
            branch->next_branch = nullptr;
            VESK_FreeTokens(branch);
            branch = following;
        }
        vesk::FreeTokenCache(tokens);
        std::free(tokens->text);
        std::free(tokens->text2);
        vesk::Free(tokens);
        tokens = next;
    }
}

}  // extern "C"
