// Candidate installation folders: where they are looked for, which are kept, their order
// and the label each row of the setup page shows.
// This host has no registry and no drive letters: the user's home folder and the local
// mount points stand in for the drives, each searched with the usual install folders.
#include "client/front/vth_data.h"
#include "platform/sys_mounts.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Collects the folders that may hold the game and words their rows on the setup page. VTHData_Find
// lets the environment variable, the home folder, the mounts and the folders next to the game add
// candidates in that order, each through VTHData_Consider, which probes, filters and appends. The
// order matters: a folder found twice keeps its first label, and once the list is full later
// sources add nothing. Ranking happens only after collection.
constexpr std::array<const char *, 8> kInstallFolders = {
    "Program Files (x86)/Vorthane (Legacy)", "Program Files/Vorthane (Legacy)",
    "Games/Vorthane (Legacy)",               "Vorthane (Legacy)",
    "Program Files (x86)/Vorthane",          "Program Files/Vorthane",
    "Games/Vorthane",                        "Vorthane",
};

// Relative names, so they are looked up from the process's working folder.
constexpr std::array<const char *, 3> kNextToTheGame = {".", "data", "Vorthane"};

constexpr const char *kSourceEnvironment = "VORTHANE_PATH";
constexpr const char *kSourceInstalled = "Installed";
constexpr const char *kSourceDisc = "CD or disc image";
constexpr const char *kSourceRemovable = "SD card or USB";
constexpr const char *kSourceNextToGame = "Next to the game";

bool SameIgnoringCase(const char *a, const char *b) {
    for (;; ++a, ++b) {
        unsigned char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
        if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
        if (x != y) return false;
        if (!x) return true;
    }
}

// Lower ranks sort earlier. A folder with neither flag, kept for its notice or as remastered,
// comes last.
int RankOf(const vth_data_t *d) {
    if (d->has_expansion) return 0;
    if (d->has_base) return 1;
    return 2;
}

// HOME wins over the password database; an empty result means neither gave a folder.
std::string HomeFolder() {
    const char *home = getenv("HOME");
    if (home && *home) return home;
    if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

// The install folders under one root, each under its spelling on disk.
void ConsiderRoot(vth_list_t *list, std::string root, const char *label) {
    while (!root.empty() && root.back() == '/') root.pop_back();  // "/" gives "/Games/..."
    for (const char *folder : kInstallFolders) {
        std::string wanted = root + "/" + folder;
        char spelled[VTH_PATH_SIZE];
        // Only a folder that exists, and whose spelled path fits the buffer, is passed on to be
        // probed.
        if (VTHData_SpelledPath(wanted.c_str(), true, spelled, sizeof spelled))
            VTHData_Consider(list, spelled, label);
    }
}

const char *MountLabel(sys_mount_kind_t kind) {
    switch (kind) {
    case SYS_MOUNT_DISC: return kSourceDisc;
    case SYS_MOUNT_REMOVABLE: return kSourceRemovable;
    case SYS_MOUNT_FIXED: break;
    }
    return kSourceInstalled;
}

}  // namespace

void VTHData_Describe(const vth_data_t *folder, char *out, size_t size) {
    if (!out || size == 0) return;
    char suffix[VTH_VERSION_SIZE + 4] = "";
    if (folder->version[0]) {
        const char *v = folder->version;
        // The length is capped at 31, so " (", the version, ")" and the terminator always fit
        // suffix.
        int keep = int(strnlen(v, VTH_VERSION_SIZE - 1));
        // A version without spaces is cut at its third dot: "1.2.3.4567" is shown as "1.2.3". One
        // that contains a space is kept whole.
        if (!memchr(v, ' ', keep)) {
            int dots = 0;
            for (int i = 0; i < keep; ++i)
                if (v[i] == '.' && ++dots == 3) {
                    keep = i;
                    break;
                }
        }
        snprintf(suffix, sizeof suffix, " (%.*s)", keep, v);
    }
    // Tested first, so a remastered folder is never labelled as damaged or empty.
    if (folder->remastered)
        snprintf(out, size, "Vorthane: Gildrune files%s, not the classic game files", suffix);
    else if (folder->has_base && folder->has_expansion)
        snprintf(out, size, "Orvandel + The Sallowmere%s", suffix);
    else if (folder->has_base)
        snprintf(out, size, "Orvandel%s", suffix);
    else if (folder->notice[0])
        snprintf(out, size, "Damaged Vorthane files");
    else
        snprintf(out, size, "No Vorthane game files (Vorn.mpq) here");
}

void VTHData_Consider(vth_list_t *list, const char *path, const char *source_label) {
    // getenv's null for an unset variable ends here, and a full list returns before the disk is
    // touched.
    if (!path || !*path || list->count >= list->capacity) return;
    vth_data_t found;
    VTHData_Probe(path, &found);
    // The probe's own answer is not enough, because remastered folders and those with a notice are
    // listed too, so that the user sees why they cannot be used.
    if (!found.has_base && !found.remastered && !found.notice[0]) return;
    // Compares the path the probe filled in, not the argument, and leaves the earlier row as it
    // is.
    for (int i = 0; i < list->count; ++i)
        if (SameIgnoringCase(list->items[i].path, found.path)) return;
    snprintf(found.source, sizeof found.source, "%s", source_label ? source_label : "");
    list->items[list->count++] = found;
}

int VTHData_Rank(const vth_data_t *a, const vth_data_t *b) { return RankOf(a) - RankOf(b); }

int VTHData_Find(vth_data_t *out, int capacity) {
    if (!out || capacity <= 0) return 0;
    // The list works directly in the caller's array, so nothing is copied out at the end.
    vth_list_t list{out, 0, capacity};

    VTHData_Consider(&list, getenv("VORTHANE_PATH"), kSourceEnvironment);
    // An empty home is skipped because ConsiderRoot would turn it into "/Games/Vorthane" and the
    // like, searching the file system's root.
    if (std::string home = HomeFolder(); !home.empty()) ConsiderRoot(&list, home, kSourceInstalled);
    for (const sys_mount_t &m : Sys_LocalMounts()) ConsiderRoot(&list, m.dir, MountLabel(m.kind));
    for (const char *folder : kNextToTheGame) {
        char spelled[VTH_PATH_SIZE];
        if (VTHData_SpelledPath(folder, true, spelled, sizeof spelled))
            VTHData_Consider(&list, spelled, kSourceNextToGame);
    }

    // Only the first list.count records were filled, so the sort stops there.
    std::sort(out, out + list.count, [](const vth_data_t &a, const vth_data_t &b) {
        return VTHData_Rank(&a, &b) < 0;
    });
    return list.count;
}
