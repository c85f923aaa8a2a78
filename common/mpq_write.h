// The MPQ archive writer: a new archive (optionally after a prefix such as a map header),
// members packed in zlib sectors, and listfile, tables and header written at close.
#pragma once

#include <cstdint>

#include "common/mpq_archive.h"

inline constexpr uint32_t MPQ_WRITER_SECTOR_SHIFT = 3;  // 4096-byte sectors
inline constexpr uint32_t MPQ_WRITER_SECTOR_SIZE = 512u << MPQ_WRITER_SECTOR_SHIFT;
inline constexpr uint32_t MPQ_WRITER_PACK_BUFFER = 8191;
inline constexpr uint32_t MPQ_WRITER_MIN_HASH_SLOTS = 16;

bool SFileCreateArchive(const char *path, uint32_t flags, uint32_t expected_files, mpq_archive_t **out);
bool SFileCreateArchiveWithPrefix(const char *path, const void *prefix, uint32_t prefix_length,
                                  uint32_t expected_files, mpq_archive_t **out);
bool SFileAddFile(mpq_archive_t *archive, const char *disk_path, const char *member_name);
bool SFileAddFileFromBuffer(mpq_archive_t *archive, const char *member_name, const void *data, uint32_t length);
bool WriterAddData(mpq_archive_t *archive, const char *name, const void *data, uint32_t length);
uint32_t SFileCountFiles(mpq_archive_t *archive);

// Writes listfile, tables and header of a created archive; true when every write succeeded.
// SFileCloseArchive calls it and then frees the archive.
bool Mpq_WriterFinish(mpq_archive_t *archive);
