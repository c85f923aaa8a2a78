// The map string table "vornmap.wts" (STRING n { lines }) and the map script "vornmap.j".
// Lines of a string are joined without any separator, as the map editor's reader does.
#include "common/cm_info.h"

#include "common/cm_bytes.h"
#include "common/cmodel.h"
#include "common/common.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>

namespace {

// Loads two text members through FS_ReadArchiveFileIntoString, whose buffer each reader frees when
// done. The string table loses its byte order mark and is parsed line by line into the `strings`
// of the given map information. The script is stored in `world` unparsed, with a flag that lets
// CM_MapScript tell a missing script from an empty one.
constexpr const char *kStringsMember = "vornmap.wts";
constexpr const char *kScriptMember = "vornmap.j";
constexpr const char *kScriptFallback = "scripts\\vornmap.j";

// Entries are gathered in file order and then put in front of the list, newest first.
void ParseStrings(const char *text, cm_mapinfo_t *info) {
    std::vector<cm_string_t> added;
    std::optional<cm_string_t> entry;
    bool inBlock = false;
    const char *p = text;
    while (*p) {
        const size_t run = strcspn(p, "\r\n");
        // Only the copy is cut to 1023 characters; `p` still moves past the whole line, so the
        // excess is dropped and not read as a new line.
        std::string line(p, std::min(run, CM_MAX_STRING_TEXT));
        p += run;
        // Takes a whole run of line ends at once, so CR LF pairs and blank lines yield no empty
        // lines.
        p += strspn(p, "\r\n");
        if (run == 0)
            continue;
        const size_t start = line.find_first_not_of("\t\r ");
        const std::string_view content = start == std::string::npos ? std::string_view() : std::string_view(line).substr(start);
        if (!inBlock) {
            if (content.starts_with("STRING ")) {
                int id = 0;
                // With no number after the word, `id` stays 0. A second header before any brace
                // replaces the first.
                sscanf(std::string(content).c_str(), "STRING %d", &id);
                entry = cm_string_t{id, {}};
            } else if (!content.empty() && content[0] == '{' && entry) {
                inBlock = true;
            }
            continue;
        }
        // Any line whose first visible character is a closing brace ends the string, and the rest
        // of that line is ignored.
        if (!content.empty() && content[0] == '}') {
            added.push_back(std::move(*entry));
            entry.reset();
            inBlock = false;
            continue;
        }
        // The trimming writes NULs into the buffer, so the size is then cut to match. Leading
        // blanks survive, because `line` is appended and not `content`.
        removeTrailingWhitespace(line.data());
        line.resize(strlen(line.c_str()));
        // The text never passes 1023 characters, so the subtraction can't wrap: with 1000 held, 23
        // more are taken, and a full string takes none.
        entry->text.append(line, 0, CM_MAX_STRING_TEXT - entry->text.size());
    }
    // A block still open at the end of the text is kept, while a header that never got its brace
    // is dropped.
    if (entry && inBlock)
        added.push_back(std::move(*entry));
    info->strings.insert(info->strings.begin(), std::make_move_iterator(added.rbegin()),
                         std::make_move_iterator(added.rend()));
}

}  // namespace

int PF_TextRemoveBom(char *text) {
    if (!text)
        return 4;
    const size_t n = strlen(text);
    const auto *u = reinterpret_cast<const unsigned char *>(text);
    size_t mark = 0;
    int kind = 0;
    if (n >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) {
        mark = 3;
        kind = 1;
    } else if (n >= 2 && u[0] == 0xFF && u[1] == 0xFE) {
        mark = 2;
        kind = 2;
    } else if (n >= 2 && u[0] == 0xFE && u[1] == 0xFF) {
        mark = 2;
        kind = 3;
    }
    // The extra 1 moves the NUL as well: a UTF-8 mark and one letter give n = 4, and 2 bytes are
    // moved. The ranges may overlap, hence memmove.
    if (mark)
        memmove(text, text + mark, n - mark + 1);
    return kind;
}

void removeTrailingWhitespace(char *text) {
    if (!text)
        return;
    size_t n = strlen(text);
    while (n > 0 && isspace(static_cast<unsigned char>(text[n - 1])))
        text[--n] = '\0';
}

char *FS_ReadArchiveFileIntoString(mpq_archive_t *archive, const char *member) {
    std::vector<uint8_t> bytes;
    if (!CM_ReadMember(archive, member, &bytes))
        return nullptr;
    // The zeroed extra byte is the terminator, so an empty member gives an empty string and not
    // null.
    char *text = static_cast<char *>(calloc(bytes.size() + 1, 1));
    if (text && !bytes.empty())
        memcpy(text, bytes.data(), bytes.size());
    return text;
}

void CM_ReadStringsInto(mpq_archive_t *archive, cm_mapinfo_t *info) {
    char *text = FS_ReadArchiveFileIntoString(archive, kStringsMember);
    if (!text)
        return;
    PF_TextRemoveBom(text);
    ParseStrings(text, info);
    free(text);
}

void CM_ReadStrings(mpq_archive_t *archive) { CM_ReadStringsInto(archive, &world.info); }

void CM_ReadMapScript(mpq_archive_t *archive) {
    char *text = FS_ReadArchiveFileIntoString(archive, kScriptMember);
    if (!text)
        text = FS_ReadArchiveFileIntoString(archive, kScriptFallback);
    if (!text) {
        Com_Error(0, "CM_ReadMapScript: missing vornmap.j / scripts\\vornmap.j in %s\n",
                  cm_loaded_map[0] ? cm_loaded_map : "(unknown)");
        return;
    }
    world.script = text;
    world.has_script = true;
    free(text);
}

const char *CM_MapScript() { return world.has_script ? world.script.c_str() : nullptr; }
