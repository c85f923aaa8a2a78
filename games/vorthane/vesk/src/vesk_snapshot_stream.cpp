// vesk_snapshot_stream.cpp -- snapshot primitives, handle kinds, the token walk and the program
// identity. The walk is iterative: statement lists can be far longer than the C stack is deep.
#include <algorithm>
#include <functional>
#include <cstring>
#include <iterator>

#include "vesk_handle_kinds.h"
#include "vesk_memory.h"
#include "vesk_snapshot.h"

namespace vesk::snapshot {

namespace {

// Holds the lowest layer of snapshot saving: fixed byte-order reads and writes over the host's
// callback, lookups that sort handle types by how they are saved, a blob id index and a numbering
// of program tokens. Walk sets one visiting order, and both TokenTable and the program identity
// rest on it, so a change to that order changes token ids and the hash together. TokenTable::Build
// must succeed before IdOf can find a token. Reader and Writer mirror each other and must change
// in step.
constexpr const char *kBlobHandles[] = {
    "sound", "camerasetup", "rect", "location", "force", "gamecache", "region", "fogmodifier", "version", "itemtype",
    "attacktype", "damagetype", "weapontype", "soundtype", "pathingtype", "mousebuttontype", "aidifficulty",
    "playerscore", "itempool"};
constexpr const char *kCodeHandles[] = {"boolexpr", "conditionfunc", "filterfunc"};

constexpr uint32_t kFnvStart = 0x811C9DC5u;
constexpr uint32_t kFnvPrime = 16777619u;

// Taking the array by reference lets N be deduced, so a new table entry needs no count. A null
// name matches nothing.
template <size_t N>
bool Named(const char *const (&names)[N], const char *name) {
    if (!name) return false;
    for (const char *listed : names)
        if (std::strcmp(listed, name) == 0) return true;
    return false;
}

// Host-allocated growable array of trivially copyable items.
template <class T>
struct Grow {
    // There is no destructor: whoever owns a Grow must call Reset or take over items, as
    // TokenTable::Build does.
    T *items = nullptr;
    uint32_t count = 0, capacity = 0;
    bool Push(T item) { return GrowPush(items, count, capacity, item, 256); }
    void Reset() {
        Free(items);
        items = nullptr;
        count = capacity = 0;
    }
};

// Visits every token of the root's programs in walk order: a token before its links (value,
// body, args, condition, next branch, index), those before the token's next.
template <class Visit>
bool Walk(vesk_state_t *root, Visit &&visit) {
    // A last-in, first-out stack that replaces recursion. No visited set is kept, so the links
    // must form a tree.
    Grow<vesk_token_t *> pending;
    bool ok = true;
    for (vesk_program_t *program = root->programs; program && ok; program = program->next) {
        if (program->tokens && !pending.Push(program->tokens)) ok = false;
        while (ok && pending.count) {
            vesk_token_t *token = pending.items[--pending.count];
            // The visit comes before the links are pushed, and a false result ends the whole walk,
            // not just this branch.
            if (!visit(token)) {
                ok = false;
                break;
            }
            // Listed in reverse because the stack pops the last push first. With value V and next
            // N, N is pushed before V, so V and its whole subtree are visited before N.
            vesk_token_t *links[] = {token->next, token->index, token->next_branch, token->condition,
                                     token->args,  token->body,  token->value};
            for (vesk_token_t *link : links)
                if (link && !pending.Push(link)) ok = false;
        }
    }
    pending.Reset();
    return ok;
}

// FNV-1a: the xor comes before the multiply, and swapping them would give every program a
// different identity.
void Mix(uint32_t &hash, const void *bytes, size_t length) {
    for (const unsigned char *p = static_cast<const unsigned char *>(bytes); length--; p++) {
        hash ^= *p;
        hash *= kFnvPrime;
    }
}

void MixWord(uint32_t &hash, uint32_t word) {
    const unsigned char bytes[4] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
    Mix(hash, bytes, 4);
}

// The length goes in first so that neighbouring texts cannot run together: "ab","c" and "a","bc"
// hash differently. Null and empty text hash alike.
void MixText(uint32_t &hash, const char *text) {
    const size_t length = text ? std::strlen(text) : 0;
    MixWord(hash, uint32_t(length));
    if (length) Mix(hash, text, length);
}

}  // namespace

bool IsValueHandle(const char *type_name) { return IsValueHandleName(type_name); }
bool IsBlobHandle(const char *type_name) { return Named(kBlobHandles, type_name); }
bool IsCodeHandle(const char *type_name) { return Named(kCodeHandles, type_name); }

// Entry order is the order in which the writer emits context handles, so reordering entries
// changes the stream layout. The name is what the host codec receives as the type.
const ContextHandle kContextHandleSlots[kContextHandles] = {
    {offsetof(vesk_context_t, trigger), "trigger"},      {offsetof(vesk_context_t, unit), "unit"},
    {offsetof(vesk_context_t, enum_unit), "unit"},       {offsetof(vesk_context_t, object), "unit"},
    {offsetof(vesk_context_t, object2), "unit"},         {offsetof(vesk_context_t, filter_unit), "unit"},
    {offsetof(vesk_context_t, player), "player"},        {offsetof(vesk_context_t, current_player), "player"},
    {offsetof(vesk_context_t, timer), "timer"},          {offsetof(vesk_context_t, region), "region"},
};

// A zero length succeeds without calling the host. The const_cast is there because one callback
// signature serves both reading and writing.
bool Writer::Bytes(const void *data, size_t length) {
    return length == 0 || io_->io(io_->user, const_cast<void *>(data), length) != 0;
}

bool Writer::U32(uint32_t value) {
    const unsigned char bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return Bytes(bytes, 4);
}

// The stored length counts the terminator, which keeps null and empty apart: null is 0, "" is 1
// and "abc" is 4. Text over the limit fails before any byte is written.
bool Writer::String(const char *text) {
    if (!text) return U32(0);
    const size_t length = std::strlen(text) + 1;
    if (length > kMaxString) return false;
    return U32(uint32_t(length)) && Bytes(text, length);
}

bool Reader::Bytes(void *data, size_t length) { return length == 0 || io_->io(io_->user, data, length) != 0; }

bool Reader::U32(uint32_t &value) {
    unsigned char bytes[4];
    if (!Bytes(bytes, 4)) return false;
    // Each byte is widened before the shift; shifting a promoted int left by 24 could reach its
    // sign bit.
    value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return true;
}

// On success the caller owns the buffer, which comes from Alloc. A null text with a true result is
// a stored null, not an error.
bool Reader::String(char *&text) {
    text = nullptr;
    uint32_t length;
    if (!U32(length)) return false;
    if (length == 0) return true;
    // Checked before Alloc, so a damaged length cannot ask for a huge buffer.
    if (length > kMaxString) return false;
    auto *buffer = static_cast<char *>(Alloc(length));
    if (!buffer) return false;
    // The first NUL must be the last byte, so strlen of the result always agrees with the stored
    // length.
    if (!Bytes(buffer, length) || buffer[length - 1] != '\0' || std::memchr(buffer, '\0', length) != buffer + length - 1) {
        Free(buffer);
        return false;
    }
    text = buffer;
    return true;
}

namespace {

// Capacity must be a power of two for the mask to act as a modulo. With 64 slots, id 1 lands in
// slot 49 and so does id 65, which then probes on to 50.
uint32_t BlobSlot(uint32_t id, uint32_t capacity) { return (id * 2654435761u) & (capacity - 1); }

}  // namespace

BlobIndex::~BlobIndex() { Free(slots_); }

void *BlobIndex::Find(uint32_t id) const {
    // Before the first Add there is no slot array, and this test keeps the probe from touching it.
    if (!count_) return nullptr;
    for (uint32_t at = BlobSlot(id, capacity_);; at = (at + 1) & (capacity_ - 1)) {
        if (slots_[at].id == id) return slots_[at].item;
        if (slots_[at].id == 0) return nullptr;
    }
}

bool BlobIndex::Add(uint32_t id, void *item) {
    // Keeps the table at most half full, so every probe meets a free slot and ends. With 64 slots
    // the 33rd entry doubles it, as 66 is over 64.
    if (2 * (count_ + 1) > capacity_) {
        const uint32_t next = capacity_ ? capacity_ * 2 : 64;
        // Id 0 marks a free slot, so the probing below relies on Alloc returning zeroed memory.
        auto *bigger = static_cast<Slot *>(Alloc(sizeof(Slot) * next));
        if (!bigger) return false;
        for (uint32_t i = 0; i < capacity_; i++) {
            if (slots_[i].id == 0) continue;
            uint32_t at = BlobSlot(slots_[i].id, next);
            while (bigger[at].id != 0) at = (at + 1) & (next - 1);
            bigger[at] = slots_[i];
        }
        Free(slots_);
        slots_ = bigger;
        capacity_ = next;
    }
    // Duplicates are not checked for, so callers look an id up with Find first. The id must not be
    // 0.
    uint32_t at = BlobSlot(id, capacity_);
    while (slots_[at].id != 0) at = (at + 1) & (capacity_ - 1);
    slots_[at] = {id, item};
    count_++;
    return true;
}

TokenTable::~TokenTable() {
    Free(tokens_);
    Free(sorted_);
    Free(ids_);
}

bool TokenTable::Build(vesk_state_t *root) {
    Grow<vesk_token_t *> order;
    if (!Walk(root, [&](vesk_token_t *token) { return order.Push(token); })) {
        order.Reset();
        return false;
    }
    // The array passes from order to the table here, and the destructor frees it from now on.
    count_ = order.count;
    tokens_ = order.items;
    if (count_ == 0) return true;
    sorted_ = static_cast<vesk_token_t **>(Alloc(sizeof(vesk_token_t *) * count_));
    ids_ = static_cast<uint32_t *>(Alloc(sizeof(uint32_t) * count_));
    if (!sorted_ || !ids_) return false;
    for (uint32_t i = 0; i < count_; i++) ids_[i] = i;
    // Sorts walk positions by token address. Tokens at 0x30, 0x10, 0x20 give ids_ 1, 2, 0 and
    // sorted_ 0x10, 0x20, 0x30. std::less gives a total order where a plain < on unrelated
    // pointers need not.
    std::sort(ids_, ids_ + count_, [this](uint32_t a, uint32_t b) { return std::less<>()(tokens_[a], tokens_[b]); });
    for (uint32_t i = 0; i < count_; i++) sorted_[i] = tokens_[ids_[i]];
    return true;
}

uint32_t TokenTable::IdOf(const vesk_token_t *token) const {
    if (!token || !sorted_) return kNoToken;
    vesk_token_t *const *first = sorted_;
    vesk_token_t *const *end = sorted_ + count_;
    vesk_token_t *const *at = std::lower_bound(first, end, token, std::less<>());
    // lower_bound returns an insertion point, so equality must still be tested. In the example
    // above, 0x20 sits at position 1 and yields id 2.
    return at != end && *at == token ? ids_[at - first] : kNoToken;
}

}  // namespace vesk::snapshot

extern "C" uint32_t vesk_programidentity(vesk_state_t *state) {
    uint32_t hash = vesk::snapshot::kFnvStart;
    if (!state) return hash;
    // A coroutine state is replaced by its root, so both give the same identity. Only kind, flags
    // and the two texts are hashed, in walk order.
    vesk::snapshot::Walk(state->root ? state->root : state, [&hash](vesk_token_t *token) {
        vesk::snapshot::MixWord(hash, uint32_t(token->kind));
        vesk::snapshot::MixWord(hash, uint32_t(token->flags));
        vesk::snapshot::MixText(hash, token->text);
        vesk::snapshot::MixText(hash, token->text2);
        return true;
    });
    return hash;
}
