// Installation folders of the game: archive checks, the version file, candidate folders,
// their ranking and row labels, and the executable-version report of start-up.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int VTH_PATH_SIZE = 256;       // vth_data_t.path
inline constexpr int VTH_VERSION_SIZE = 32;     // vth_data_t.version
inline constexpr int VTH_NOTICE_SIZE = 200;     // vth_data_t.notice
inline constexpr int VTH_SOURCE_SIZE = 40;      // vth_data_t.source
inline constexpr int VTH_ENTRY_PATH_SIZE = 264; // folder, separator and entry name
inline constexpr int VTH_BUILD_INFO_MAX = 271;  // longest ".build.info" path read
inline constexpr int VTH_BUILD_LINE_MAX = 1023; // longest ".build.info" line kept
inline constexpr int VTH_SETUP_CAPACITY = 16;   // candidates the setup page lists

// Results of VTHData_CheckMpq.
enum {
    VTH_MPQ_COMPLETE = 0,
    VTH_MPQ_MISSING = 1,
    VTH_MPQ_NO_HEADER = 2,
    VTH_MPQ_INCOMPLETE = 3,
};

extern "C" {

// One installation folder, a plain record copied by value.
struct vth_data_t {
    char path[VTH_PATH_SIZE];
    uint8_t has_base;       // "Vorn.mpq" has a complete header
    uint8_t has_expansion;  // "Vornx.mpq" complete and "VornxLocal.mpq" present
    uint8_t has_local;      // "VornLocal.mpq" present
    uint8_t remastered;     // the Gildrune layout, without "Vorn.mpq"
    uint8_t has_patch;      // "VornPatch.mpq" present
    char version[VTH_VERSION_SIZE];
    char notice[VTH_NOTICE_SIZE];
    char source[VTH_SOURCE_SIZE];
};

// A list of candidates being collected.
struct vth_list_t {
    vth_data_t *items;
    int count;
    int capacity;
};

}  // extern "C"

// True when folder/name exists and is a directory exactly when want_directory; on true
// out_path (when given) receives the path as the file system spells every part of it.
// Names match in any letter case; a path that does not fit its buffer is not found.
bool VTHData_FindEntry(const char *folder, const char *name, bool want_directory,
                       char *out_path, size_t out_size);

// The path as the file system spells it (parts matched in any letter case) when it names
// a directory exactly when want_directory; out may be null to test only.
bool VTHData_SpelledPath(const char *path, bool want_directory, char *out, size_t size);

// 0 complete, 1 missing, 2 no MPQ header (or unopenable), 3 incomplete; the sizes in MB
// are filled when a header was found.
int VTHData_CheckMpq(const char *folder, const char *name, unsigned *size_mb,
                     unsigned *expected_mb);

// The game version from the folder's ".build.info"; out stays empty when there is none.
void VTHData_ReadVersion(const char *folder, char out[VTH_VERSION_SIZE]);

// Fills out for the folder and answers has_base.
bool VTHData_Probe(const char *path, vth_data_t *out);

// The path of an archive in the folder, spelled as on disk.
bool VTHData_ArchivePath(const char *folder, const char *name, char *out, size_t size);

// The setup page's row label of a folder.
void VTHData_Describe(const vth_data_t *folder, char *out, size_t size);

// Probes path and appends it, labelled, when it is worth showing and not listed yet.
void VTHData_Consider(vth_list_t *list, const char *path, const char *source_label);

// Sort order of candidates: complete expansion first, then base only, then the rest.
int VTHData_Rank(const vth_data_t *a, const vth_data_t *b);

// Collects the candidate folders into out, ranked, and answers how many.
int VTHData_Find(vth_data_t *out, int capacity);

// Start-up's report of the game executable's version resource.
void Game_StartupDiagnostics();
