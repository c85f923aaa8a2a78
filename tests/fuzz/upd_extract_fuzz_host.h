// Runs one fuzz input through an archive reader: the bytes become a file, are unpacked into
// a folder two levels down a scratch tree, and the tree is checked to hold nothing else.
#pragma once

#include "client/front/upd_extract.h"
#include "client/front/upd_fs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace updfuzz {

// folder holds no entry but a and b.
inline bool HoldsOnly(const std::string &folder, const char *a, const char *b) {
    DIR *d = opendir(folder.c_str());
    if (!d)
        return false;
    bool ok = true;
    while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..") && strcmp(e->d_name, a) && (!b || strcmp(e->d_name, b)))
            ok = false;
    closedir(d);
    return ok;
}

// Every entry under folder is a real folder or a plain file.
inline bool OnlyFilesAndFolders(const std::string &folder) {
    DIR *d = opendir(folder.c_str());
    if (!d)
        return false;
    bool ok = true;
    while (dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        const std::string path = folder + "/" + e->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) ||
            (S_ISREG(st.st_mode) && (st.st_mode & 07022)) || (S_ISDIR(st.st_mode) && !OnlyFilesAndFolders(path)))
            ok = false;
    }
    closedir(d);
    return ok;
}

inline int Run(const uint8_t *data, size_t size, const char *file_name) {
    static std::string top;
    if (top.empty()) {
        char pattern[] = "/tmp/qlm-fuzz-upd-XXXXXX";
        if (!mkdtemp(pattern))
            abort();
        top = pattern;
        if (mkdir((top + "/a").c_str(), 0700) != 0 || mkdir((top + "/a/b").c_str(), 0700) != 0)
            abort();
        atexit([] { UPD_RemoveTree(top.c_str()); });
    }
    const std::string file = top + "/a/b/" + file_name, out = top + "/a/b/out";
    FILE *f = fopen(file.c_str(), "wb");
    if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0)
        abort();
    char error[256];
    UPD_Extract(file.c_str(), out.c_str(), error, sizeof(error));
    // Nothing climbed out of the target, nothing but files and folders inside it, and no
    // extracted file is setuid, setgid, sticky or writable by others.
    if (!HoldsOnly(top, "a", nullptr) || !HoldsOnly(top + "/a", "b", nullptr) ||
        !HoldsOnly(top + "/a/b", file_name, "out"))
        abort();
    if (access(out.c_str(), F_OK) == 0 && !OnlyFilesAndFolders(out))
        abort();
    if (!UPD_RemoveTree(out.c_str()) || access(out.c_str(), F_OK) == 0)
        abort();
    return 0;
}

}  // namespace updfuzz
