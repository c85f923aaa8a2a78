// Script-storage names from the game module's scripts: whatever is accepted stays one folder
// and one file name inside the workspace.
#include "common/fs_checkpoint.h"
#include "common/fs_storage.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {
// Judges one path component, not a whole path: empty text, the two dot names and a separator of
// either kind fail, while "a..b" passes.
bool StaysInside(const char *part) {
    return part[0] && strcmp(part, ".") != 0 && strcmp(part, "..") != 0 && !strchr(part, '/') && !strchr(part, '\\');
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string name(reinterpret_cast<const char *>(data), size);
    name = name.c_str();  // names arrive NUL-terminated
    char prefix[FS_SAVE_PATH_SIZE], file[FS_SAVE_PATH_SIZE];
    // Each name is tried both as a file and as a folder, and a refusal is a valid outcome.
    for (bool folder : {false, true}) {
        if (!FS_ParseScriptName(name.c_str(), folder, prefix, file))
            continue;
        if (!StaysInside(file) || strlen(file) > FS_SCRIPT_PART_MAX + 4)
            abort();
        if (prefix[0]) {
            std::string p = prefix;
            // Only the text after the first slash is checked as a component, so a second slash
            // aborts, as does an empty remainder.
            size_t slash = p.find('/');
            if (p.compare(0, 8, FS_SCRIPT_CAMPAIGN) != 0 || (slash != std::string::npos && !StaysInside(p.c_str() + slash + 1)))
                abort();
        }
    }
    char manual[FS_SAVE_PATH_SIZE];
    if (FS_ScopeManualName(name.c_str(), manual) && !StaysInside(manual))
        abort();
    if (FS_CheckpointEntryName(name.c_str()) && !StaysInside(name.c_str()))
        abort();
    return 0;
}
