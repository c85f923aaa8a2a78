// MPQ archive handles: opening from disk or memory, hash and block tables, member lookup
// with a per-archive path cache, and member handles (also through archive-in-archive paths).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "common/rlock.h"

inline constexpr uint32_t MPQ_MAGIC = 0x1A51504D;           // "MPQ" 0x1A
inline constexpr uint32_t MPQ_HEADER_SIZE = 32;
inline constexpr uint32_t MPQ_HEADER_SEARCH_BYTES = 1024;
inline constexpr uint32_t MPQ_MAX_SECTOR_SHIFT = 15;
inline constexpr uint32_t MPQ_PATH_CACHE_BUCKETS = 4096;
inline constexpr uint32_t MPQ_MAX_NAME = 256;                // archive name field
inline constexpr uint32_t MPQ_MAX_KEY = 1023;                // canonical member key
inline constexpr uint64_t MPQ_MAX_ARCHIVE_BYTES = 0x100000000ull;  // offsets are 32-bit
inline constexpr uint32_t MPQ_NESTED_ARCHIVE_MAX = 128u << 20;     // an archive member opened as an archive

inline constexpr uint32_t MPQ_HASH_ENTRY_EMPTY = 0xFFFFFFFF;
inline constexpr uint32_t MPQ_HASH_ENTRY_DELETED = 0xFFFFFFFE;
inline constexpr uint32_t MPQ_BLOCK_INDEX_MASK = 0x0FFFFFFF;
inline constexpr uint32_t MPQ_NOT_FOUND = 0xFFFFFFFF;

inline constexpr uint32_t MPQ_FILE_COMPRESSED = 0x00000200;
inline constexpr uint32_t MPQ_FILE_ENCRYPTED = 0x00010000;
inline constexpr uint32_t MPQ_FILE_FIX_KEY = 0x00020000;
inline constexpr uint32_t MPQ_FILE_SINGLE_UNIT = 0x01000000;
inline constexpr uint32_t MPQ_FILE_EXISTS = 0x80000000;

struct mpq_header_t {
    uint32_t magic;
    uint32_t header_size;
    uint32_t archive_size;
    uint16_t format_version;
    uint16_t sector_size_shift;
    uint32_t hash_table_offset;
    uint32_t block_table_offset;
    uint32_t hash_table_size;
    uint32_t block_table_size;
};

struct mpq_hash_entry_t {
    uint32_t name_a;
    uint32_t name_b;
    uint16_t locale;
    uint8_t platform;
    uint8_t reserved;
    uint32_t block_index;
};

struct mpq_block_entry_t {
    uint32_t offset;
    uint32_t stored_size;
    uint32_t file_size;
    uint32_t flags;
};

struct mpq_path_node_t {
    std::string key;
    uint32_t block_index;
    std::unique_ptr<mpq_path_node_t> next;
};

struct mpq_writer_entry_t {
    std::string name;
    uint32_t offset;  // relative to the archive offset
    uint32_t stored_size;
    uint32_t file_size;
    uint32_t flags;
};

struct mpq_writer_t {
    uint32_t hash_table_size = 16;
    std::vector<mpq_writer_entry_t> entries;
    bool write_failed = false;
    uint64_t end = 0;  // absolute end of the data written so far
};

struct FileCloser {
    void operator()(FILE *f) const {
        if (f)
            fclose(f);
    }
};
using mpq_file_ptr = std::unique_ptr<FILE, FileCloser>;

struct mpq_archive_t {
    recursive_lock_t lock;
    mpq_file_ptr file;
    const uint8_t *memory = nullptr;
    uint32_t memory_size = 0;
    uint32_t memory_pos = 0;
    char name[MPQ_MAX_NAME] = {};
    uint32_t archive_offset = 0;
    std::vector<std::unique_ptr<mpq_path_node_t>> path_cache;
    uint32_t path_cache_buckets = 0;
    mpq_header_t header = {};
    std::vector<mpq_hash_entry_t> hash_table;
    uint32_t hash_entries = 0;  // loaded; may be fewer than the header's slots
    std::vector<mpq_block_entry_t> block_table;
    uint32_t sector_size = 0;
    // One unpacked and one stored sector, shared by every read; not cleared, so a large sector
    // size costs memory only once reads use it.
    std::unique_ptr<uint8_t[]> sector_buffer;
    std::unique_ptr<uint8_t[]> stored_buffer;
    uint64_t file_size = 0;              // bytes of the file or buffer the archive lives in
    uint8_t writer = 0;
    std::unique_ptr<mpq_writer_t> writer_state;
    // One inflate state per archive, reset per sector instead of set up each time.
    z_stream inflater = {};
    bool inflater_ready = false;
    ~mpq_archive_t();
};

struct mpq_file_t {
    mpq_archive_t *archive = nullptr;
    mpq_archive_t *owned_archive = nullptr;
    uint8_t *owned_buffer = nullptr;  // malloc'd; freed with free()
    uint32_t block_index = 0;
    uint32_t file_size = 0;
    uint32_t position = 0;
    uint32_t stored_size = 0;
    uint32_t flags = 0;
    int32_t key = 0;
    uint32_t sector_count = 0;
    std::vector<uint32_t> sector_offsets;
    std::vector<uint8_t> cached;  // one sector, or the whole unpacked single-unit member
    uint32_t cached_length = 0;
    uint32_t cached_sector = 0;   // sector number plus one; 0 none
    mpq_archive_t *pinned_archive = nullptr;  // the mounted archive kept open for this member
};

bool SFileOpenArchive(const char *path, uint32_t priority, uint32_t flags, mpq_archive_t **out);
bool SFileOpenArchiveFromMemory(const void *buffer, uint32_t size, uint32_t flags, mpq_archive_t **out);
bool SFileCloseArchive(mpq_archive_t *archive);

bool SFileOpenFileEx(mpq_archive_t *archive, const char *name, uint32_t scope, mpq_file_t **out);
// The member owns the memory archive and `buffer` (malloc'd) on success only.
bool SFileOpenFileFromArchiveMemory(uint8_t *buffer, uint32_t size, const char *name, uint32_t scope,
                                    mpq_file_t **out);
bool SFileCloseFile(mpq_file_t *file);

const char *BaseNamePtr(const char *path);
void TrimEdgeSlashes(char *path);
// Writes the canonical member key (lower case, backslashes, edges trimmed) into `out`.
void CanonicalizeMpqKey(const char *name, char out[MPQ_MAX_KEY + 1]);
// Path cache, then hash table; MPQ_NOT_FOUND when absent. Caller holds the archive lock.
uint32_t MpqPathCacheLookup(mpq_archive_t *archive, const char *key);
uint32_t Mpq_LookupBlock(mpq_archive_t *archive, const char *name);
bool SFileOpenNestedFile(mpq_archive_t *archive, const char *name, mpq_file_t **out);
// The first '.' at or after `from` that starts an archive extension (".mpq", ".vrm", ".vrx",
// any case) directly followed by a slash or backslash: where a nested path splits.
const char *Mpq_NextNestedSplit(const char *from);

// Reads `length` bytes at `offset` from the archive's start of file or buffer (not the
// archive offset); returns the bytes read. Caller holds the archive lock.
uint32_t Mpq_ReadRaw(mpq_archive_t *archive, uint64_t offset, void *dst, uint32_t length);
