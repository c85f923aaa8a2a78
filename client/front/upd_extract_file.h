// What the tar and zip readers share: failure lines, modes and the creation of a file.
// Not part of the updater's interface.
#pragma once

#include "client/front/upd_fs.h"
#include "common/fs_dirwalk.h"

#include <cstddef>

#include <cstdarg>

bool upd_fail(char *error, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
bool upd_vfail(char *error, size_t size, const char *fmt, va_list ap) __attribute__((format(printf, 3, 0)));

// The name an archive is reported by: its path without the folders.
const char *upd_archive_name(const char *file);

// The mode an extracted file gets from the archive's: never setuid, setgid, sticky, group or
// other write; the program file always runs.
unsigned upd_entry_mode(const char *safe, unsigned archive_mode);

// Creates the file of an entry: its folders are entered one by one without following links
// and the file is made fresh, so nothing already in folder (a link, a pipe) is written
// through; folder itself is created when missing. Not ok: "cannot write". A failed entry's
// bytes stay where they are: the caller removes the whole folder of a failed release.
FsFd upd_create_entry(const char *folder, const char *safe, unsigned mode);
