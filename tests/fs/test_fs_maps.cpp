// Finds, "dir", the map list with map sources, map-name resolution and user map files.
#include <cstdio>

#include "common/cmd.h"
#include "common/mpq_find.h"
#include "tests/fs/fs_fixture.h"

using namespace fstest;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Checks how maps are found, listed, resolved by name and saved as user files. RunDir tokenizes a
// console line before calling Com_Dir_f, which takes its arguments from there, and returns what
// was printed to standard error. FsMapsTest mounts one tree of loose files, an unpacked map folder
// and an archive, with names that clash on purpose. The path validity and download tests don't use
// that tree.
std::string RunDir(const std::string &line) {
    Cmd_TokenizeString(line.c_str());
    CaptureStderr();
    Com_Dir_f();
    return GetCapturedStderr();
}

// The callback is a plain function pointer and can't capture, so the vector travels through the
// context pointer. push_back copies the name, so it needn't outlive the call.
std::vector<std::string> ListMaps() {
    std::vector<std::string> maps;
    FS_ListMaps([](const char *p, void *c) { static_cast<std::vector<std::string> *>(c)->push_back(p); }, &maps);
    return maps;
}

}  // namespace

class FsMapsTest : public FsTest {
protected:
    void SetUp() override {
        FsTest::SetUp();
        WriteLoose("game/Maps/A/Hill.vrx", "loose hill");
        WriteLoose("game/Maps/b.VRX", "loose b");
        WriteLoose("game/Maps/notes.txt", "not a map");
        // A folder with a map extension counts as a map in both "dir" and the map list.
        MakeFolders("game/Maps/Unpacked.vrx");
        WriteLoose("game/Maps/Unpacked.vrx/vornmap.vri", "unpacked");
        WriteArchive("game/Vorn.mpq", {{"Maps\\B\\hill.vrm", Text("archived hill")},
                                       {"Maps\\b.vrx", Text("archived b")},
                                       {"Maps\\c.vrx", Text("archived c")},
                                       {"Units\\x.txt", Text("x")}});
        CaptureStderr();
        FS_AddDataDirectory(Path("game").c_str());
        GetCapturedStderr();
    }
};

TEST_F(FsMapsTest, DirFiltersByExtensionLooseFirst) {
    const std::string out = RunDir("dir Maps vrx");
    // Loose names come in directory order, so compare them as a set, then the archive's.
    std::vector<std::string> lines;
    for (size_t s = 0, e; (e = out.find('\n', s)) != std::string::npos; s = e + 1)
        lines.push_back(out.substr(s, e - s));
    // Three loose names, two archived ones and the count line. "dir" doesn't merge layers, so
    // b.VRX and b.vrx both appear. The assertion must stop the test here, since the lines are
    // indexed below.
    ASSERT_EQ(lines.size(), 6u) << out;
    std::vector<std::string> loose(lines.begin(), lines.begin() + 3);
    // Sorts by byte value, which puts capitals first: A, Unpacked, then b.
    std::sort(loose.begin(), loose.end());
    EXPECT_EQ(loose, (std::vector<std::string>{"Maps\\A\\Hill.vrx", "Maps\\Unpacked.vrx", "Maps\\b.VRX"}));
    EXPECT_EQ(lines[3], "Maps\\b.vrx");
    EXPECT_EQ(lines[4], "Maps\\c.vrx");
    EXPECT_EQ(lines[5], "5 files");

    EXPECT_EQ(RunDir("dir Units"), "Units\\x.txt\n1 files\n");
    // The extension matches with or without its dot and in any letter case.
    EXPECT_EQ(RunDir("dir Units .TXT"), "Units\\x.txt\n1 files\n");
    EXPECT_EQ(RunDir("dir " + std::string(512, 'p')), "dir: path is too long\n");
    EXPECT_EQ(RunDir("dir Nothing"), "0 files\n");
}

TEST_F(FsMapsTest, MapListOnceEachSorted) {
    // Six map names become five: the loose b.VRX hides the archived b.vrx and keeps its own
    // spelling. Sorting ignores letter case, and "b." comes before "B\" because a dot sorts below
    // a backslash.
    EXPECT_EQ(ListMaps(), (std::vector<std::string>{"Maps\\A\\Hill.vrx", "Maps\\b.VRX", "Maps\\B\\hill.vrm",
                                                    "Maps\\c.vrx", "Maps\\Unpacked.vrx"}));
}

TEST_F(FsMapsTest, ResolvingMapNames) {
    char path[MAX_OSPATH];
    // Returns 0 for one match, 1 for none and 2 for several. "Hill" fits both Maps\A\Hill.vrx and
    // Maps\B\hill.vrm, since letter case and extension don't count.
    EXPECT_EQ(FS_ResolveMapPath("Hill", path, sizeof(path)), 2);
    EXPECT_EQ(FS_ResolveMapPath("c", path, sizeof(path)), 0);
    EXPECT_STREQ(path, "Maps\\c.vrx");
    EXPECT_EQ(FS_ResolveMapPath("Nope", path, sizeof(path)), 1);
    EXPECT_EQ(FS_ResolveMapPath("", path, sizeof(path)), 1);
    EXPECT_EQ(FS_ResolveMapPath("maps/a/hill.vrx", path, sizeof(path)), 0);  // any letter case on disk
    // A name with folders is taken as a path: slashes become backslashes, but the caller's letter
    // case is kept, not the spelling on disk.
    EXPECT_STREQ(path, "maps\\a\\hill.vrx");
    EXPECT_EQ(FS_ResolveMapPath("Maps/none.vrx", path, sizeof(path)), 1);
    EXPECT_TRUE(FS_MapBaseEquals("Maps\\A\\HILL.vrx", "hill"));
    EXPECT_FALSE(FS_MapBaseEquals("Maps\\A\\Hilly.vrx", "hill"));
}

TEST_F(FsMapsTest, MapSourcesServeListedMaps) {
    // Of these list lines only the first yields a map, once blanks, quotes and the carriage return
    // are trimmed. A line with a folder, one without a map extension, one whose member isn't in
    // the archive and an empty one add nothing.
    WriteArchive("menu/Menu.mpq", {{"lists\\maps.txt", Text("  \"(2)Fen Crossing.vrx\"\r\n\tbad\\line.vrx\nnotamap.txt\n"
                                                             "Missing.vrx\n\n")},
                                   {"Content\\Maps\\(2)Fen Crossing.vrx", Text("fen")}});
    CaptureStderr();
    ASSERT_NE(FS_AddArchive(Path("menu/Menu.mpq").c_str()), nullptr);
    GetCapturedStderr();
    // The source finds its archive by file name alone, in any letter case, so the folder given
    // here doesn't matter. Reading maps\menu\(2)Fen Crossing.vrx swaps the first prefix for the
    // second and opens Content\Maps\(2)Fen Crossing.vrx.
    FS_RegisterArchiveMapSource("/anywhere/menu.MPQ", "lists\\maps.txt", "Maps/Menu/", "Content/Maps/");
    FS_RegisterArchiveMapSource("x.mpq", "", "v", "m");  // refused: no list member
    const std::vector<std::string> maps = ListMaps();
    EXPECT_NE(std::find(maps.begin(), maps.end(), "Maps\\Menu\\(2)Fen Crossing.vrx"), maps.end());
    // The five maps of the fixture plus the one from the list.
    EXPECT_EQ(maps.size(), 6u);
    EXPECT_EQ(Read("maps\\menu\\(2)Fen Crossing.vrx"), "fen");
    EXPECT_EQ(Read("Maps\\Menu\\"), "<none>");
}

TEST(FsUserMaps, PathValidity) {
    // The length limit lies at 223 characters: 5 for "Maps\", 214 letters and 4 for ".vrx" pass,
    // and one letter more fails.
    struct Case {
        std::string path;
        bool valid;
    } cases[] = {
        {"Maps/Download/x.vrx", true},
        {"maps\\x.VRM", true},
        {"Maps\\..\\x.vrx", false},
        {"Maps\\x.mpq", false},
        {"Mapsx\\x.vrx", false},
        {"Units\\x.vrx", false},
        {"Maps\\" + std::string(215, 'a') + ".vrx", false},  // 224 characters
        {"Maps\\" + std::string(214, 'a') + ".vrx", true},
        {"Maps\\a\tb.vrx", false},
        {"Maps\\a:b.vrx", false},
        {"Maps\\a|b.vrx", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FS_UserMapPathValid(c.path.c_str()), c.valid) << c.path;
}

namespace {
// Makes the last step of a kept download fail, with the new text already written.
int FailingRename(const char *, const char *) { return -1; }
}  // namespace

TEST_F(FsTest, DownloadsReplaceOnlyWhenKept) {
    FS_SetHomeDirectory(Path("home").c_str());
    FS_AddUserMapsDirectory();
    EXPECT_TRUE(FS_DirectoryExists(Path("home/Maps/Download").c_str()));
    const std::string disk = Path("home/Maps/Download/x.vrx");
    const std::string part = disk + ".part";
    // Writes text as a user map and closes it with keep; the result is true only when the new text
    // has replaced the file.
    auto download = [&](const char *text, bool keep) {
        FILE *f = FS_CreateUserMap("maps\\download\\x.vrx");  // the folders' letter case is reused
        // EXPECT is used because ASSERT can't return from a lambda that yields a value; the check
        // below then keeps fputs from a null file.
        EXPECT_NE(f, nullptr);
        if (!f)
            return false;
        fputs(text, f);
        return FS_CloseUserMap("maps\\download\\x.vrx", f, keep);
    };
    EXPECT_TRUE(download("old", true));
    EXPECT_EQ(mpqtest::ReadAll(disk), Text("old"));
    EXPECT_FALSE(download("new", false));
    EXPECT_FALSE(std::filesystem::exists(part));
    EXPECT_EQ(mpqtest::ReadAll(disk), Text("old"));
    FS_SetUserMapRenameHook(FailingRename);
    EXPECT_FALSE(download("new", true));
    // The hook outlasts a single call, so it must be cleared before the download that should
    // succeed.
    FS_SetUserMapRenameHook(nullptr);
    EXPECT_FALSE(std::filesystem::exists(part));
    EXPECT_EQ(mpqtest::ReadAll(disk), Text("old"));
    EXPECT_TRUE(download("new", true));
    EXPECT_EQ(mpqtest::ReadAll(disk), Text("new"));
    char out[MAX_OSPATH];
    // Asking for the disk path also creates the folder it lies in, as the check on Maps/Other
    // shows.
    EXPECT_TRUE(FS_UserMapDiskPath("Maps/Other/y.vrx", out, sizeof(out)));
    EXPECT_EQ(std::string(out), Path("home/Maps/Other/y.vrx"));
    EXPECT_TRUE(FS_DirectoryExists(Path("home/Maps/Other").c_str()));
    EXPECT_EQ(FS_CreateUserMap("Maps\\..\\x.vrx"), nullptr);
}
