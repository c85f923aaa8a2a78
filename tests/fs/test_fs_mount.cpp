// Mounting: data folders, archive slots and order, visibility by edition, the "path" listing.
#include "tests/fs/fs_fixture.h"

using namespace fstest;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Mounts generated archives and checks slot order, slot reuse, edition rules and folder handling.
// A data folder is searched with its subfolders, and archives take slots by their names, not by
// where they lie; a higher slot wins when several hold the same member. Edition rules are applied
// at read time from two cvars, so changing one takes effect without remounting. Messages are
// compared as whole text, so their order counts too.
TEST_F(FsTest, DataFolderMountsInNameOrder) {
    WriteArchive("vorn.MPQ", {{"a.txt", Text("base")}, {"both.txt", Text("base")}});
    WriteArchive("Patches/VornPatch.mpq", {{"both.txt", Text("patch")}});
    WriteArchive("Vornx.mpq", {{"both.txt", Text("expansion")}});
    WriteArchive("Sub/Deeper/VORNXLOCAL.mpq", {{"local.txt", Text("local")}});
    WriteLoose("readme.txt", "not an archive");
    // Has the extension but no archive header: it gets one message and no slot, and mounting the
    // folder still succeeds.
    WriteLoose("broken.mpq", "no header here");
    CaptureStderr();
    ASSERT_TRUE(FS_AddDataDirectory(dir.path.c_str()));
    const std::string base = dir.path.string();
    EXPECT_EQ(GetCapturedStderr(), "Added game directory '" + base + "'.\n" +
                                       "Can't add archive " + base + "/broken.mpq\n" +
                                       "Added archive '" + base + "/vorn.MPQ'.\n" +
                                       "Added archive '" + base + "/Patches/VornPatch.mpq'.\n" +
                                       "Added archive '" + base + "/Vornx.mpq'.\n" +
                                       "Added archive '" + base + "/Sub/Deeper/VORNXLOCAL.mpq'.\n");
    EXPECT_EQ(Read("both.txt"), "expansion");  // Vornx.mpq sits above VornPatch.mpq
    // Compares file names only, in any letter case and with backslashes as separators, so the
    // foreign folder in front doesn't matter.
    EXPECT_TRUE(FS_IsArchiveMounted("C:\\Games\\vornpatch.MPQ"));
    EXPECT_FALSE(FS_IsArchiveMounted("Other.mpq"));

    CaptureStderr();
    Com_Path_f();
    // Lists the folder first, then the archives from the lowest slot up, which is the reverse of
    // the order in which they win.
    EXPECT_EQ(GetCapturedStderr(), "Current search path:\n" + base + "\n" + base + "/vorn.MPQ\n" + base +
                                       "/Patches/VornPatch.mpq\n" + base + "/Vornx.mpq\n" + base +
                                       "/Sub/Deeper/VORNXLOCAL.mpq\n");
    EXPECT_FALSE(FS_AddDataDirectory(Path("missing").c_str()));
}

TEST_F(FsTest, SlotsAreSharedRefusedAndFreed) {
    WriteArchive("one.mpq", {{"x", Text("1")}});
    CaptureStderr();
    mpq_archive_t *a = FS_AddArchive(Path("one.mpq").c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(FS_AddArchive(Path("ONE.mpq").c_str()), a);  // same path, any case
    // Starts at 1 because one.mpq already holds slot 0, so the loop fills exactly the remaining
    // slots.
    for (int i = 1; i < FS_MAX_ARCHIVES; i++) {
        const std::string name = "n" + std::to_string(i) + ".mpq";
        WriteArchive(name, {{"x", Text("1")}});
        ASSERT_NE(FS_AddArchive(Path(name).c_str()), nullptr);
    }
    // A valid archive, so the null result below can only come from the full table.
    WriteArchive("extra.mpq", {{"x", Text("1")}});
    GetCapturedStderr();
    CaptureStderr();
    EXPECT_EQ(FS_AddArchive(Path("extra.mpq").c_str()), nullptr);
    EXPECT_EQ(GetCapturedStderr(), "");  // a 65th archive is refused silently
    FS_RemoveArchive(a);
    // The slot is left empty and the others don't move down. The next mount fills this gap, so a
    // new archive can end up below older ones.
    EXPECT_EQ(archives[0], nullptr);
    CaptureStderr();
    EXPECT_NE(FS_AddArchive(Path("extra.mpq").c_str()), nullptr);
    GetCapturedStderr();
    EXPECT_NE(archives[0], nullptr);
}

TEST_F(FsTest, EditionVisibility) {
    WriteArchive("Vorn.mpq", {{"Fonts\\f.txt", Text("base font")}, {"tex\\a.blp", Text("base blp")}});
    WriteArchive("VornLocal.mpq", {{"Scripts\\human.ai", Text("ai")}, {"scripts\\common.j", Text("common")}});
    WriteArchive("VornPatch.mpq", {{"Fonts\\f.txt", Text("patch font")}});
    WriteArchive("Vornx.mpq", {{"x.txt", Text("expansion only")}, {"Tex\\B.BLP", Text("x blp")}});
    WriteArchive("VornxLocal.mpq", {{"Fonts\\f.txt", Text("x font")}, {"Fonts\\g.txt", Text("x only font")},
                                    {"other.txt", Text("hidden")}});
    CaptureStderr();
    FS_AddDataDirectory(dir.path.c_str());
    GetCapturedStderr();

    EXPECT_EQ(Read("x.txt"), "expansion only");
    // With the expansion on, slot order alone decides: three archives hold this font, and
    // VornxLocal.mpq is the highest.
    EXPECT_EQ(Read("Fonts/f.txt"), "x font");
    EXPECT_EQ(Read("scripts\\human.ai"), "ai");

    Cvar_Set("fs_expansion", "0");
    // This script is hidden when the expansion is off, even with no prefix set, while common.j
    // from the same archive stays readable.
    EXPECT_EQ(Read("scripts\\human.ai"), "<none>");
    EXPECT_EQ(Read("scripts\\common.j"), "common");
    EXPECT_EQ(Read("x.txt"), "expansion only");  // no prefix set: everything else is visible
    // The prefix ignores letter case and covers both Vornx.mpq and VornxLocal.mpq. Their members
    // are now hidden unless the font or texture rule lets them through.
    Cvar_Set("fs_expansion_archive_prefix", "vornx");
    EXPECT_EQ(Read("x.txt"), "<none>");
    EXPECT_EQ(Read("other.txt"), "<none>");
    // By slot order alone the copy in VornxLocal.mpq would still win.
    EXPECT_EQ(Read("Fonts\\f.txt"), "patch font");  // the font rule prefers VornPatch.mpq's copy
    // No other archive holds this font, so the expansion's copy is served after all.
    EXPECT_EQ(Read("Fonts\\g.txt"), "x only font");
    EXPECT_EQ(Read("tex\\b.blp"), "x blp");  // textures fall back to every archive
    // Judged from the two names alone: neither archive is mounted under /d. A leading separator
    // and either kind of slash are accepted in the member name.
    EXPECT_FALSE(FS_ArchiveFileVisible("/d/Vornx.mpq", "x.txt"));
    EXPECT_TRUE(FS_ArchiveFileVisible("/d/VornxLocal.mpq", "\\Fonts/x"));
}

TEST_F(FsTest, FoldersAndUserPaths) {
    FS_AddGameDirectory("/tmp/a");
    // Folders are compared without letter case and an empty name is ignored, so one entry remains,
    // in its first spelling.
    FS_AddGameDirectory("/TMP/A");
    FS_AddGameDirectory("");
    char dirs[FS_MAX_GAME_DIRS][MAX_OSPATH];
    ASSERT_EQ(FS_GameDirectories(dirs, FS_MAX_GAME_DIRS), 1);
    EXPECT_STREQ(dirs[0], "/tmp/a");

    // A folder whose parent is a regular file cannot be made (root ignores permission bits).
    WriteLoose("plain", "x");
    char before[MAX_OSPATH];
    // Copied out, so that the comparison doesn't depend on what the returned pointer shows after
    // the next call.
    snprintf(before, sizeof(before), "%s", FS_HomePath());
    FS_SetHomeDirectory(Path("plain/home").c_str());
    // A home folder that can't be made is refused and the earlier one stays in force.
    EXPECT_STREQ(FS_HomePath(), before);
    FS_SetHomeDirectory(Path("user/home").c_str());
    EXPECT_EQ(std::string(FS_HomePath()), Path("user/home"));
    char path[MAX_OSPATH];
    EXPECT_GT(FS_UserPath("config.cfg", path, sizeof(path)), 0);
    EXPECT_EQ(std::string(path), Path("user/home") + "/config.cfg");
    // A buffer that is too small gives 0 and an empty string, not a shortened path that could name
    // another file.
    EXPECT_EQ(FS_UserPath("config.cfg", path, 8), 0);
    EXPECT_STREQ(path, "");
}
