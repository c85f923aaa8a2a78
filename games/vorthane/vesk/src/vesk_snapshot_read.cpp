// vesk_snapshot_read.cpp -- restoring globals, the handle id table and coroutines from a stream.
// Everything is read into scratch records first (values, a table, coroutines not yet linked);
// only when the whole stream has passed every check is it committed in one step. Every object a
// failed read made is reachable from the scratch and freed with it. The one change a refused
// stream may leave is a raised owned handle counter.
#include <algorithm>
#include <functional>
#include <cstdio>
#include <cstring>

#include "vesk_api.h"
#include "vesk_memory.h"
#include "vesk_snapshot.h"
#include "vesk_state.h"
#include "vesk_thread.h"
#include "vesk_type.h"
#include "vesk_value.h"

namespace {

using namespace vesk;
using namespace vesk::snapshot;

// One owned blob met in this read; the list lives in the io record's scratch pointer.
struct BlobNode {
    BlobNode *next;
    uint32_t id;
    uint32_t size;
    const vesk_type_t *type;
    vesk_handle_t *record;
    void *data;
};

// A non-constant global of the root; sorted by name, repeated names keep their list order.
struct GlobalSlot {
    vesk_variable_t *variable;
    uint32_t position;
    uint32_t used;  // group head only: how many of this name the stream has named so far
};

// What a function's frames may refer to: the name pointers of its parameters and local
// declarations, and the statements of its body (every statement list reached through next, body
// and next branch). A frame's pc and block must be such statements, so a restored thread can only
// resume where one of its own could have stopped.
struct FunctionShape {
    const vesk_function_t *function = nullptr;
    const char **names = nullptr;
    uint32_t name_count = 0;
    vesk_token_t **statements = nullptr;  // sorted by address
    uint32_t statement_count = 0;
    ~FunctionShape() { Reset(); }
    void Reset() {
        Free(names);
        Free(statements);
        function = nullptr;
        names = nullptr;
        statements = nullptr;
        name_count = statement_count = 0;
    }
    bool Build(const vesk_function_t *of);
    const char *Name(const char *name) const {
        for (uint32_t i = 0; i < name_count; i++)
            if (std::strcmp(names[i], name) == 0) return names[i];
        return nullptr;
    }
    bool HasStatement(const vesk_token_t *token) const {
        return !token || std::binary_search(statements, statements + statement_count, token, std::less<>());
    }
};

template <class T>
bool Append(T *&items, uint32_t &count, uint32_t &capacity, T item) {
    return GrowPush(items, count, capacity, item, 32);
}

bool FunctionShape::Build(const vesk_function_t *of) {
    Reset();
    uint32_t name_capacity = 0, statement_capacity = 0, pending_count = 0, pending_capacity = 0;
    vesk_token_t **pending = nullptr;
    bool ok = true;
    for (const vesk_param_t *param = of->params; param && ok; param = param->next)
        if (param->name) ok = Append(names, name_count, name_capacity, param->name);
    if (of->body && ok) ok = Append(pending, pending_count, pending_capacity, of->body);
    while (ok && pending_count) {
        vesk_token_t *token = pending[--pending_count];
        ok = Append(statements, statement_count, statement_capacity, token);
        if (ok && token->kind == VESK_TOKEN_VARDECL && token->text2)
            ok = Append(names, name_count, name_capacity, static_cast<const char *>(token->text2));
        for (vesk_token_t *link : {token->next, token->body, token->next_branch})
            if (ok && link) ok = Append(pending, pending_count, pending_capacity, link);
    }
    Free(pending);
    if (!ok) {
        Reset();
        return false;
    }
    std::sort(statements, statements + statement_count, std::less<>());
    function = of;
    return true;
}

class SnapshotReader {
public:
    SnapshotReader(vesk_state_t *root, vesk_snapshot_io_t *io) : root_(root), io_(io), in_(io) {}
    ~SnapshotReader();
    bool Run();
    void Commit();

private:
    bool Value(vesk_value_t &out, int depth, bool lanes_allowed);
    bool Datum(vesk_value_t &out);
    bool Handle(vesk_value_t &out);
    bool Name(char *&text);  // a present string
    vesk_function_t *FunctionNamed();
    bool Globals(uint32_t count);
    bool Table();
    bool Coroutine();
    bool Frame(vesk_frame_t **tail);
    const FunctionShape *Shape(const vesk_function_t *function);
    bool CheckFrames(const vesk_coroutine_t *coroutine);

    vesk_state_t *root_;
    vesk_snapshot_io_t *io_;
    Reader in_;
    TokenTable tokens_;
    GlobalSlot *slots_ = nullptr;
    uint32_t slot_count_ = 0;
    vesk_variable_t **targets_ = nullptr;
    vesk_value_t *values_ = nullptr;
    uint32_t value_count_ = 0;
    vesk_value_t *table_ = nullptr;
    vesk_coroutine_t *head_ = nullptr, *tail_ = nullptr;
    uint32_t coroutine_count_ = 0;
    uint32_t now_ = 0;
    FunctionShape shape_;
    BlobIndex blob_index_;  // over the list in io_->scratch
};

SnapshotReader::~SnapshotReader() {
    for (uint32_t i = 0; i < value_count_; i++) vesk_setnull(&values_[i]);
    Free(values_);
    Free(targets_);
    Free(slots_);
    if (table_) {
        for (uint32_t i = 0; i < kHandleTableCount; i++) vesk_setnull(&table_[i]);
        Free(table_);
    }
    while (vesk_coroutine_t *coroutine = head_) {
        head_ = coroutine->next;
        vesk_free_coroutine(coroutine);
    }
    for (auto *node = static_cast<BlobNode *>(io_->scratch); node;) {
        BlobNode *next = node->next;
        Free(node);
        node = next;
    }
    io_->scratch = nullptr;
}

bool SnapshotReader::Name(char *&text) { return in_.String(text) && text != nullptr; }

vesk_function_t *SnapshotReader::FunctionNamed() {
    char *name;
    if (!Name(name)) return nullptr;
    vesk_function_t *function = find_function(root_, name);
    Free(name);
    return function;
}

bool SnapshotReader::Handle(vesk_value_t &out) {
    const vesk_type_t *type = out.type;
    const char *type_name = type->name;
    uint32_t kind;
    if (!in_.U32(kind) || kind > kHandleCode) return false;
    switch (kind) {
        case kHandleNull: return true;
        case kHandleValue: {
            if (!IsValueHandle(type_name)) return false;
            out.handle = NewHandle(out.type, false);
            out.data = Alloc(4);
            if (!out.handle || !out.data) return false;
            out.handle->blob_size = 4;
            return in_.Bytes(out.data, 4);
        }
        case kHandleHost: {
            uint32_t id;
            if (!in_.U32(id)) return false;
            void *object = vesk_host.host_decodehandle ? vesk_host.host_decodehandle(type_name, id) : nullptr;
            if (!object) {
                std::fprintf(stderr, "VESK snapshot: cannot resolve %s handle %u\n", type_name, id);
                return false;
            }
            out.handle = NewHandle(out.type, true);
            if (!out.handle) return false;
            out.data = object;
            return true;
        }
        case kHandleBlob: {
            uint32_t id, size;
            if (!IsBlobHandle(type_name) || !in_.U32(id) || !in_.U32(size)) return false;
            if (id == 0 || size == 0 || size > kMaxBlobSize) return false;
            if (auto *node = static_cast<BlobNode *>(blob_index_.Find(id))) {
                if (node->size != size || std::strcmp(node->type->name, type_name) != 0) return false;
                if (!in_.Bytes(node->data, size)) return false;
                node->record->holders++;
                out.handle = node->record;
                out.data = node->data;
                return true;
            }
            auto *node = static_cast<BlobNode *>(Alloc(sizeof(BlobNode)));
            if (!node) return false;
            node->next = static_cast<BlobNode *>(io_->scratch);
            io_->scratch = node;
            if (!blob_index_.Add(id, node)) return false;
            out.handle = NewHandle(out.type, false);
            out.data = Alloc(size);
            if (!out.handle || !out.data) return false;
            out.handle->blob_size = size;
            out.handle->blob_id = id;
            *node = {node->next, id, size, type, out.handle, out.data};
            if (root_->owned_handle_counter < id) root_->owned_handle_counter = id;
            return in_.Bytes(out.data, size);
        }
        default: {  // kHandleCode
            if (!IsCodeHandle(type_name)) return false;
            vesk_function_t *function = FunctionNamed();
            if (!function) return false;
            out.handle = NewHandle(out.type, true);
            if (!out.handle) return false;
            out.data = function;
            return true;
        }
    }
}

bool SnapshotReader::Datum(vesk_value_t &out) {
    switch (RootKind(out.type)) {
        case VESK_TINTEGER:
        case VESK_TREAL:
            out.data = Alloc(4);
            return out.data && in_.Bytes(out.data, 4);
        case VESK_TSTRING: {
            char *text;
            if (!Name(text)) return false;
            out.data = text;
            return true;
        }
        case VESK_TBOOLEAN:
            out.data = Alloc(1);
            return out.data && in_.Bytes(out.data, 1);
        case VESK_TCODE: {
            vesk_function_t *function = FunctionNamed();
            out.data = function;
            return function != nullptr;
        }
        case VESK_THANDLE: return Handle(out);
        default:
            std::fprintf(stderr, "VESK snapshot: unsupported value type %s\n", out.type->name ? out.type->name : "?");
            return false;
    }
}

bool SnapshotReader::Value(vesk_value_t &out, int depth, bool lanes_allowed) {
    if (depth > kMaxDepth) return false;
    char *type_name;
    if (!Name(type_name)) return false;
    out.type = find_type(root_, type_name);
    Free(type_name);
    uint32_t flag, count;
    if (!out.type || !in_.U32(flag) || !in_.U32(count) || flag > 2 || count > kMaxCount) return false;
    if (flag == 2) {
        if (count != 0 || !lanes_allowed) return false;
        out.lanes = static_cast<vesk_value_t *>(Alloc(sizeof(vesk_value_t) * VESK_LANES));
        if (!out.lanes) return false;
        for (int i = 0; i < VESK_LANES; i++)
            if (!Value(out.lanes[i], depth + 1, false)) return false;
        return true;
    }
    if (count > 0) {
        if (flag != 1) return false;
        vesk_element_t **tail = &out.elements;
        for (uint32_t i = 0; i < count; i++) {
            uint32_t index;
            if (!in_.U32(index)) return false;
            auto *element = static_cast<vesk_element_t *>(Alloc(sizeof(vesk_element_t)));
            if (!element) return false;
            element->index = int32_t(index);
            *tail = element;  // list order is kept
            tail = &element->next;
            if (!Value(element->value, depth + 1, true)) return false;
        }
        return true;
    }
    return flag == 0 || Datum(out);
}

bool SnapshotReader::Globals(uint32_t count) {
    for (vesk_variable_t *v = root_->globals; v; v = v->next)
        if (!v->value.constant) slot_count_++;
    if (count != slot_count_) return false;
    if (count == 0) return true;
    slots_ = static_cast<GlobalSlot *>(Alloc(sizeof(GlobalSlot) * count));
    targets_ = static_cast<vesk_variable_t **>(Alloc(sizeof(vesk_variable_t *) * count));
    values_ = static_cast<vesk_value_t *>(Alloc(sizeof(vesk_value_t) * count));
    if (!slots_ || !targets_ || !values_) return false;
    uint32_t n = 0;
    for (vesk_variable_t *v = root_->globals; v; v = v->next)
        if (!v->value.constant) {
            slots_[n] = {v, n, 0};
            n++;
        }
    auto name_less = [](const char *a, const char *b) { return std::strcmp(a ? a : "", b ? b : "") < 0; };
    std::sort(slots_, slots_ + count, [&](const GlobalSlot &a, const GlobalSlot &b) {
        int order = std::strcmp(a.variable->name ? a.variable->name : "", b.variable->name ? b.variable->name : "");
        return order != 0 ? order < 0 : a.position < b.position;
    });
    for (uint32_t i = 0; i < count; i++) {
        char *name;
        if (!Name(name)) return false;
        GlobalSlot *group = std::lower_bound(slots_, slots_ + count, name, [&](const GlobalSlot &slot, const char *key) {
            return name_less(slot.variable->name, key);
        });
        GlobalSlot *match = nullptr;
        if (group != slots_ + count) {
            GlobalSlot *candidate = group + group->used;
            if (candidate < slots_ + count && candidate->variable->name &&
                std::strcmp(candidate->variable->name, name) == 0) {
                match = candidate;
                group->used++;
            }
        }
        Free(name);
        if (!match) return false;  // unknown, constant, or named more often than it exists
        targets_[i] = match->variable;
        value_count_ = i + 1;
        if (!Value(values_[i], 0, true)) return false;
        if (values_[i].type != match->variable->value.type) return false;
    }
    return true;
}

bool SnapshotReader::Table() {
    uint32_t count;
    if (!in_.U32(count) || (count != 0 && count != kHandleTableCount)) return false;
    if (count == 0) return true;
    table_ = static_cast<vesk_value_t *>(Alloc(sizeof(vesk_value_t) * kHandleTableCount));
    if (!table_) return false;
    for (uint32_t i = 0; i < kHandleTableCount; i++) {
        if (!Value(table_[i], 0, true) || table_[i].type != &vesk_types[VESK_THANDLE]) return false;
        table_[i].array = 1;
    }
    return true;
}

const FunctionShape *SnapshotReader::Shape(const vesk_function_t *function) {
    if (shape_.function != function && !shape_.Build(function)) return nullptr;
    return &shape_;
}

// Every frame's pc and block must be statements of the function of its own or the nearest call
// frame below it; the outermost frame must be a call.
bool SnapshotReader::CheckFrames(const vesk_coroutine_t *coroutine) {
    const vesk_frame_t *pending = coroutine->frames;
    for (const vesk_frame_t *frame = coroutine->frames; frame; frame = frame->next) {
        if (frame->kind != VESK_FRAME_CALL) continue;
        const FunctionShape *shape = Shape(frame->function);
        if (!shape) return false;
        for (const vesk_frame_t *f = pending; f != frame->next; f = f->next)
            if (!shape->HasStatement(f->pc) || !shape->HasStatement(f->block)) return false;
        pending = frame->next;
    }
    return pending == nullptr;
}

bool SnapshotReader::Frame(vesk_frame_t **tail) {
    uint32_t kind;
    char *function_name;
    if (!in_.U32(kind) || kind > VESK_FRAME_LOOP || !in_.String(function_name)) return false;
    vesk_function_t *function = nullptr;
    if (function_name) {
        function = find_function(root_, function_name);
        Free(function_name);
        if (!function) return false;
    }
    if (kind == VESK_FRAME_CALL && !function) return false;
    uint32_t pc, block, passes, locals;
    if (!in_.U32(pc) || !in_.U32(block) || !in_.U32(passes) || !in_.U32(locals)) return false;
    if ((pc != kNoToken && pc >= tokens_.Count()) || (block != kNoToken && block >= tokens_.Count())) return false;
    if (passes > uint32_t(kStepLoopPassLimit) || locals > kMaxCount || (kind != VESK_FRAME_CALL && locals)) return false;
    auto *frame = static_cast<vesk_frame_t *>(Alloc(sizeof(vesk_frame_t)));
    if (!frame) return false;
    *tail = frame;  // innermost first, as written
    frame->kind = int32_t(kind);
    frame->function = function;
    frame->pc = pc == kNoToken ? nullptr : tokens_.At(pc);
    frame->block = block == kNoToken ? nullptr : tokens_.At(block);
    frame->passes = int32_t(passes);
    vesk_variable_t **local_tail = &frame->locals;
    for (uint32_t i = 0; i < locals; i++) {
        char *name;
        if (!Name(name)) return false;
        const FunctionShape *shape = Shape(function);
        const char *stable = shape ? shape->Name(name) : nullptr;  // variables share names with tokens
        Free(name);
        if (!stable) return false;
        auto *variable = static_cast<vesk_variable_t *>(Alloc(sizeof(vesk_variable_t)));
        if (!variable) return false;
        variable->name = stable;
        *local_tail = variable;
        local_tail = &variable->next;
        if (!Value(variable->value, 0, true)) return false;
    }
    return true;
}

bool SnapshotReader::Coroutine() {
    auto *coroutine = static_cast<vesk_coroutine_t *>(Alloc(sizeof(vesk_coroutine_t)));
    if (!coroutine) return false;
    coroutine->state = CopyState(root_);
    if (tail_) tail_->next = coroutine;
    else head_ = coroutine;
    tail_ = coroutine;
    if (!coroutine->state) return false;
    vesk_context_t &context = coroutine->state->context;
    context = vesk_context_t{};
    char *thread_name;
    if (!in_.String(thread_name)) return false;
    if (thread_name) {
        context.thread_function = find_function(root_, thread_name);
        Free(thread_name);
        if (!context.thread_function) return false;
    }
    if (!in_.U32(context.value) || !in_.U32(context.event_id) || !in_.U32(context.word) ||
        !in_.Bytes(context.data, 8) || !in_.Bytes(context.extra, 8) || !in_.U8(context.extra_present) ||
        !in_.U32(context.timer_serial) || !in_.U8(context.check_timer))
        return false;
    if (context.extra_present > 1 || context.check_timer > 1) return false;
    for (const ContextHandle &slot : kContextHandleSlots) {
        uint32_t present, id;
        if (!in_.U32(present) || present > 1) return false;
        if (!present) continue;
        if (!in_.U32(id) || !vesk_host.host_decodehandle) return false;
        void *object = vesk_host.host_decodehandle(slot.type_name, id);
        if (!object) return false;
        std::memcpy(reinterpret_cast<unsigned char *>(&context) + slot.offset, &object, sizeof object);
    }
    uint32_t remaining, frames;
    if (!in_.U32(remaining) || !in_.U32(frames) || frames == 0 || frames > kMaxCount) return false;
    coroutine->wake_time = now_ + remaining;
    coroutine->sleeping = 1;
    vesk_frame_t **tail = &coroutine->frames;
    for (uint32_t i = 0; i < frames; i++) {
        if (!Frame(tail)) return false;
        tail = &(*tail)->next;
    }
    return CheckFrames(coroutine);
}

bool SnapshotReader::Run() {
    if (root_->running || root_->in_protected || io_->scratch) return false;
    char magic[4];
    uint32_t version, identity, globals, coroutines;
    if (!in_.Bytes(magic, 4) || std::memcmp(magic, kMagic, 4) != 0) return false;
    if (!in_.U32(version) || version != VESK_SNAPSHOT_VERSION) return false;
    if (!in_.U32(identity) || identity != vesk_programidentity(root_)) return false;
    if (!in_.U32(globals) || globals > kMaxCount) return false;
    if (!in_.U32(coroutines) || coroutines > kMaxCount) return false;
    if (!tokens_.Build(root_)) return false;
    if (!Globals(globals) || !Table()) return false;
    uint32_t again;
    if (!in_.U32(again) || again > kMaxCount || again != coroutines) return false;
    now_ = vesk_host.host_time ? vesk_host.host_time() : 0;
    for (uint32_t i = 0; i < again; i++)
        if (!Coroutine()) return false;
    coroutine_count_ = again;
    return true;
}

void SnapshotReader::Commit() {
    for (uint32_t i = 0; i < value_count_; i++) {
        vesk_value_t &target = targets_[i]->value;
        vesk_value_t &source = values_[i];
        vesk_setnull(&target);
        target.data = source.data;
        target.handle = source.handle;
        target.elements = source.elements;
        target.lanes = source.lanes;
        source = vesk_value_t{};
    }
    while (vesk_coroutine_t *coroutine = root_->coroutines_head) {
        root_->coroutines_head = coroutine->next;
        vesk_free_coroutine(coroutine);
    }
    root_->coroutines_head = head_;
    root_->coroutines_tail = tail_;
    head_ = tail_ = nullptr;
    if (root_->handle_ids) {
        for (uint32_t i = 0; i < kHandleTableCount; i++) vesk_setnull(&root_->handle_ids[i]);
        Free(root_->handle_ids);
    }
    root_->handle_ids = table_;
    table_ = nullptr;
}

}  // namespace

extern "C" int vesk_readsnapshot(vesk_state_t *state, vesk_snapshot_io_t *io) {
    if (!state || !io || !io->io) return 0;
    if (io->scratch) return 0;  // not ours to free
    SnapshotReader reader(vesk::Root(state), io);
    if (!reader.Run()) return 0;
    reader.Commit();
    return 1;
}
