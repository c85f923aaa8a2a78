// What the tar and zip readers share: failure lines and the writing of one extracted file.
// Not part of the updater's interface.
#pragma once

#include "client/front/upd_fs.h"
#include "common/fs_dirwalk.h"

#include <cstddef>

bool upd_fail(char *error, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// The name an archive is reported by: its path without the folders.
const char *upd_archive_name(const char *file);

// The mode an extracted file gets from the archive's: never setuid, setgid, sticky, group or
// other write; the program file always runs.
unsigned upd_entry_mode(const char *safe, unsigned archive_mode);

// One extracted file. Its folders are entered one by one without following links and the
// file is created fresh, so nothing already in folder (a link, a pipe) is written through;
// folder itself is created when missing. A failed entry's bytes stay where they are: the
// caller removes the whole folder of a failed release.
class upd_out_file_t {
public:
    upd_out_file_t() = default;
    upd_out_file_t(const upd_out_file_t &) = delete;
    upd_out_file_t &operator=(const upd_out_file_t &) = delete;
    ~upd_out_file_t() = default;

    bool create(const char *folder, const char *safe, unsigned mode);  // false: cannot write
    bool write(const void *data, size_t len) { return FS_WriteAll(fd_.get(), data, len); }
    bool finish() { return fd_.ok() && fd_.close(); }  // false on a close error

private:
    FsFd fd_;
};
