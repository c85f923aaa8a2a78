// Path operations of the updater: joining within the 256-character limit, parent folders,
// the list of a staged release's files and removal of a folder tree.
#pragma once

#include <string>
#include <vector>

inline constexpr int UPD_PATH_MAX = 256;       // every updater path stays below this
inline constexpr size_t UPD_LIST_MAX = 4096;   // staged files one release may hold

// a + "/" + b, or a alone when b is empty; false when the result would pass 255 characters.
bool upd_join(char out[UPD_PATH_MAX], const char *a, const char *b);

// Creates every parent folder of path (not path itself); false when the parent is no folder.
bool upd_mkdirs(const char *path);

// Appends the plain files under root/relative, recursively, as "/"-joined paths relative to
// root, in the order the system lists them; links are neither listed nor entered. False when
// a folder cannot be read, a path reaches 256 characters or there are more than 4096 files:
// a list cut short would install half a release. out_of_memory tells a failed allocation.
bool upd_list(const char *root, const char *relative, std::vector<std::string> &list, bool *out_of_memory);

// Deletes a file, or a folder with everything in it. A link is removed as a link and never
// followed, so a link inside the tree cannot reach files outside it. True when path is gone.
bool UPD_RemoveTree(const char *path);
