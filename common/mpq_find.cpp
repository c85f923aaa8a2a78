// Listfile enumeration: the names come from "(listfile)" in listfile order, and each result
// carries the member's block entry when the archive really holds that name.
#include "common/mpq_find.h"

#include "common/mpq_archive.h"
#include "common/mpq_read.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

constexpr const char *kListfile = "(listfile)";

// The tests run from widest to narrowest, so a '*' anywhere but at the end is compared as an
// ordinary character. For the mask "war*" the last branch but one compares just "war". Lines
// arrive with '/' already turned into '\', so a mask has to spell paths with '\'.
bool Matches(std::string_view mask, std::string_view line) {
    if (mask.empty() || mask == "*")
        return true;
    if (mask.back() == '*')
        return line.starts_with(mask.substr(0, mask.size() - 1));
    return line == mask;
}

// Needs find->next below find->count and the archive lock held; it uses up one name per call.
void Deliver(mpq_find_t *find, mpq_find_data_t *data) {
    const std::string &name = find->names[find->next++];
    // Clearing first ends the name with a NUL at whatever length is copied, and leaves the numbers
    // 0 on a miss.
    memset(data, 0, sizeof(*data));
    const size_t n = std::min<size_t>(name.size(), MPQ_FIND_NAME_CHARS - 1);
    memcpy(data->name, name.data(), n);
    // This points into the caller's own struct, so a copied struct still refers to the first one's
    // name.
    data->plain_name = data->name;
    char key[MPQ_MAX_KEY + 1];
    CanonicalizeMpqKey(name.c_str(), key);
    const uint32_t block = key[0] ? MpqPathCacheLookup(find->archive, key) : MPQ_NOT_FOUND;
    if (block < find->archive->block_table.size()) {
        const mpq_block_entry_t &b = find->archive->block_table[block];
        data->block_index = block;
        data->file_size = b.file_size;
        data->flags = b.flags;
        data->stored_size = b.stored_size;
    }
}

}  // namespace

bool Mpq_ReadListfile(mpq_archive_t *archive, std::string *text) {
    mpq_file_t *file = nullptr;
    if (!SFileOpenFileEx(archive, kListfile, 0, &file))
        return false;
    const uint32_t size = SFileGetFileSize(file, nullptr);
    const uint32_t have = Mpq_ReadInPieces(file, text);
    SFileCloseFile(file);
    return size > 0 && have == size;
}

mpq_find_t *SFileFindFirstFile(mpq_archive_t *archive, const char *mask, mpq_find_data_t *data) {
    if (!archive || !data)
        return nullptr;
    rlock_guard guard(archive->lock);
    std::string text;
    if (!Mpq_ReadListfile(archive, &text))
        return nullptr;
    auto *find = new mpq_find_t{};
    find->archive = archive;
    // The zeroed buffer has one char more than is copied, so a cut mask still ends in a NUL.
    strncpy(find->mask, mask ? mask : "", MPQ_FIND_MASK_CHARS);
    size_t start = 0;
    while (start < text.size()) {
        // Either character ends a line, so "a\r\nb" yields "a", an empty line and "b"; the empty
        // one is skipped below.
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        for (char &c : line)
            if (c == '/')
                c = '\\';
        const size_t first = line.find_first_not_of('\\');
        if (first == std::string::npos)
            continue;  // empty, or only slashes
        line = line.substr(first, line.find_last_not_of('\\') - first + 1);
        if (Matches(find->mask, line))
            find->names.push_back(std::move(line));
    }
    find->count = static_cast<uint32_t>(find->names.size());
    // A handle is given out only with a first result, so callers need no separate check for an
    // empty search.
    if (find->count == 0) {
        delete find;
        return nullptr;
    }
    Deliver(find, data);
    return find;
}

bool SFileFindNextFile(mpq_find_t *find, mpq_find_data_t *data) {
    if (!find || !data || find->next >= find->count)
        return false;
    rlock_guard guard(find->archive->lock);
    Deliver(find, data);
    return true;
}

bool SFileFindClose(mpq_find_t *find) {
    delete find;
    return true;
}
