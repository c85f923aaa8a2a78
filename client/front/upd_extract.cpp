// The entry path rule, the choice of reader by file name and the writing of extracted files.
// Paths from an archive are outside input: only what passes UPD_SafeEntry is ever created.
#include "client/front/upd_extract.h"
#include "client/front/upd_extract_file.h"

#include "common/files.h"
#include "common/fs_dirwalk.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns an untrusted entry name into a path below the target folder, picks the reader for an
// archive and opens the output files. A reader passes the name through UPD_SafeEntry first and
// hands the result to upd_entry_mode and upd_create_entry, which rely on its normal form. The
// failure helpers return false, so a caller can report and return in one statement. No state is
// kept between calls.
constexpr std::array<std::string_view, 4> upd_dirs = {"bin", "lib", "share", "licenses"};
constexpr size_t UPD_COMPONENT_MAX = 255;

// "libx.so", "libx.so.1", "libx.so.1.2": a stem, ".so", then dot-separated version numbers.
bool upd_shared_object(std::string_view name) {
    // A stem may itself contain ".so", so a bad tail moves on to the next match: "a.so.b.so.1"
    // fails at ".b" and passes at the second ".so".
    for (size_t at = name.find(".so"); at != std::string_view::npos; at = name.find(".so", at + 1)) {
        if (at == 0)
            continue;
        std::string_view tail = name.substr(at + 3);
        bool ok = true;
        while (ok && !tail.empty()) {
            size_t digits = 1;
            while (digits < tail.size() && tail[digits] >= '0' && tail[digits] <= '9')
                ++digits;
            // digits counts the dot too, so 1 means a dot with no number after it and "x.so." is
            // refused.
            ok = tail[0] == '.' && digits > 1;
            tail.remove_prefix(digits);
        }
        if (ok)
            return true;
    }
    return false;
}

bool upd_top_file(const char *name, upd_platform_t platform) {
    if (platform == upd_platform_t::windows)
        return strlen(name) >= 5 && (FS_FoldEndsWith(name, ".exe") || FS_FoldEndsWith(name, ".dll"));
    return strcmp(name, UPD_PROGRAM_FILE) == 0 || upd_shared_object(name);
}

}  // namespace

// Builds out one component at a time, then judges the finished path: "./lib//x" becomes "lib/x"
// and passes because its first component is "lib". A refusal empties out again, so no partial path
// is left behind.
bool UPD_SafeEntry(const char *entry, char *out, size_t size, upd_platform_t platform) {
    if (!out || size == 0)
        return false;
    out[0] = 0;
    if (!entry || !entry[0] || entry[0] == '/' || entry[0] == '\\' || strchr(entry, ':'))
        return false;
    size_t len = 0, first_len = 0;
    int kept = 0;
    for (const char *p = entry; *p;) {
        const char *start = p;
        // Both separators split on every platform, so a ".." between backslashes is caught as
        // well. The cast keeps bytes from 0x80 up, as in UTF-8 names, from counting as negative
        // and so as control bytes.
        for (; *p && *p != '/' && *p != '\\'; ++p)
            if (static_cast<unsigned char>(*p) < 0x20)
                return (out[0] = 0, false);
        const std::string_view part(start, size_t(p - start));
        if (*p)
            ++p;
        if (part.empty() || part == ".")
            continue;
        // The >= keeps room for the NUL: with size 8, "bin/abc" fits (3 + 1 + 3 = 7) and
        // "bin/abcd" is refused.
        if (part == ".." || part.size() > UPD_COMPONENT_MAX || len + (kept ? 1 : 0) + part.size() >= size)
            return (out[0] = 0, false);
        if (kept)
            out[len++] = '/';
        memcpy(out + len, part.data(), part.size());
        len += part.size();
        out[len] = 0;
        if (kept++ == 0)
            first_len = part.size();
    }
    bool ok = false;
    // Only components that were kept count, so "lib/" is judged as a top-level file, not as a
    // folder.
    if (kept == 1) {
        ok = upd_top_file(out, platform);
    } else if (kept > 1) {
        const std::string_view first(out, first_len);
        for (std::string_view dir : upd_dirs)
            ok = ok || first == dir;
    }
    if (!ok)
        out[0] = 0;
    return ok;
}

bool UPD_Extract(const char *file, const char *folder, char *error, size_t size) {
    const char *name = upd_archive_name(file);
    if (FS_FoldEndsWith(name, ".tar.gz"))
        return upd_untar(file, folder, error, size);
    if (FS_FoldEndsWith(name, ".zip"))
        return upd_unzip(file, folder, error, size);
    return upd_fail(error, size, "%s is neither .tar.gz nor .zip", name);
}

bool upd_vfail(char *error, size_t size, const char *fmt, va_list ap) {
    if (error && size)
        vsnprintf(error, size, fmt, ap);
    return false;
}

bool upd_fail(char *error, size_t size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    upd_vfail(error, size, fmt, ap);
    va_end(ap);
    return false;
}

const char *upd_archive_name(const char *file) {
    const char *slash = strrchr(file, '/');
    return slash ? slash + 1 : file;
}

unsigned upd_entry_mode(const char *safe, unsigned archive_mode) {
    // An archive mode of 0666 becomes 0644 and 04777 becomes 0755.
    return strcmp(safe, UPD_PROGRAM_FILE) == 0 ? 0755u : (archive_mode & 0755u);
}

FsFd upd_create_entry(const char *folder, const char *safe, unsigned mode) {
    char path[UPD_PATH_MAX];
    if (!upd_join(path, folder, safe))
        return FsFd();
    FsFd dir = FS_DirOpenPath(folder);
    if (!dir.ok() && FS_CreateDirectoryPath(folder))
        dir = FS_DirOpenPath(folder);
    // safe holds no "." or ".." and no empty component, so each step goes one folder down.
    const char *part = safe;
    // For "lib/a/b.so" this enters "lib", then "a" inside it, and leaves part at "b.so". Each
    // folder is opened relative to the one before, so a path already walked is not looked up
    // again.
    for (const char *slash; dir.ok() && (slash = strchr(part, '/'));) {
        char name[UPD_PATH_MAX];
        memcpy(name, part, size_t(slash - part));
        name[slash - part] = 0;
        // The result is ignored because the folder may already exist; if it could not be made, the
        // openat below fails and ends the loop.
        mkdirat(dir.get(), name, 0777);
        dir = FsFd(openat(dir.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        part = slash + 1;
    }
    if (!dir.ok())
        return FsFd();
    // A second entry of the same name replaces the first; O_EXCL never follows a link.
    unlinkat(dir.get(), part, 0);
    FsFd file(openat(dir.get(), part, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // The umask would cut a mode given to openat, so the file starts private and fchmod then sets
    // the exact bits.
    if (file.ok() && fchmod(file.get(), mode) != 0)
        file.close();
    return file;
}
