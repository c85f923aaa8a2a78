// The writing side of the archive readers: a second thread writes (and for zip entries
// CRC-checks) extracted pieces while the reader inflates the next ones. Not part of the
// updater's interface.
#pragma once

#include "client/front/upd_fs.h"
#include "common/fs_dirwalk.h"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class upd_sink_t;

// A failure found by the reader: the first failure of an entry already queued wins, since
// the entries before this one come first.
bool upd_fail_after(upd_sink_t &sink, char *error, size_t size, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

// Entries are handled strictly in the order they are queued, so the first failure the sink
// reports is the first entry that failed, as if each entry were written before the next.
// Small archives never start the thread: until the written bytes pass a threshold, and when
// no thread can be started, every call does its work at once.
class upd_sink_t {
public:
    upd_sink_t();
    ~upd_sink_t();  // finishes what is queued (closing every file) and ends the thread
    upd_sink_t(const upd_sink_t &) = delete;
    upd_sink_t &operator=(const upd_sink_t &) = delete;

    // Starts an entry: the sink creates its file (upd_create_entry) and closes it at end().
    // folder must outlive the sink.
    void begin(const char *folder, const char *safe, unsigned mode);
    // A free buffer of UPD_PIECE bytes for the reader to fill, then queued by put() (len 0
    // gives it back unwritten). One piece at a time.
    unsigned char *piece();
    void put(size_t len);
    // Ends the entry: the file is closed; with crc set, the CRC-32 of its bytes must match.
    void end(const uint32_t *crc);

    bool failed();  // an entry queued so far has failed (the reader may stop early)
    // Waits until everything queued is done; false with the first failing entry's line:
    // "cannot write %s" when its file could not be made, else "cannot unpack %s".
    bool drain(char *error, size_t size);

private:
    enum class op_kind_t { begin, data, end };
    struct op_t {
        op_kind_t kind;
        int buffer = -1;
        size_t len = 0;
        const char *folder = nullptr;
        unsigned mode = 0;
        bool check_crc = false;
        uint32_t crc = 0;
        char safe[UPD_PATH_MAX] = {};
    };

    void enqueue(op_t &&op);
    void apply(op_t &op);  // on the sink's thread, or at once without one
    void run();

    // 4 MiB in flight at most: enough for the reader to run on while the writer waits for
    // the processor on a busy machine. Pieces are allocated as they are first needed.
    static constexpr size_t UPD_SINK_PIECES = 64;
    std::array<std::unique_ptr<unsigned char[]>, UPD_SINK_PIECES> buffers_;
    size_t made_ = 0;
    std::vector<int> free_;
    int current_ = -1;  // the piece the reader holds

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<op_t> ops_;
    size_t outstanding_ = 0;  // queued and not yet applied
    bool stopping_ = false;
    bool inline_only_ = false;  // starting the thread failed
    uint64_t bytes_ = 0;        // put so far, on the reader's side
    bool failed_ = false;
    char failed_text_[300] = {};
    std::thread thread_;

    // Touched only by the applying side.
    FsFd file_;
    bool file_made_ = false, file_ok_ = false;
    uint32_t file_crc_ = 0;
    char file_safe_[UPD_PATH_MAX] = {};
};
