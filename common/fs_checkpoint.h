// Checkpoints of the script workspace and the bindings that tie a save to one of them.
// A bind copies the live workspace (gzip where that is smaller); a restore expands it into a new scope.
#pragma once

#include <cstdint>

#include "common/fs_dirwalk.h"
#include "common/fs_save.h"
#include "common/fs_storage.h"

inline constexpr char fs_checkpoint_gzip_magic[] = "QLRPGZ1!";
inline constexpr int FS_CHECKPOINT_MAGIC_LEN = 8;
inline constexpr int FS_CHECKPOINT_GZIP_LEVEL = 1;
inline constexpr uint64_t FS_CHECKPOINT_BYTES_MAX = 512ull << 20;  // data of one bind or restore
inline constexpr int FS_CHECKPOINT_FILES_MAX = 2048;               // files of one bind or restore
inline constexpr uint64_t FS_CHECKPOINT_FILE_LIMIT = 4ull << 30;   // an expanded file stays below
inline constexpr int FS_CHECKPOINT_ENTRY_MAX = 128;                // characters of an entry name
inline constexpr int FS_CHECKPOINT_BLOCK = 65536;
inline constexpr int FS_SCOPE_LINE_MAX = 159;                      // a binding line is shorter
inline constexpr const char *FS_SCOPE_LINE_TAG = "QLRSCOPE2";

// What one bind or restore has used so far.
struct checkpoint_budget_t {
    uint64_t bytes;
    int files;
};

bool FS_CheckpointWinRoot(bool create, char out[FS_SAVE_PATH_SIZE]);
bool FS_ScopeBindingDir(bool create, char out[FS_SAVE_PATH_SIZE]);

bool FS_CheckpointEntryName(const char *name);
bool FS_CheckpointAllowed(const char *name, int depth, bool is_folder, const char *top);

// Tree operations work on open directories so that no step can be redirected through a link;
// the path texts only carry the 255-character limit of the names built from them.
bool FS_CheckpointWinCopy(int from, const char *from_path, int to, const char *to_path, int depth, const char *top,
                          checkpoint_budget_t *budget, bool compress);
int FS_CheckpointWinTreeHasData(int folder, int depth, const char *top);
bool FS_CheckpointWinRemove(int folder);

// Write "to" in the directory to_dir beside a temporary name and rename it into place; the
// destination must not exist. Compress succeeds only when the result is smaller than length.
bool FS_CheckpointWinCompress(int from_fd, int to_dir, const char *to, uint64_t length);
bool FS_CheckpointWinExpand(int from_fd, int to_dir, const char *to, uint64_t limit, uint64_t *written);

// The binding line: the tag, a 32-digit id, the size and the hash, nothing else but white space.
bool FS_ParseScopeBinding(const char *text, size_t len, char id[FS_SCOPE_ID_SIZE], uint64_t *size, uint64_t *hash);

bool FS_ScopeManualName(const char *save, char out[FS_SAVE_PATH_SIZE]);
bool FS_ScopeManualFingerprint(const char *save, uint64_t *size, uint64_t *hash);

bool FS_BindScriptSaveScope(const char *save);
bool FS_UnbindScriptSaveScope(const char *save);
bool FS_RestoreScriptSaveScope(const char *save);
// The session-change path's name for the same restore; no lock is taken either way.
bool FS_RestoreScriptSaveScopeUnlocked(const char *save);

// Removes, when no bind of any process is running, every checkpoint that no binding names
// (a bind cut short, an old checkpoint whose drop was cut short) and temporaries of dead binds.
void FS_SweepCheckpoints();

// Test seam: called at these stages of a bind, so a test can end the process there.
enum : int {
    FS_BIND_CHECKPOINT_MADE = 1,  // the new checkpoint folder exists, empty
    FS_BIND_FIRST_FILE,           // one file of it is written
    FS_BIND_CHECKPOINT_DONE,      // it is complete and on disk
    FS_BIND_LINE_WRITTEN,         // the new binding line is written beside the old one
    FS_BIND_LINE_RENAMED,         // the new binding has replaced the old; the old checkpoint remains
};
extern void (*fs_bind_stage_hook)(int stage);

// The published FNV-1a 64 hash, continued from hash over data.
inline constexpr uint64_t FS_FNV1A64_BASIS = 0xcbf29ce484222325ull;
uint64_t FS_Fnv1a64(uint64_t hash, const void *data, size_t len);
