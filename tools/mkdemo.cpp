// mkdemo: writes a small demo installation (the game's archive set with a few members and one
// playable map) into a folder, so the program and the tests run where the game is not installed.
// Usage: mkdemo FOLDER
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "common/mpq_archive.h"
#include "common/mpq_write.h"
#include "tests/map/map_builder.h"  // the same map the map load tests load

namespace {

// Creates the target folder, writes each archive of a fixed table into it, then adds one map two
// folders down. The table is plain data, and WriteDemoArchive turns one entry into one file. Work
// stops at the first failure with exit code 1, leaving what was already written; a wrong argument
// count gives 2.
constexpr const char *kDemoMap = "(2)Two Rivers.vrx";

struct DemoMember {
    const char *name;
    const char *text;
};

struct DemoArchive {
    const char *file;
    std::vector<DemoMember> members;
};

// Built on the first call and kept until exit. Some member names recur on purpose with different
// text: Fonts\Demo.txt reads "base font", "expansion font" or "patched font", so a reader can tell
// which archive a lookup came from.
const std::vector<DemoArchive> &DemoArchives() {
    static const std::vector<DemoArchive> archives = {
        {"Vorn.mpq",
         {{"Scripts\\common.j", "// demo common script\ntype agent extends handle\n"},
          {"Units\\UnitData.slk", "ID;PWXL;N;E\nC;Y1;X1;K\"unitID\"\nE\n"},
          {"Fonts\\Demo.txt", "base font\n"},
          {"Demo\\readme.txt", "Quillmoor demo installation: base archive.\n"}}},
        {"VornLocal.mpq",
         {{"Scripts\\human.ai", "// demo computer player script\n"},
          {"Demo\\readme.txt", "Quillmoor demo installation: local archive.\n"}}},
        {"Vornx.mpq",
         {{"Units\\UnitData.slk", "ID;PWXL;N;E\nC;Y1;X1;K\"unitID\"\nC;Y2;X1;K\"xdemo\"\nE\n"},
          {"Demo\\expansion.txt", "Quillmoor demo installation: expansion archive.\n"}}},
        {"VornxLocal.mpq", {{"Fonts\\Demo.txt", "expansion font\n"}}},
        {"VornPatch.mpq",
         {{"Fonts\\Demo.txt", "patched font\n"},
          {"Demo\\patch.txt", "Quillmoor demo installation: patch archive.\n"}}},
    };
    return archives;
}

bool WriteDemoArchive(const std::string &path, const DemoArchive &archive) {
    mpq_archive_t *a = nullptr;
    if (!SFileCreateArchive(path.c_str(), 0, uint32_t(archive.members.size()), &a))
        return false;
    bool ok = true;
    // The call stands before "&& ok", so later members are still added after one fails while the
    // failure is remembered. The length leaves out the terminator: "base font\n" is stored as 10
    // bytes.
    for (const DemoMember &m : archive.members)
        ok = SFileAddFileFromBuffer(a, m.name, m.text, uint32_t(std::char_traits<char>::length(m.text))) && ok;
    // Closing comes first in the expression so that the archive is closed even when a member
    // failed.
    return SFileCloseArchive(a) && ok;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: mkdemo FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    // A folder that already exists is accepted, so the tool can be run again on the same place.
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        fprintf(stderr, "mkdemo: cannot create %s\n", folder.c_str());
        return 1;
    }
    for (const DemoArchive &archive : DemoArchives()) {
        const std::string path = folder + "/" + archive.file;
        if (!WriteDemoArchive(path, archive)) {
            fprintf(stderr, "mkdemo: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    const std::string maps = folder + "/Maps";
    const std::string demo = maps + "/Demo";
    // mkdir makes one level at a time, so Maps must come before Maps/Demo, and the map is written
    // only once both exist.
    if ((mkdir(maps.c_str(), 0777) != 0 && errno != EEXIST) || (mkdir(demo.c_str(), 0777) != 0 && errno != EEXIST) ||
        !maptest::Map::Demo().Write(demo + "/" + kDemoMap)) {
        fprintf(stderr, "mkdemo: cannot write the demo map\n");
        return 1;
    }
    return 0;
}
