// vesk_snapshot.h -- the snapshot stream: little-endian primitives over the host's io, the token
// numbering shared by writer and reader, the handle kinds and the stream's limits.
//
// Format (version 14, magic "VKVM"): header {magic, version, program identity, global count,
// coroutine count}; the non-constant globals (name, value); the handle id table (0 or 256
// values); the coroutine count again; each live coroutine (thread function, context words and
// handles, remaining sleep, frames innermost first with their locals). Code is not saved: tokens
// are named by their number in one pre-order walk of the loaded programs, and the program
// identity (FNV-1a over the same walk) makes sure the same programs are loaded on reading.
//
// A snapshot comes from a save file, so the reader trusts nothing: every count, length and depth
// is checked before use, strings must end with their NUL, and everything read is built aside
// and committed only when the whole stream has been accepted. The writer checks the same limits,
// so a stream it writes is one its reader accepts.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vesk.h"

namespace vesk::snapshot {

constexpr char kMagic[4] = {'V', 'K', 'V', 'M'};
constexpr uint32_t kMaxCount = 0x100000;       // globals, coroutines, frames, locals, elements
constexpr uint32_t kMaxBlobSize = 0x100000;
constexpr uint32_t kMaxString = 0x100000;      // bytes including the NUL
constexpr int kMaxDepth = 32;                  // nesting of element and lane values
constexpr uint32_t kHandleTableCount = VESK_HANDLE_ID_BUCKETS;
constexpr uint32_t kNoToken = 0xFFFFFFFF;
constexpr int kContextHandles = 10;

enum HandleKind : uint32_t {
    kHandleNull = 0,
    kHandleValue = 1,  // the datum is a 32-bit number
    kHandleHost = 2,   // an id from the host's codec
    kHandleBlob = 3,   // an owned blob saved by value
    kHandleCode = 4,   // a boolean-expression handle holding a script function
};

bool IsValueHandle(const char *type_name);
bool IsBlobHandle(const char *type_name);
bool IsCodeHandle(const char *type_name);

// The context words saved as handles, in stream order, with the type names they are saved under.
struct ContextHandle {
    size_t offset;
    const char *type_name;
};
extern const ContextHandle kContextHandleSlots[kContextHandles];

class Writer {
public:
    explicit Writer(vesk_snapshot_io_t *io) : io_(io) {}
    bool Bytes(const void *data, size_t length);
    bool U32(uint32_t value);
    bool U8(uint8_t value) { return Bytes(&value, 1); }
    // A NULL string is the length 0 alone.
    bool String(const char *text);

private:
    vesk_snapshot_io_t *io_;
};

class Reader {
public:
    explicit Reader(vesk_snapshot_io_t *io) : io_(io) {}
    bool Bytes(void *data, size_t length);
    bool U32(uint32_t &value);
    bool U8(uint8_t &value) { return Bytes(&value, 1); }
    // A host-allocated string (NULL for length 0); false when cut short, too long or not ending
    // with its NUL.
    bool String(char *&text);

private:
    vesk_snapshot_io_t *io_;
};

// Blob id -> what the stream met first under that id, so that sharing is found in constant time
// however many blobs a stream holds. Ids are never 0 (0 marks a free slot).
class BlobIndex {
public:
    ~BlobIndex();
    void *Find(uint32_t id) const;
    bool Add(uint32_t id, void *item);  // false when memory runs out

private:
    struct Slot {
        uint32_t id;
        void *item;
    };
    Slot *slots_ = nullptr;
    uint32_t capacity_ = 0;  // a power of two, at least twice count_
    uint32_t count_ = 0;
};

// Every token of the root's programs, numbered in walk order, looked up both ways.
class TokenTable {
public:
    ~TokenTable();
    bool Build(vesk_state_t *root);
    uint32_t Count() const { return count_; }
    vesk_token_t *At(uint32_t id) const { return id < count_ ? tokens_[id] : nullptr; }
    // The number of a token; kNoToken for a token of no loaded program (or NULL).
    uint32_t IdOf(const vesk_token_t *token) const;

private:
    vesk_token_t **tokens_ = nullptr;  // walk order
    vesk_token_t **sorted_ = nullptr;  // by address, with ids_ alongside
    uint32_t *ids_ = nullptr;
    uint32_t count_ = 0;
};

}  // namespace vesk::snapshot
