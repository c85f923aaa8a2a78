// The extraction sink's thread and queue. The reader never waits for a write unless every
// piece buffer or the whole queue is taken; a slow disk then throttles the reader instead
// of growing memory.
#include "client/front/upd_extract_sink.h"
#include "client/front/upd_extract.h"
#include "client/front/upd_extract_file.h"

#include <zlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace {

// Carries out the begin, data and end steps of entries on behalf of a reader. Each step becomes an
// op, which enqueue either applies on the spot or queues for the thread; apply does the file work
// in both cases. lock_ guards the queue, the free buffers and the failure text, while the file_
// fields need no lock because one side applies at a time: the caller until the thread starts, the
// thread from then on. A failure is stored, not returned, and comes out through failed and drain.
constexpr uint64_t UPD_SINK_THREAD_AFTER = 1 << 20;  // below this a thread costs more than it saves
constexpr size_t UPD_SINK_QUEUE_MAX = 256;  // many empty entries must not queue without bound
}  // namespace

upd_sink_t::upd_sink_t() = default;

upd_sink_t::~upd_sink_t() {
    if (thread_.joinable()) {
        {
            // Setting the flag under the lock keeps the thread from testing it just before the
            // change and then sleeping through the notify. Queued ops still run, since run returns
            // only once ops_ is empty.
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    if (file_.ok())
        file_.close();
}

void upd_sink_t::enqueue(op_t &&op) {
    // put adds to bytes_ before it queues, so with full pieces the 16th put (16 * 65536 = 1 << 20)
    // starts the thread. Earlier ops were applied inline by then, so the order holds.
    if (!thread_.joinable() && !inline_only_ && bytes_ >= UPD_SINK_THREAD_AFTER) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error &) {
            inline_only_ = true;
        }
    }
    if (!thread_.joinable()) {
        apply(op);
        return;
    }
    {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return outstanding_ < UPD_SINK_QUEUE_MAX; });
        ops_.push_back(std::move(op));
        ++outstanding_;
    }
    // One condition variable serves the waits for work, queue room, a free piece and an empty
    // queue, so all waiters must be woken.
    changed_.notify_all();
}

void upd_sink_t::begin(const char *folder, const char *safe, unsigned mode) {
    op_t op{op_kind_t::begin};
    op.folder = folder;
    op.mode = mode;
    // The name is copied because the reader may reuse its buffer while the op is still queued;
    // folder is kept as a pointer only.
    snprintf(op.safe, sizeof(op.safe), "%s", safe);
    enqueue(std::move(op));
}

unsigned char *upd_sink_t::piece() {
    std::unique_lock<std::mutex> hold(lock_);
    // A new buffer is made only when none is free. Without the thread, put returns its piece
    // before the next call, so a single buffer serves the whole archive.
    if (free_.empty() && made_ < UPD_SINK_PIECES) {
        buffers_[made_] = std::make_unique_for_overwrite<unsigned char[]>(UPD_PIECE);
        free_.push_back(int(made_++));
    }
    changed_.wait(hold, [this] { return !free_.empty(); });
    current_ = free_.back();
    free_.pop_back();
    return buffers_[size_t(current_)].get();
}

void upd_sink_t::put(size_t len) {
    op_t op{op_kind_t::data};
    op.buffer = current_;
    op.len = len;
    current_ = -1;
    bytes_ += len;
    enqueue(std::move(op));
}

void upd_sink_t::end(const uint32_t *crc) {
    op_t op{op_kind_t::end};
    op.check_crc = crc != nullptr;
    op.crc = crc ? *crc : 0;
    enqueue(std::move(op));
}

void upd_sink_t::apply(op_t &op) {
    switch (op.kind) {
    case op_kind_t::begin:
        file_ = upd_create_entry(op.folder, op.safe, op.mode);
        file_made_ = file_ok_ = file_.ok();
        file_crc_ = uint32_t(crc32(0, nullptr, 0));
        memcpy(file_safe_, op.safe, sizeof(file_safe_));
        break;
    case op_kind_t::data: {
        const unsigned char *p = buffers_[size_t(op.buffer)].get();
        // After a failed write the entry's other pieces are skipped, but their buffers still go
        // back to free_; otherwise piece would run out and wait forever.
        if (file_ok_ && op.len > 0) {
            file_ok_ = FS_WriteAll(file_.get(), p, op.len);
            file_crc_ = uint32_t(crc32(file_crc_, p, uInt(op.len)));
        }
        std::lock_guard<std::mutex> hold(lock_);
        free_.push_back(op.buffer);
        break;
    }
    case op_kind_t::end: {
        const bool closed = file_.close();
        // The close result counts because a write error may surface only there. An empty file has
        // CRC 0, the start value set at begin.
        const bool ok = file_ok_ && closed && (!op.check_crc || op.crc == file_crc_);
        std::lock_guard<std::mutex> hold(lock_);
        if (!ok && !failed_) {
            failed_ = true;
            snprintf(failed_text_, sizeof(failed_text_), file_made_ ? "cannot unpack %s" : "cannot write %s", file_safe_);
        }
        break;
    }
    }
}

void upd_sink_t::run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return stopping_ || !ops_.empty(); });
        if (ops_.empty())
            return;  // stopping, with everything applied
        op_t op = std::move(ops_.front());
        ops_.pop_front();
        // apply takes lock_ itself, so it must be free here; this also lets the reader queue more
        // during a slow write.
        hold.unlock();
        apply(op);
        hold.lock();
        // Counted down only after apply, so drain cannot return while the last op is still
        // writing.
        --outstanding_;
        changed_.notify_all();
    }
}

bool upd_sink_t::failed() {
    std::lock_guard<std::mutex> hold(lock_);
    return failed_;
}

bool upd_sink_t::drain(char *error, size_t size) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return outstanding_ == 0; });
    if (failed_ && error && size)
        snprintf(error, size, "%s", failed_text_);
    return !failed_;
}

bool upd_fail_after(upd_sink_t &sink, char *error, size_t size, const char *fmt, ...) {
    if (!sink.drain(error, size))
        return false;
    va_list ap;
    va_start(ap, fmt);
    upd_vfail(error, size, fmt, ap);
    va_end(ap);
    return false;
}
