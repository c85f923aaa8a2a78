// Script storage: scope id, name rules, paths, copy, rename, remove and the link rule.
#include "saves_fixture.h"

#include <regex>

namespace saves_test {
namespace {

using Storage = SavesTest;

TEST_F(Storage, ScriptSavePathNormalisesCampaignAndZones) {
    std::string p = StoragePath(2, 1, "carrowen/zones/act1");
    // The saves path is put into a pattern, so each regex metacharacter in it gets a backslash
    // first: "$&" in the replacement is the matched character. Otherwise a dot in the path would
    // match any character.
    std::regex shape(std::regex_replace(saves().string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                     "/campaigns/[0-9a-f]{32}/live/Carrowen/Zones/act1\\.sav");
    EXPECT_TRUE(std::regex_match(p, shape)) << p;
    EXPECT_TRUE(fs::is_directory(live() / "Carrowen" / "Zones"));
    // A backslash separates parts just like a slash. The campaign name gets its fixed spelling,
    // while act2 and the file name keep theirs, and an extension already there is not added again.
    EXPECT_EQ(StoragePath(2, 1, "CARROWEN\\act2\\Boss.SAV"), (live() / "Carrowen" / "act2" / "Boss.SAV").string());
    EXPECT_EQ(StoragePath(2, 1, "top"), (live() / "top.sav").string());
    EXPECT_EQ(strlen(FS_ScriptScopeIdentity()), 32u);
}

TEST_F(Storage, NameRules) {
    struct Case {
        std::string name;
        bool ok;
    };
    const std::string p64(64, 'p');
    // Windows device names are refused with or without an extension, as "Com1.txt" shows, but
    // COM0, COM10 and conx are ordinary names. A part may have 64 characters, not 65. A name has
    // one part or three: "Carrowen/z" has two and "Carrowen/z/a/b" four, so both fail.
    const Case cases[] = {
        {"con", false},          {"Com1.txt", false},     {"aux ", false},        {"LPT9", false},
        {"nul.x.y", false},      {p64 + "q", false},      {".h", false},          {"n ", false},
        {"n.", false},           {"a!b", false},          {"a:b", false},         {"Carrowen/z", false},
        {"Other/z/a", false},    {"Carrowen/z/a/b", false}, {"Carrowen//a", false}, {"/a", false},
        {"COM0", true},          {"COM10", true},         {"lpt0.x", true},       {"conx", true},
        {p64, true},             {"a b-c_d.e", true},     {"Carrowen/" + p64 + "/" + p64, true},
    };
    // An empty path is how the helper shows refusal. The quotes in the failure text make a
    // trailing space visible, as in "n ".
    for (const Case &c : cases)
        EXPECT_EQ(!StoragePath(2, 1, c.name.c_str()).empty(), c.ok) << '"' << c.name << '"';
    // A whole name longer than 200 characters is refused even with valid parts.
    std::string p60(60, 'x');
    // 9 + 60 + 1 + 60 = 130 characters, with each part below its own limit of 64.
    EXPECT_TRUE(StoragePath(2, 1, ("Carrowen/" + p60 + "/" + p60).c_str()).size() > 0);
    EXPECT_TRUE(StoragePath(2, 1, ("Carrowen/" + p64 + "/" + p64 + p64.substr(0, 60)).c_str()).empty());
}

TEST_F(Storage, TypesAndKinds) {
    // The first argument picks the place: type 0 lies in the home folder and keeps the name as
    // given, type 1 lies in the save folder and gets the extension.
    EXPECT_EQ(StoragePath(0, 0, "rejoin.txt"), (home_ / "rejoin.txt").string());
    EXPECT_EQ(StoragePath(1, 1, "slot"), (saves() / "slot.sav").string());
    for (const char *bad : {"../x", "a/b", "a\\b", ".", ".."}) {
        EXPECT_EQ(StoragePath(0, 1, bad), "") << bad;
        EXPECT_EQ(StoragePath(1, 1, bad), "") << bad;
    }
    EXPECT_EQ(StoragePath(2, 0, "act1"), "");  // no read path for a script save
    EXPECT_EQ(StoragePath(0, 2, "x"), "");
    EXPECT_EQ(StoragePath(9, 0, "x"), "");
    EXPECT_EQ(StoragePath(2, 1, ""), "");

    // Asked before and after the file is written, so the file itself is what changes the answer.
    // The write path requested in between makes folders but no file.
    EXPECT_FALSE(PF_StoragePath(2, 2, "act1", nullptr, 0));  // exists needs no buffer
    WriteFile(StoragePath(2, 1, "act1"), "x");
    EXPECT_TRUE(PF_StoragePath(2, 2, "act1", nullptr, 0));
    EXPECT_TRUE(PF_StoragePath(2, 2, "ACT1.sav", nullptr, 0));  // resolves another letter case

    // Cache: the read path needs the folder, the write path makes it.
    EXPECT_EQ(StoragePath(3, 0, "c1"), "");
    // Cache names get no extension, unlike script saves.
    EXPECT_EQ(StoragePath(3, 1, "c1"), (live() / "cache" / "c1").string());
    // c1 was never written. The read path now succeeds because the write request above made the
    // folder, so a path returned here does not mean that the file exists.
    EXPECT_EQ(StoragePath(3, 0, "c1"), (live() / "cache" / "c1").string());
    EXPECT_EQ(StoragePath(3, 1, "a/b"), "");
    fs::create_directories(live() / "cache" / "d");
    EXPECT_EQ(StoragePath(3, 1, "d"), "");  // a folder is no cache file
}

TEST_F(Storage, CopySave) {
    WriteFile(StoragePath(2, 1, "Carrowen/a1/src"), "payload");
    // With type 2 the second argument selects the edit: 0 copies a save, 1 renames a zone folder
    // and 2 removes one.
    EXPECT_TRUE(PF_EditStorage(2, 0, "Carrowen/a1/src", "Carrowen/Zones/dst"));
    EXPECT_EQ(ReadFile(live() / "Carrowen" / "Zones" / "dst.sav"), "payload");
    WriteFile(live() / "Carrowen" / "a1" / "src.sav", "newer");
    // The destination is spelled "zones" here and "Zones" above, and both reach one file, so this
    // copy replaces the first.
    EXPECT_TRUE(FS_ScriptCopySave("Carrowen/a1/src", "Carrowen/zones/dst"));  // replaces
    EXPECT_EQ(ReadFile(live() / "Carrowen" / "Zones" / "dst.sav"), "newer");

    EXPECT_TRUE(FS_ScriptCopySave("Carrowen/a1/src", "carrowen/a1/src.sav"));  // itself: it exists
    // Copying a save onto itself succeeds just when the save exists; equal names alone are not
    // enough.
    EXPECT_FALSE(FS_ScriptCopySave("missing", "missing"));
    EXPECT_FALSE(FS_ScriptCopySave("missing", "other"));
    EXPECT_FALSE(FS_ScriptCopySave("Carrowen/a1/src", "con"));
    // The destination "dir" becomes dir.sav, which is a folder here, so it cannot be replaced by a
    // file.
    fs::create_directories(live() / "dir.sav");
    EXPECT_FALSE(FS_ScriptCopySave("Carrowen/a1/src", "dir"));
    EXPECT_FALSE(PF_EditStorage(2, 0, "Carrowen/a1/src", nullptr));

    std::set<std::string> names;  // no temporary file stays behind
    for (auto &e : fs::recursive_directory_iterator(live()))
        names.insert(e.path().filename().string());
    // rfind with start 0 gives 0 only for a name that begins with "vrs", the prefix of the
    // temporary files.
    for (const std::string &n : names)
        EXPECT_NE(n.rfind("vrs", 0), 0u) << n;
}

TEST_F(Storage, RenameAndRemoveZoneFolders) {
    WriteFile(StoragePath(2, 1, "Carrowen/z1/a"), "a");
    WriteFile(StoragePath(2, 1, "Carrowen/z1/b"), "b");
    // A trailing slash is accepted. Source and destination are the same folder once case is
    // ignored, and that is refused.
    EXPECT_FALSE(PF_EditStorage(2, 1, "Carrowen/z1", "carrowen/Z1/"));  // same name but for case
    EXPECT_TRUE(PF_EditStorage(2, 1, "Carrowen/z1/", "Carrowen/z2"));
    EXPECT_EQ(ReadFile(live() / "Carrowen" / "z2" / "a.sav"), "a");
    EXPECT_FALSE(fs::exists(live() / "Carrowen" / "z1"));
    fs::create_directories(live() / "Carrowen" / "z3");
    // z3 is empty. A POSIX rename would silently replace an empty folder, so the refusal has to
    // come from a check made before it.
    EXPECT_FALSE(FS_ScriptRenameDirectory("Carrowen/z2", "Carrowen/z3"));  // destination exists
    EXPECT_FALSE(FS_ScriptRenameDirectory("Carrowen/none", "Carrowen/z4"));
    EXPECT_FALSE(FS_ScriptRenameDirectory("z2", "z4"));  // one part is no folder name

    fs::create_directories(live() / "Carrowen" / "z2" / "sub");
    // A subfolder blocks the whole removal. It must be found before the first file is deleted, or
    // a.sav would be gone although the call failed.
    EXPECT_FALSE(PF_EditStorage(2, 2, "Carrowen/z2", nullptr));
    EXPECT_TRUE(fs::exists(live() / "Carrowen" / "z2" / "a.sav"));  // nothing removed
    fs::remove(live() / "Carrowen" / "z2" / "sub");
    EXPECT_TRUE(PF_EditStorage(2, 2, "Carrowen/z2", nullptr));
    EXPECT_FALSE(fs::exists(live() / "Carrowen" / "z2"));
    EXPECT_FALSE(FS_ScriptRemoveDirectory("Carrowen/z2"));
}

// Each level of the workspace, replaced by a link to a folder outside it.
TEST_F(Storage, LinkAtAnyLevelStopsEveryOperation) {
    const char *levels[] = {"campaigns", "scope", "live", "Carrowen", "Carrowen/z1", "cache"};
    for (const char *level : levels) {
        SCOPED_TRACE(level);
        // Each round starts with a new scope, so the folders are built afresh and nothing depends
        // on the level tested before.
        FS_ResetScriptSaveScope();
        WriteFile(StoragePath(2, 1, "Carrowen/z1/a"), "a");
        WriteFile(StoragePath(2, 1, "top"), "t");
        WriteFile(StoragePath(3, 1, "c"), "c");
        // Worked out after the three writes, because the paths of "scope" and "live" contain the
        // id that those writes create.
        fs::path target = std::string(level) == "campaigns" ? saves() / "campaigns"
                          : std::string(level) == "scope"   ? saves() / "campaigns" / fs_script_session
                          : std::string(level) == "live"    ? live()
                                                            : live() / level;
        fs::path outside = root_ / ("outside-" + std::to_string(&level - levels));
        // The real folder is moved and a link with the old name points to it, so the same files
        // can still be reached. A refusal is therefore due to the link and not to a missing file.
        fs::rename(target, outside);
        fs::create_directory_symlink(outside, target);
        auto before = Tree(outside);

        // The zone operations pass through every level but the cache, the cache ones the reverse.
        const bool zoneWay = std::string(level) != "cache";
        // True for campaigns, scope, live and cache. Carrowen and Carrowen/z1 lie beside the
        // cache, so a link there must leave cache paths working.
        const bool cacheWay = std::string(level) == "cache" ||
                              (std::string(level).find('/') == std::string::npos && std::string(level) != "Carrowen");
        char out[256];
        EXPECT_EQ(PF_StoragePath(3, 1, "c2", out, sizeof(out)), !cacheWay);
        if (zoneWay) {
            EXPECT_FALSE(PF_StoragePath(2, 1, "Carrowen/z1/new", out, sizeof(out)));
            EXPECT_FALSE(PF_StoragePath(2, 2, "Carrowen/z1/a", nullptr, 0));
            EXPECT_FALSE(FS_ScriptCopySave("Carrowen/z1/a", "Carrowen/z1/b"));
            EXPECT_FALSE(FS_ScriptRenameDirectory("Carrowen/z1", "Carrowen/z9"));
            EXPECT_FALSE(FS_ScriptRemoveDirectory("Carrowen/z1"));
        }
        // The save to bind to exists, so its absence cannot be the reason why the binding fails.
        WriteFile(saves() / "s.sav", "save");
        EXPECT_FALSE(FS_BindScriptSaveScope("s"));
        EXPECT_FALSE(FS_RemoveCurrentLiveWorkspace());
        // The link leads to real files, so an operation that followed it would add, change or
        // delete something in this snapshot.
        EXPECT_EQ(Tree(outside), before);

        // Removing a symbolic link deletes the link and not the folder behind it. The folder then
        // moves back, so the next reset finds an ordinary tree.
        fs::remove(target);
        fs::rename(outside, target);
    }
}

TEST_F(Storage, LinkAsTheFileItselfIsRefused) {
    WriteFile(root_ / "victim", "keep");
    // The path must be obtained first, because once the link is there the same request returns an
    // empty string.
    fs::path p = StoragePath(2, 1, "x");
    fs::create_symlink(root_ / "victim", p);
    EXPECT_EQ(StoragePath(2, 1, "x"), "");
    EXPECT_FALSE(PF_StoragePath(2, 2, "x", nullptr, 0));
    EXPECT_FALSE(FS_ScriptCopySave("x", "y"));
    WriteFile(StoragePath(2, 1, "y"), "src");
    // Now the link is the destination. Writing through it would overwrite the victim file, which
    // the last check rules out.
    EXPECT_FALSE(FS_ScriptCopySave("y", "x"));
    EXPECT_EQ(ReadFile(root_ / "victim"), "keep");
}

TEST_F(Storage, FailingRandomSourceMeansNoScope) {
    Sys_SetRandomFailure(true);
    EXPECT_STREQ(FS_ScriptScopeIdentity(), "");
    // 32 digits and a NUL. The text shows that a failed call leaves the caller's buffer untouched.
    char id[33] = "unchanged";
    EXPECT_FALSE(FS_GenerateScriptScopeId(id));
    EXPECT_STREQ(id, "unchanged");
    char out[256];
    EXPECT_FALSE(PF_StoragePath(2, 1, "a", out, sizeof(out)));
    EXPECT_FALSE(PF_StoragePath(3, 1, "a", out, sizeof(out)));
    EXPECT_FALSE(PF_StoragePath(2, 2, "a", nullptr, 0));
    EXPECT_FALSE(FS_ScriptRoot(out, true));
    EXPECT_FALSE(FS_ScriptCopySave("a", "b"));
    EXPECT_FALSE(FS_ScriptRemoveDirectory("Carrowen/z"));
    // The id is needed before the first folder, so failure leaves not even the campaigns folder
    // behind.
    EXPECT_FALSE(fs::exists(saves() / "campaigns"));
    Sys_SetRandomFailure(false);
    // The failure is not remembered: the next request tries again and gets a full id.
    EXPECT_EQ(strlen(FS_ScriptScopeIdentity()), 32u);
}

TEST_F(Storage, ResetRemovesWorkspaceAndNextUseTakesANewScope) {
    WriteFile(StoragePath(2, 1, "Carrowen/z/a"), "a");
    // Copied into a string, because the reset empties fs_script_session and a pointer to it would
    // then show "".
    std::string first = fs_script_session;
    fs::path firstScope = saves() / "campaigns" / first;
    FS_ResetScriptSaveScope();
    EXPECT_FALSE(fs::exists(firstScope));
    EXPECT_STREQ(fs_script_session, "");
    EXPECT_NE(FS_ScriptScopeIdentity(), first);
}

}  // namespace
}  // namespace saves_test
