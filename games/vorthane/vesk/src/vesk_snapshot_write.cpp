// vesk_snapshot_write.cpp -- saving the root's globals, handle id table and live coroutines.
// Every failure is reported on the standard error stream; a partly written stream is the host's
// to discard. The writer refuses what its reader would refuse, so a save that succeeds loads.
#include <cstdio>
#include <cstring>

#include "vesk_api.h"
#include "vesk_memory.h"
#include "vesk_snapshot.h"
#include "vesk_state.h"
#include "vesk_type.h"

namespace {

using namespace vesk;
using namespace vesk::snapshot;

// Owned blobs met so far: a blob saved twice must keep its size and type name, which the reader
// checks when the second copy comes in.
struct BlobSeen {
    // Never 0, since Blob refuses that id before recording it.
    uint32_t id;
    uint32_t size;
    // Borrowed from the type, not copied, so the type must outlive the writer.
    const char *type_name;
};

class SnapshotWriter {
public:
    SnapshotWriter(vesk_state_t *root, vesk_snapshot_io_t *io) : root_(root), out_(io) {}
    ~SnapshotWriter() { Free(blobs_); }

    bool Run();

private:
    // Depth starts at 0 for globals, locals and handle table entries and rises by one for each
    // lane or element level.
    bool Value(const vesk_value_t &value, const vesk_type_t *type, int depth);
    bool Datum(const vesk_value_t &value, const vesk_type_t *type);
    bool Handle(const vesk_value_t &value, const vesk_type_t *type);
    bool Blob(const vesk_value_t &value, const char *type_name);
    bool Coroutine(vesk_coroutine_t *coroutine, uint32_t now);
    bool Frame(const vesk_frame_t &frame);
    bool Count(uint32_t count, const char *what);

    vesk_state_t *root_;
    Writer out_;
    // Empty until Run builds it; Frame needs it to turn token pointers into ids.
    TokenTable tokens_;
    BlobSeen *blobs_ = nullptr;
    uint32_t blob_count_ = 0, blob_capacity_ = 0;
    BlobIndex blob_index_;  // blob id -> its place in blobs_, plus one
};

// The reader finds functions by name, so only a function its name finds can come back: not a
// record such as a combined boolean expression, nor the older of two functions of one name.
bool Nameable(vesk_state_t *root, const vesk_function_t *function) {
    // A null function or a null name gives false, so callers may pass a pointer they have not
    // checked.
    return function && function->name && find_function(root, function->name) == function;
}

// Returns false so that a caller can report and give up in one statement.
bool Fail(const char *text) {
    std::fputs(text, stderr);
    return false;
}

// Runs before the count is written, so an oversized list is refused without adding its count to
// the stream.
bool SnapshotWriter::Count(uint32_t count, const char *what) {
    if (count <= kMaxCount) return true;
    std::fprintf(stderr, "VESK snapshot: %s count %u is over the limit\n", what, count);
    return false;
}

bool SnapshotWriter::Blob(const vesk_value_t &value, const char *type_name) {
    const vesk_handle_t *record = value.handle;
    // Id 0 is the free-slot mark of BlobIndex, so a blob carrying it could not be indexed.
    if (record->blob_id == 0 || record->blob_size > kMaxBlobSize) {
        std::fprintf(stderr, "VESK snapshot: %s blob cannot be saved\n", type_name);
        return false;
    }
    if (void *seen = blob_index_.Find(record->blob_id)) {
        // Undoes the plus one of the Add call below. The first blob has place 0, which stored as
        // it is would look like the null that Find returns for a miss.
        const uint32_t i = uint32_t(reinterpret_cast<uintptr_t>(seen) - 1);
        if (blobs_[i].size != record->blob_size || std::strcmp(blobs_[i].type_name, type_name) != 0) {
            std::fprintf(stderr, "VESK snapshot: blob %u is shared by %s and %s values\n", record->blob_id,
                         blobs_[i].type_name, type_name);
            return false;
        }
        // A repeated blob is written in full again, with the same layout as the first copy.
        return out_.U32(kHandleBlob) && out_.U32(record->blob_id) && out_.U32(record->blob_size) &&
               out_.Bytes(value.data, record->blob_size);
    }
    if (blob_count_ == blob_capacity_) {
        uint32_t next = blob_capacity_ ? blob_capacity_ * 2 : 16;
        auto *bigger = static_cast<BlobSeen *>(Alloc(sizeof(BlobSeen) * next));
        if (!bigger) return false;
        // On the first growth blobs_ is still null, and memcpy must not be given a null source.
        if (blob_count_) std::memcpy(bigger, blobs_, sizeof(BlobSeen) * blob_count_);
        Free(blobs_);
        blobs_ = bigger;
        blob_capacity_ = next;
    }
    // The index keeps a place rather than a pointer because blobs_ moves when it grows. The count
    // rises only after Add succeeds, so the two stay in step.
    if (!blob_index_.Add(record->blob_id, reinterpret_cast<void *>(uintptr_t(blob_count_) + 1))) return false;
    blobs_[blob_count_++] = {record->blob_id, record->blob_size, type_name};
    return out_.U32(kHandleBlob) && out_.U32(record->blob_id) && out_.U32(record->blob_size) &&
           out_.Bytes(value.data, record->blob_size);
}

// The order of the tests decides the encoding: null first, then raw value, blob, function name,
// and last the host codec. Each encoding starts with its own tag word.
bool SnapshotWriter::Handle(const vesk_value_t &value, const vesk_type_t *type) {
    const char *name = type->name;
    const vesk_handle_t *record = value.handle;
    if (std::strcmp(name, "terraindeformation") == 0 || (record && record->invalid)) return out_.U32(kHandleNull);
    if (IsValueHandle(name)) return out_.U32(kHandleValue) && out_.Bytes(value.data, 4);
    // A blob type without a record, or with an empty one, falls through to the host codec instead.
    if (IsBlobHandle(name) && record && record->blob_size != 0) return Blob(value, name);
    if (IsCodeHandle(name)) {
        const auto *function = static_cast<const vesk_function_t *>(value.data);
        // A function that cannot be found by name costs only this handle: a message is printed,
        // null is written and the save goes on.
        if (!Nameable(root_, function)) {
            if (function && function->host_function == vesk_boolexpr_native)
                std::fprintf(stderr, "VESK snapshot: combined %s handle saved as null\n", name);
            else
                std::fprintf(stderr, "VESK snapshot: %s handle of an unnamed or redeclared function saved as null\n", name);
            return out_.U32(kHandleNull);
        }
        return out_.U32(kHandleCode) && out_.String(function->name);
    }
    // A missing codec fails the save, while a codec that declines one handle below only turns that
    // handle into null.
    if (!vesk_host.host_encodehandle) {
        std::fprintf(stderr, "VESK snapshot: cannot encode %s handle\n", name);
        return false;
    }
    uint32_t id = 0;
    if (!vesk_host.host_encodehandle(name, value.data, &id)) return out_.U32(kHandleNull);
    return out_.U32(kHandleHost) && out_.U32(id);
}

// Value calls this only when data is set and there are no lanes or elements, so data is not tested
// for null here.
bool SnapshotWriter::Datum(const vesk_value_t &value, const vesk_type_t *type) {
    // Switches on the root kind, so a type derived from handle takes the handle path while keeping
    // its own name for the tests in Handle.
    switch (RootKind(type)) {
        case VESK_TINTEGER:
        case VESK_TREAL: return out_.Bytes(value.data, 4);
        case VESK_TSTRING:
            // Writer::String enforces the same limit but fails silently; testing here gives the
            // user a reason.
            if (std::strlen(static_cast<const char *>(value.data)) + 1 > kMaxString)
                return Fail("VESK snapshot: string value too long\n");
            return out_.String(static_cast<const char *>(value.data));
        case VESK_TBOOLEAN: return out_.Bytes(value.data, 1);
        // The name is not null here, because Value has already turned code values that fail
        // Nameable into empty ones.
        case VESK_TCODE: return out_.String(static_cast<const vesk_function_t *>(value.data)->name);
        case VESK_THANDLE: return Handle(value, type);
        default:
            std::fprintf(stderr, "VESK snapshot: unsupported value type %s\n", type->name ? type->name : "?");
            return false;
    }
}

// `type` is the value's own type, or its owner's for a lane without one.
bool SnapshotWriter::Value(const vesk_value_t &value, const vesk_type_t *type, int depth) {
    if (!type || !type->name) return Fail("VESK snapshot: value has no declared type\n");
    if (depth > kMaxDepth) return Fail("VESK snapshot: value nested too deeply\n");
    if (find_type(root_, type->name) != type) {
        // The reader finds types by name; a value of a type declared again later cannot come back.
        std::fprintf(stderr, "VESK snapshot: value of an older declaration of type %s\n", type->name);
        return false;
    }
    // Elements are counted in a pass of their own because the count goes into the stream ahead of
    // them.
    uint32_t elements = 0;
    for (const vesk_element_t *e = value.elements; e; e = e->next) elements++;
    if (!Count(elements, "element")) return false;
    bool datum = value.data != nullptr;
    // Clearing datum makes the flag 0, so the value is stored as empty and Datum is never reached
    // with such a function.
    if (datum && !value.lanes && !value.elements && RootKind(type) == VESK_TCODE &&
        !Nameable(root_, static_cast<const vesk_function_t *>(value.data))) {
        std::fprintf(stderr, "VESK snapshot: code value of an unnamed or redeclared function saved as null\n");
        datum = false;
    }
    // 2 means lanes, 1 means data or elements, 0 means empty. A plain integer gives flag 1, count
    // 0 and four bytes; an array of three gives flag 1, count 3 and three index and value pairs;
    // an unset string gives 0 and 0.
    const uint32_t flag = value.lanes ? 2 : (datum || value.elements) ? 1 : 0;
    if (!out_.String(type->name) || !out_.U32(flag) || !out_.U32(value.lanes ? 0 : elements)) return false;
    if (value.lanes) {
        // The number of lanes is fixed, so it is not stored, and the element count is written as
        // 0.
        for (int i = 0; i < VESK_LANES; i++) {
            const vesk_value_t &lane = value.lanes[i];
            // Lanes may hold elements but not further lanes.
            if (lane.lanes) return Fail("VESK snapshot: value nested too deeply\n");
            // A lane without a type borrows its owner's. Elements get no such fallback, so an
            // untyped element is refused by the first check of the nested call.
            if (!Value(lane, lane.type ? lane.type : type, depth + 1)) return false;
        }
        return true;
    }
    for (const vesk_element_t *e = value.elements; e; e = e->next)
        if (!out_.U32(uint32_t(e->index)) || !Value(e->value, e->value.type, depth + 1)) return false;
    // Elements take precedence: when a value has both, its own data is not written.
    if (flag == 1 && !value.elements) return Datum(value, type);
    return true;
}

bool SnapshotWriter::Frame(const vesk_frame_t &frame) {
    // Accepts kinds from 0 up to, but not including, the condition kind.
    if (frame.kind == VESK_FRAME_CONDITION || frame.kind < 0 || frame.kind > VESK_FRAME_CONDITION)
        return Fail("VESK snapshot: a thread waiting inside a condition cannot be saved\n");
    const uint32_t pc = frame.pc ? tokens_.IdOf(frame.pc) : kNoToken;
    const uint32_t block = frame.block ? tokens_.IdOf(frame.block) : kNoToken;
    // A set pointer that is missing from the table is refused, so kNoToken in the stream can only
    // mean that the pointer was null.
    if ((frame.pc && pc == kNoToken) || (frame.block && block == kNoToken))
        return Fail("VESK snapshot: thread frame points outside the loaded programs\n");
    if (frame.kind == VESK_FRAME_CALL && !frame.function) return Fail("VESK snapshot: call frame without function\n");
    if (frame.function && !Nameable(root_, frame.function))
        return Fail("VESK snapshot: thread frame of an unnamed or redeclared function cannot be saved\n");
    // Only call frames may carry locals; a block frame always writes a local count of 0.
    if (frame.kind != VESK_FRAME_CALL && frame.locals) return Fail("VESK snapshot: block frame with locals\n");
    uint32_t locals = 0;
    for (const vesk_variable_t *v = frame.locals; v; v = v->next) locals++;
    if (!Count(locals, "local")) return false;
    // The function name is written as a null string when a block frame has none. The locals follow
    // this fixed part, so their count must close it.
    if (!out_.U32(uint32_t(frame.kind)) || !out_.String(frame.function ? frame.function->name : nullptr) ||
        !out_.U32(pc) || !out_.U32(block) || !out_.U32(uint32_t(frame.passes)) || !out_.U32(locals))
        return false;
    for (const vesk_variable_t *v = frame.locals; v; v = v->next) {
        if (!v->name) return Fail("VESK snapshot: local without name\n");
        if (!out_.String(v->name) || !Value(v->value, v->value.type, 0)) return false;
    }
    return true;
}

bool SnapshotWriter::Coroutine(vesk_coroutine_t *coroutine, uint32_t now) {
    // The context belongs to the coroutine's own state, not to the root.
    const vesk_context_t &context = coroutine->state->context;
    const vesk_function_t *thread = context.thread_function;
    // A thread function may be absent and is then stored as a null string; one that is set must be
    // findable by name.
    if (thread && !Nameable(root_, thread)) return Fail("VESK snapshot: thread of an unnamed or redeclared function cannot be saved\n");
    if (!out_.String(thread ? thread->name : nullptr) || !out_.U32(context.value) || !out_.U32(context.event_id) ||
        !out_.U32(context.word) || !out_.Bytes(context.data, 8) || !out_.Bytes(context.extra, 8) ||
        !out_.U8(context.extra_present ? 1 : 0) || !out_.U32(context.timer_serial) ||
        !out_.U8(context.check_timer ? 1 : 0))
        return false;
    for (const ContextHandle &slot : kContextHandleSlots) {
        void *object;
        // The slots have different pointer types, so the pointer is copied out bytewise by offset
        // rather than read through a cast.
        std::memcpy(&object, reinterpret_cast<const unsigned char *>(&context) + slot.offset, sizeof object);
        uint32_t id = 0;
        bool present = object != nullptr;
        if (present) {
            if (!vesk_host.host_encodehandle) {
                std::fprintf(stderr, "VESK snapshot: no host codec for %s context handle\n", slot.type_name);
                return false;
            }
            // A handle the host no longer knows is demoted to null and does not stop the save.
            if (!vesk_host.host_encodehandle(slot.type_name, object, &id)) {
                std::fprintf(stderr, "VESK snapshot: stale %s context handle %p saved as null\n", slot.type_name, object);
                present = false;
            }
        }
        // The id follows only when the first word is 1, so an absent handle takes four bytes and a
        // present one eight.
        if (!out_.U32(present ? 1 : 0) || (present && !out_.U32(id))) return false;
    }
    // Due exactly when a resume would run it (unsigned, as vesk_resume compares).
    const uint32_t remaining = coroutine->wake_time > now ? coroutine->wake_time - now : 0;
    uint32_t frames = 0;
    for (const vesk_frame_t *f = coroutine->frames; f; f = f->next) frames++;
    if (frames == 0) return Fail("VESK snapshot: a thread without frames cannot be saved\n");
    // Wake times are stored relative to now: a wake at 1500 with now at 1200 gives 300, and a wake
    // at 900 gives 0 rather than a wrapped difference.
    if (!Count(frames, "frame") || !out_.U32(remaining) || !out_.U32(frames)) return false;
    // Frames go out in list order, starting from the coroutine's frames pointer.
    for (const vesk_frame_t *f = coroutine->frames; f; f = f->next)
        if (!Frame(*f)) return false;
    return true;
}

// Checks and counts come first, so these refusals leave the stream untouched. The output is then
// header, globals, handle table and coroutines.
bool SnapshotWriter::Run() {
    uint32_t globals = 0, coroutines = 0;
    // Must skip the same variables as the writing loop below, or the stored count would not match
    // the entries.
    for (const vesk_variable_t *v = root_->globals; v; v = v->next)
        if (!v->value.constant) globals++;
    for (const vesk_coroutine_t *c = root_->coroutines_head; c; c = c->next)
        if (!c->done) coroutines++;
    // While a VM frame is active, the save is refused before any state is written.
    if (root_->running || root_->in_protected)
        return Fail("VESK snapshot: save requested inside an active VM frame\n");
    if (!Count(globals, "global") || !Count(coroutines, "coroutine")) return false;
    // Must come before the coroutines are written: with an unbuilt table, IdOf finds nothing and
    // every frame with a position would be refused.
    if (!tokens_.Build(root_)) return false;
    if (!out_.Bytes(kMagic, 4) || !out_.U32(VESK_SNAPSHOT_VERSION) || !out_.U32(vesk_programidentity(root_)) ||
        !out_.U32(globals) || !out_.U32(coroutines))
        return false;
    for (const vesk_variable_t *v = root_->globals; v; v = v->next) {
        if (v->value.constant) continue;
        if (!v->name || !out_.String(v->name) || !Value(v->value, v->value.type, 0)) {
            std::fprintf(stderr, "VESK snapshot: global '%s' could not be saved\n", v->name ? v->name : "(null)");
            return false;
        }
    }
    // A root without a handle table stores a count of 0 and no entries.
    const uint32_t table = root_->handle_ids ? kHandleTableCount : 0;
    if (!out_.U32(table)) return false;
    for (uint32_t i = 0; i < table; i++)
        if (!Value(root_->handle_ids[i], root_->handle_ids[i].type, 0))
            return Fail("VESK snapshot: return-bug handle table could not be saved\n");
    // Read once, so that all coroutines are measured against the same moment and keep their
    // relative wake order. Without a host clock it is 0 and wake times are stored as they are.
    const uint32_t now = vesk_host.host_time ? vesk_host.host_time() : 0;
    // Repeats the count already given in the header, directly ahead of the entries.
    if (!out_.U32(coroutines)) return false;
    // Finished coroutines are skipped by the same test that produced the count.
    for (vesk_coroutine_t *c = root_->coroutines_head; c; c = c->next)
        if (!c->done && !Coroutine(c, now)) return false;
    return true;
}

}  // namespace

extern "C" int vesk_writesnapshot(vesk_state_t *state, vesk_snapshot_io_t *io) {
    if (!state || !io || !io->io) return 0;
    // Any state of the VM may be passed, since saving starts from its root. The writer lives on
    // the stack, so its tables are freed on success and failure alike.
    SnapshotWriter writer(vesk::Root(state), io);
    return writer.Run() ? 1 : 0;
}
