// Save folder, save list, save paths and save deletion.
#include "saves_fixture.h"

#include <vector>

namespace saves_test {
namespace {

// The void pointer carries the destination vector through a plain C callback. push_back makes a
// std::string copy, so the names stay valid after the visit ends. It appends and clears nothing,
// so a vector used for two visits holds the names of both.
void Collect(const char *name, void *user) { static_cast<std::vector<std::string> *>(user)->push_back(name); }

// Compares the returned count with the number of callbacks, so a test that calls this also checks
// that the visitor reports each name once in its total.
std::vector<std::string> Listed() {
    std::vector<std::string> names;
    int n = FS_VisitSaveNames(Collect, &names);
    EXPECT_EQ(n, static_cast<int>(names.size()));
    return names;
}

using SaveList = SavesTest;

TEST_F(SaveList, NewestFirstThenNameIgnoringCase) {
    ASSERT_TRUE(FS_EnsureSaveDirectory());
    for (const char *f : {"c.sav", "B.sav", "a.sav", "x.SAV", "old.sav"}) {
        WriteFile(saves() / f, "s");
        // Equal times leave the name to decide the order. In byte order 'B' (66) comes before 'a'
        // (97), so the expected a, B, c can only come from a comparison that ignores case.
        SetMtime(saves() / f, 1000);
    }
    // By name the order would be a, B, c, old, x. The time 2000 moves x to the front, which shows
    // that time is compared before the name.
    SetMtime(saves() / "x.SAV", 2000);
    SetMtime(saves() / "old.sav", 10);
    // Four entries that must not be listed: an extension with no name before it, another
    // extension, a folder named like a save, and a save one level down.
    WriteFile(saves() / ".sav", "not a save");
    WriteFile(saves() / "notes.txt", "");
    fs::create_directories(saves() / "y.sav");
    WriteFile(saves() / "sub" / "deep.sav", "not listed");
    EXPECT_EQ(Listed(), (std::vector<std::string>{"x", "a", "B", "c", "old"}));
    std::vector<std::string> viaCatalog;
    EXPECT_EQ(PF_VisitCatalog(1, Collect, &viaCatalog), 5);
    EXPECT_EQ(viaCatalog, Listed());
    // The vector still holds the five names of the visit above, since kind 2 adds none. Just the
    // count is checked here.
    EXPECT_EQ(PF_VisitCatalog(2, Collect, &viaCatalog), 0);

    char path[256];
    ASSERT_GT(FS_SavePath("x", path, sizeof(path)), 0);
    EXPECT_EQ(fs::path(path), saves() / "x.SAV");  // the file as it is on disk
    // Both the name and the typed extension differ in case from the file on disk, yet the lookup
    // still ends at x.SAV and does not build a second spelling.
    ASSERT_GT(FS_SavePath("X.sav", path, sizeof(path)), 0);
    EXPECT_EQ(fs::path(path), saves() / "x.SAV");
}

TEST_F(SaveList, TextListStopsAtFirstNameThatDoesNotFit) {
    ASSERT_TRUE(FS_EnsureSaveDirectory());
    char out[10];
    // Filling with 'z' first proves that the NUL bytes checked later were written by the call and
    // were not there before.
    memset(out, 'z', sizeof(out));
    EXPECT_EQ(FS_ListSaves(out, sizeof(out)), 0);
    EXPECT_EQ(out[0], 0);  // the empty list is one NUL

    for (const char *f : {"abcd.sav", "efgh.sav"}) {
        WriteFile(saves() / f, "s");
        SetMtime(saves() / f, 500);
    }
    memset(out, 'z', sizeof(out));
    // "abcd" with its NUL takes 5 bytes and the NUL that ends the list 1 more, so 6 of the 10 are
    // used. Adding "efgh" would need 4 + 1 + 4 + 1 + 1 = 11, so the list ends after one name.
    EXPECT_EQ(FS_ListSaves(out, sizeof(out)), 1);
    // The explicit length keeps the NUL bytes in the comparison; without it both strings would end
    // at the first one.
    EXPECT_EQ(std::string(out, 6), std::string("abcd\0\0", 6));
    char big[64];
    EXPECT_EQ(FS_ListSaves(big, sizeof(big)), 2);
    EXPECT_EQ(std::string(big, 11), std::string("abcd\0efgh\0\0", 11));
}

TEST_F(SaveList, SavePathAddsExtensionOnceAndRefusesNamesLeavingTheFolder) {
    char a[256], b[256];
    // No save exists in this test, so the path is built from the name alone. The return value is
    // the length without the NUL, which is why 0 can stand for refusal.
    int n = FS_SavePath("game1", a, sizeof(a));
    EXPECT_EQ(n, static_cast<int>(strlen(a)));
    EXPECT_EQ(fs::path(a), saves() / "game1.sav");
    // An extension in capitals counts as present and keeps its spelling, so the result is not
    // game1.SAV.sav.
    FS_SavePath("game1.SAV", b, sizeof(b));
    EXPECT_EQ(fs::path(b), saves() / "game1.SAV");
    FS_SavePath("game1.sav", b, sizeof(b));
    EXPECT_STREQ(a, b);

    for (const char *bad : {"", ".", "..", "../x", "a/b", "a\\b"}) {
        // The buffer starts out non-empty, so the check for "" shows that a refusal clears it. A
        // caller that ignores the return value is not left with an earlier path.
        strcpy(a, "unchanged");
        EXPECT_EQ(FS_SavePath(bad, a, sizeof(a)), 0) << bad;
        EXPECT_STREQ(a, "") << bad;
    }
    // "game1.sav" alone has 9 characters, so 8 bytes are too few whatever the folder is.
    char small[8] = "x";
    EXPECT_EQ(FS_SavePath("game1", small, sizeof(small)), 0);  // a cut path would name another file
    EXPECT_STREQ(small, "");
    EXPECT_EQ(FS_SavePath(nullptr, a, sizeof(a)), 0);
    EXPECT_EQ(FS_SavePath("game1", nullptr, 0), 0);
}

TEST_F(SaveList, DeleteRefusesBadNames) {
    for (const char *bad : {"", ".", "..", "a/b", "a\\b"}) {
        // The capture is restarted for each name, so each refusal must print its message exactly
        // once.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(FS_DeleteSave(bad)) << bad;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "FS_DeleteSave: invalid save basename\n") << bad;
    }
    ASSERT_TRUE(FS_EnsureSaveDirectory());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(FS_DeleteSave("missing"));
    std::string err = testing::internal::GetCapturedStderr();
    // rfind with start 0 matches at the front or not at all, so this is a prefix test. The reason
    // after the last colon is left open.
    EXPECT_EQ(err.rfind("FS_DeleteSave: cannot remove " + (saves() / "missing.sav").string() + ": ", 0), 0u) << err;
}

TEST_F(SaveList, DeleteRemovesCompanionsAndBinding) {
    ASSERT_TRUE(FS_EnsureSaveDirectory());
    WriteFile(saves() / "g1.sav", "save");
    WriteFile(saves() / "g1.sav.groups", "groups");
    // g2 has a save and a binding of its own and must keep both, which shows that deletion goes by
    // the exact save name.
    WriteFile(saves() / "g2.sav", "other");
    WriteFile(saves() / "script" / "bindings" / "g1.sav.scope", "QLRSCOPE2 x\n");
    WriteFile(saves() / "script" / "bindings" / "g2.sav.scope", "QLRSCOPE2 y\n");
    EXPECT_TRUE(FS_DeleteSave("g1"));
    EXPECT_FALSE(fs::exists(saves() / "g1.sav"));
    EXPECT_FALSE(fs::exists(saves() / "g1.sav.groups"));
    EXPECT_FALSE(fs::exists(saves() / "script" / "bindings" / "g1.sav.scope"));
    EXPECT_TRUE(fs::exists(saves() / "g2.sav"));
    EXPECT_TRUE(fs::exists(saves() / "script" / "bindings" / "g2.sav.scope"));

    WriteFile(saves() / "Mixed.SAV", "save");  // deleted under another letter case
    // This save has no groups file and no binding, so the true result also shows that missing
    // companions do not make a deletion fail.
    EXPECT_TRUE(FS_DeleteSave("mixed"));
    EXPECT_FALSE(fs::exists(saves() / "Mixed.SAV"));
}

TEST_F(SaveList, PortableFolderWithoutUsableUserFolder) {
    struct Case {
        const char *what;
        bool home_is_file;  // "saves" cannot be made below a regular file, even as root
    };
    for (Case c : {Case{"no user folder", false}, Case{"unwritable user folder", true}}) {
        if (c.home_is_file) {
            WriteFile(root_ / "plainfile", "x");
            FS_SetSaveHome((root_ / "plainfile").c_str());
        } else {
            FS_SetSaveHome("");
        }
        // One capture spans both calls, so a second message from the second call would break the
        // comparison. The next case expects the message again, so FS_SetSaveHome must make the
        // folder be chosen anew.
        testing::internal::CaptureStderr();
        EXPECT_TRUE(FS_EnsureSaveDirectory()) << c.what;
        EXPECT_TRUE(FS_EnsureSaveDirectory());  // built once, reported once
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "FS_EnsureSaveDirectory: no writable home path, using the portable game directory\n")
            << c.what;
        char path[256];
        FS_SavePath("p", path, sizeof(path));
        EXPECT_EQ(fs::path(path), share_ / "vorthane" / "saves" / "p.sav") << c.what;
        EXPECT_TRUE(fs::is_directory(share_ / "vorthane" / "saves"));
    }
}

TEST_F(SaveList, OverlongPortablePathIsReportedAndCut) {
    // A name of 240 characters is still short enough for common file systems, so the folder can be
    // made. With its separator and "/vorthane/saves" (15) it already comes to 256 characters
    // before the root is counted, more than the 255 that are kept.
    std::string longShare = (root_ / std::string(240, 's')).string();
    fs::create_directories(longShare);
    FS_SetSaveShare(longShare.c_str());
    FS_SetSaveHome("");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(FS_EnsureSaveDirectory());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "FS_EnsureSaveDirectory: no writable home path, using the portable game directory\n"
              "FS_EnsureSaveDirectory: portable save path is too long\n");
    EXPECT_EQ(strlen(fs_save_dir), 255u);
    // Puts back the fixture's share, because the setting does not end with this test body.
    FS_SetSaveShare(share_.c_str());
}

TEST_F(SaveList, UserFolderChangeRebuildsTheFolderAndDropsTheScope) {
    char path[256];
    // Asking for a write path is what creates the scope and its live folder, so there is something
    // to drop later.
    ASSERT_TRUE(PF_StoragePath(2, 1, "keep", path, sizeof(path)));
    WriteFile(path, "data");
    // Taken before the change, because the scope string is empty once the user folder is replaced.
    fs::path oldLive = live();
    fs::path other = root_ / "other";
    fs::create_directories(other);
    FS_SetSaveHome(other.c_str());
    EXPECT_FALSE(fs::exists(oldLive));
    EXPECT_STREQ(fs_script_session, "");
    FS_SavePath("n", path, sizeof(path));
    EXPECT_EQ(fs::path(path), other / "saves" / "n.sav");
}

}  // namespace
}  // namespace saves_test
