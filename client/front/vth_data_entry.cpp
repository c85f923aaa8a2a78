// Finding entries of an installation folder in any letter case.
// Copies made from Windows keep their own spelling ("VORN.MPQ", "Data"), so every part of a
// path is tried exactly first and then matched with ASCII case folding; the path the file
// system spells is the one reported, so that later opens and labels use the real names.
#include "client/front/vth_data.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

bool SameFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
        if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
        if (x != y) return false;
    }
    return true;
}

enum class Want { Directory, File };

bool IsKind(const std::string &path, Want want) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    switch (want) {
    case Want::Directory: return S_ISDIR(st.st_mode);
    case Want::File: return S_ISREG(st.st_mode);  // a pipe or device could block the open
    }
    return false;
}

std::string Join(const std::string &dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    if (dir.back() == '/') return dir + std::string(name);
    return dir + "/" + std::string(name);
}

// Resolves path part by part; the last part must be of the wanted kind, the others folders.
bool ResolveCase(std::string_view path, Want want, std::string &out) {
    std::string exact(path);
    if (IsKind(exact, want)) {
        out = exact;
        return true;
    }
    std::string cur = (!path.empty() && path[0] == '/') ? "/" : "";
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty()) continue;
        bool last = path.find_first_not_of('/', end) == std::string_view::npos;
        Want need = last ? want : Want::Directory;
        std::string candidate = Join(cur, part);
        if (part == "." || part == ".." || IsKind(candidate, need)) {
            cur = candidate;
            continue;
        }
        DIR *dir = opendir(cur.empty() ? "." : cur.c_str());
        if (!dir) return false;
        bool found = false;
        while (dirent *e = readdir(dir)) {
            if (!SameFolded(e->d_name, part)) continue;
            std::string spelled = Join(cur, e->d_name);
            if (IsKind(spelled, need)) {
                cur = spelled;
                found = true;
                break;
            }
        }
        closedir(dir);
        if (!found) return false;
    }
    if (cur.empty()) return false;
    out = cur;
    return true;
}

}  // namespace

bool VTHData_SpelledPath(const char *path, bool want_directory, char *out, size_t size) {
    if (!path || !*path) return false;
    std::string spelled;
    if (!ResolveCase(path, want_directory ? Want::Directory : Want::File, spelled)) return false;
    if (out) {
        if (spelled.size() + 1 > size) return false;
        memcpy(out, spelled.c_str(), spelled.size() + 1);
    }
    return true;
}

bool VTHData_FindEntry(const char *folder, const char *name, bool want_directory,
                       char *out_path, size_t out_size) {
    if (!folder || !*folder || !name || !*name) return false;
    char joined[VTH_ENTRY_PATH_SIZE];
    int n = snprintf(joined, sizeof joined, "%s/%s", folder, name);
    if (n < 0 || n >= VTH_ENTRY_PATH_SIZE) return false;  // never cut a path and use it
    return VTHData_SpelledPath(joined, want_directory, out_path, out_size);
}

bool VTHData_ArchivePath(const char *folder, const char *name, char *out, size_t size) {
    if (!folder || !*folder || !name || !*name || !out || size == 0) return false;
    return VTHData_FindEntry(folder, name, false, out, size);
}
