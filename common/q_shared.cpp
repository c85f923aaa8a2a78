// Ownership of the texts of engine-made player states: copies copy the texts, destruction frees them.
// The game module's own record is never destroyed by the engine, so its texts stay the module's.
#include "common/q_shared.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

char *CopyText(const char *text) {
    if (!text)
        return nullptr;
    const size_t len = strlen(text) + 1;
    char *copy = static_cast<char *>(malloc(len));
    if (copy)
        memcpy(copy, text, len);
    return copy;
}

}  // namespace

void player_state_t::SetText(char *&slot, const char *text) {
    if (slot == text)
        return;
    char *copy = CopyText(text);
    free(slot);
    slot = copy;
}

player_state_t::player_state_t(const player_state_t &other) {
    // Every member but the texts is plain data; the texts are taken again as copies.
    memcpy(static_cast<void *>(this), &other, sizeof(*this));
    name = CopyText(other.name);
    for (int i = 0; i < MAX_PLAYER_TEXTS; i++)
        texts[i] = CopyText(other.texts[i]);
}

player_state_t::player_state_t(player_state_t &&other) noexcept {
    memcpy(static_cast<void *>(this), &other, sizeof(*this));
    other.name = nullptr;
    for (char *&t : other.texts)
        t = nullptr;
}

player_state_t &player_state_t::operator=(const player_state_t &other) {
    if (this != &other) {
        player_state_t copy(other);
        *this = std::move(copy);
    }
    return *this;
}

player_state_t &player_state_t::operator=(player_state_t &&other) noexcept {
    if (this != &other) {
        free(name);
        for (char *t : texts)
            free(t);
        memcpy(static_cast<void *>(this), &other, sizeof(*this));
        other.name = nullptr;
        for (char *&t : other.texts)
            t = nullptr;
    }
    return *this;
}

player_state_t::~player_state_t() {
    free(name);
    for (char *t : texts)
        free(t);
}

void player_state_t::Clear() { *this = player_state_t(); }
