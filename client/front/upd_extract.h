// Unpacking a release file into a folder: the entry path rule, .tar.gz and .zip readers.
// Every failure leaves one line in error naming the archive's file name or the entry.
#pragma once

#include "client/front/upd_platform.h"

#include <cstddef>

inline constexpr size_t UPD_PIECE = 65536;  // read and write unit of the extractors

// Normalises an archive entry name into out ("/"-joined) when a release may hold it: no
// absolute or drive path, no "..", no control byte, components under 256 bytes, top-level
// files only the program and its modules (per platform), folders only the release folders.
bool UPD_SafeEntry(const char *entry, char *out, size_t size, upd_platform_t platform = UPD_PLATFORM);

// Unpacks file into folder by the file name's end (".tar.gz" or ".zip", any case).
bool UPD_Extract(const char *file, const char *folder, char *error, size_t size);
bool upd_untar(const char *file, const char *folder, char *error, size_t size);
bool upd_unzip(const char *file, const char *folder, char *error, size_t size);
