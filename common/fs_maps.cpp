// The list of playable maps (loose and archived maps once each, then the map sources' lists),
// sorted without regard to case, and the resolution of a bare map name against it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/fs_internal.h"
#include "common/mpq_find.h"
#include "common/mpq_read.h"

namespace {

// Builds a fresh list of map paths on each call: first from a file search under Maps, then, under
// fs_lock, from the list member of each registered source. Every path passes through map_list_t,
// which drops repeats and holds the limit, and the result is sorted before the callback sees it.
// Resolving a bare name runs that same listing with a counting callback, while a name with a slash
// or a map extension skips the listing and is only tested for existence.
struct map_list_t {
    std::vector<std::string> paths;
    bool Add(const std::string &path) {
        if (paths.size() >= FS_MAX_MAPS)
            return false;
        // A repeat counts as success, because false makes the callers stop adding; the first
        // spelling seen is the one kept.
        for (const auto &p : paths)
            if (FS_FoldEqual(p.c_str(), path.c_str()))
                return true;
        paths.push_back(path);
        return true;
    }
};

// The names one map source's list member holds, each checked to be served by that source.
void AddSourceMaps(const fs_map_source_t &s, map_list_t &list) {
    mpq_archive_t *a = FS_FindMountedByFileNameLocked(s.archive);
    mpq_file_t *f = nullptr;
    if (!a || !SFileOpenFileEx(a, s.list_member, 0, &f))
        return;
    const uint32_t size = f->file_size;
    std::string text;
    if (size >= 1 && size <= FS_MAP_LIST_MAX_BYTES) {
        text.resize(size);
        uint32_t got = 0;
        if (!SFileReadFile(f, text.data(), size, &got) || got != size)
            text.clear();
    }
    SFileCloseFile(f);
    size_t start = 0;
    // Runs one step past the last character so that a final line without a newline is still taken.
    // In "a.vrm\r\nb.vrm" the cuts fall at 5, 6 and 12, and the empty line between \r and \n is
    // dropped below.
    for (size_t i = 0; i <= text.size(); i++) {
        if (i < text.size() && text[i] != '\r' && text[i] != '\n')
            continue;
        std::string line = text.substr(start, i - start);
        start = i + 1;
        const size_t lead = line.find_first_not_of(" \t");
        line = lead == std::string::npos ? "" : line.substr(lead);
        if (!line.empty() && line[0] == '"') {
            // Text after the closing quote is ignored; with no closing quote rfind finds the
            // opening one at 0, and the rest of the line is the name.
            const size_t close = line.rfind('"');
            line = close > 0 ? line.substr(1, close - 1) : line.substr(1);
        }
        if (line.empty() || line.find_first_of("/\\") != std::string::npos || !FS_IsMapPath(line.c_str()))
            continue;
        const std::string path = std::string(s.virtual_prefix) + line;
        if (path.size() > FS_NORMALIZED_MAX)
            continue;
        mpq_file_t *served = FS_OpenFromMapSource(s, path.c_str());
        if (!served)
            continue;
        FS_CloseFile(served);
        if (!list.Add(path))
            return;
    }
}

}  // namespace

bool FS_IsMapPath(const char *path) {
    return path && (FS_PathHasExtension(path, ".vrm") || FS_PathHasExtension(path, ".vrx"));
}

bool FS_MapBaseEquals(const char *path, const char *name) {
    const char *file = BaseNamePtr(path);
    const size_t n = strlen(name);
    // Both map extensions have four characters, so "foo" matches "Foo.vrm" (7 = 3 + 4) but not
    // "Foo2.vrm".
    return strlen(file) == n + 4 && FS_FoldStartsWith(file, name);
}

int FS_CompareMapPaths(const char *a, const char *b) { return FS_FoldCompare(a, b); }

int FS_ListMaps(void (*callback)(const char *, void *), void *context) {
    map_list_t list;
    mpq_find_data_t data;
    fs_find_t *find = FS_FindFirstFile("Maps\\*", &data);
    for (bool more = find != nullptr; more; more = FS_FindNextFile(find, &data)) {
        char path[MAX_OSPATH];
        FS_NormalizePath(data.name, path, sizeof(path));
        if (FS_IsMapPath(path) && !list.Add(path))
            break;
    }
    FS_FindClose(find);
    {
        rlock_guard guard(fs_lock);
        for (int i = 0; i < num_map_archive_sources; i++)
            AddSourceMaps(map_archive_sources[i], list);
    }
    std::sort(list.paths.begin(), list.paths.end(),
              [](const std::string &a, const std::string &b) { return FS_CompareMapPaths(a.c_str(), b.c_str()) < 0; });
    if (callback)
        for (const auto &p : list.paths)
            callback(p.c_str(), context);
    return int(list.paths.size());
}

// Returns 0 for one match, 1 for none or for bad arguments, and 2 when several maps share the
// name; buffer then holds the first of them in sorted order.
int FS_ResolveMapPath(const char *name, char *buffer, int size) {
    if (buffer && size > 0)
        buffer[0] = 0;
    if (!name || !*name || !buffer || size <= 0)
        return 1;
    if (strpbrk(name, "/\\") || FS_IsMapPath(name)) {
        char path[MAX_OSPATH];
        FS_NormalizePath(name, path, sizeof(path));
        snprintf(buffer, size_t(size), "%s", path);
        return FS_FileExists(path) ? 0 : 1;
    }
    struct match_t {
        const char *name;
        char *buffer;
        int size;
        int count;
    } m{name, buffer, size, 0};
    FS_ListMaps(
        [](const char *path, void *context) {
            auto *m = static_cast<match_t *>(context);
            if (!FS_MapBaseEquals(path, m->name))
                return;
            if (m->count++ == 0)
                snprintf(m->buffer, size_t(m->size), "%s", path);
        },
        &m);
    return m.count == 0 ? 1 : m.count == 1 ? 0 : 2;
}
