// Start-up's report of the game executable's version, read from its version resource.
#include "platform/pe_version.h"
#include "client/front/vth_data.h"
#include "client/front/vth_data_diag.h"
#include "common/cvar.h"
#include "common/files.h"

#include <array>
#include <cstdio>

namespace {

// Prints the game executable's version to stderr when a cvar asks for it. Game_StartupDiagnostics
// passes ReadLooseGameFile to VTH_ReportExecutableVersion, which tries the names in this order and
// stops at the first file with a readable version.
constexpr std::array<const char *, 2> kExecutables = {"Vorthane.exe", "vorn.exe"};
constexpr size_t kSmallestExecutable = 90;

// Loose files only: an archive member of that name is not the installed executable.
bool ReadLooseGameFile(const char *name, std::vector<uint8_t> &bytes) {
    uint32_t size = 0;
    void *data = FS_ReadLooseFile(name, &size, 0);
    if (!data) return false;
    const auto *p = static_cast<const uint8_t *>(data);
    // Copied so that the file system's buffer can be freed before returning.
    bytes.assign(p, p + size);
    FS_FreeFile(data);
    return true;
}

}  // namespace

void VTH_ReportExecutableVersion(vth_loose_reader_t read) {
    bool any_file = false;
    for (const char *name : kExecutables) {
        std::vector<uint8_t> bytes;
        // A file under 90 bytes is treated as if it were not there.
        if (!read(name, bytes) || bytes.size() < kSmallestExecutable) continue;
        any_file = true;
        pe_version_t v;
        // A file without a readable version does not end the search, but any_file remembers it for
        // the closing message.
        if (!PE_ReadVersion(bytes, &v)) continue;
        fprintf(stderr, "VTH data executable: %s\n", name);
        fprintf(stderr, "VTH executable version: %u.%u.%u.%u\n", v.file[0], v.file[1], v.file[2],
                v.file[3]);
        // The product version is printed only when one of its four numbers differs from the file
        // version.
        if (v.product[0] != v.file[0] || v.product[1] != v.file[1] ||
            v.product[2] != v.file[2] || v.product[3] != v.file[3])
            fprintf(stderr, "VTH product version: %u.%u.%u.%u\n", v.product[0], v.product[1],
                    v.product[2], v.product[3]);
        return;
    }
    if (any_file)
        fputs("VTH executable version: unavailable (version resource not found)\n", stderr);
    else
        fputs("VTH executable version: unavailable (Vorthane.exe/vorn.exe not found)\n", stderr);
}

void Game_StartupDiagnostics() {
    Cvar_GetD("vth_report_data_version", "0", 0,
              "report the Vorthane executable version resource at startup");
    // The default of 0 keeps start-up from reading the executables at all.
    if (Cvar_Integer("vth_report_data_version", 0) == 0) return;
    VTH_ReportExecutableVersion(ReadLooseGameFile);
}
