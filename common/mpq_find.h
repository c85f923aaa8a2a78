// Enumerating an archive's members through its "(listfile)", by a simple mask.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct mpq_archive_t;

inline constexpr int MPQ_FIND_MASK_CHARS = 259;
inline constexpr int MPQ_FIND_NAME_CHARS = 260;

struct mpq_find_t {
    mpq_archive_t *archive;
    char mask[MPQ_FIND_MASK_CHARS + 1];
    uint32_t count;
    std::vector<std::string> names;
    uint32_t next;
};

struct mpq_find_data_t {
    char name[MPQ_FIND_NAME_CHARS];  // at most 259 used
    const char *plain_name;          // points at name
    uint32_t block_index;            // the four numbers are 0 when no member has the name
    uint32_t file_size;
    uint32_t flags;
    uint32_t stored_size;
};

// "" or "*" match every line, "prefix*" the lines beginning with prefix, anything else the
// line equal to it; case-sensitive, as the names stand in the listfile.
mpq_find_t *SFileFindFirstFile(mpq_archive_t *archive, const char *mask, mpq_find_data_t *data);
bool SFileFindNextFile(mpq_find_t *find, mpq_find_data_t *data);
bool SFileFindClose(mpq_find_t *find);

// Reads "(listfile)" in pieces, so a claimed size the archive cannot back costs only the bytes
// really delivered; *text gets what arrived. True when the listfile was read whole and is not empty.
bool Mpq_ReadListfile(mpq_archive_t *archive, std::string *text);
