// Updater path operations: the 255-character join, parent folders, the staged file list and
// tree removal that never follows a link.
#include "client/front/upd_fs.h"
#include "tests/updater/upd_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using fe_test::TempDir;
using fe_test::WriteText;

// Runs the updater's path helpers on real scratch folders and checks both what they return and
// what is left on disk. Joining and parent creation are tested alone. The listing tests build a
// tree, list it into a vector that is cleared before a result is compared again, and move from an
// accepted tree to a refused one by adding a single file. The removal tests point links at a
// second scratch folder and then look there for damage. Each test makes its own folders, so the
// tests can run in any order.
TEST(UpdPath, JoinKeepsTo255Characters) {
    char out[UPD_PATH_MAX];
    EXPECT_TRUE(upd_join(out, "root", "bin/tool"));
    EXPECT_STREQ(out, "root/bin/tool");
    // An empty second part adds no slash, so the result is the root itself.
    EXPECT_TRUE(upd_join(out, "root", ""));
    EXPECT_STREQ(out, "root");
    // 250 letters, the slash and 4 more make 255, the longest join accepted. A fifth letter makes
    // 256: the call fails and leaves out empty, not cut short.
    const std::string a(250, 'a');
    EXPECT_TRUE(upd_join(out, a.c_str(), "abcd"));  // 255
    EXPECT_FALSE(upd_join(out, a.c_str(), "abcde"));
    EXPECT_STREQ(out, "");
}

TEST(UpdPath, MkdirsCreatesParentsOnly) {
    TempDir dir;
    const std::string file = dir.str() + "/a/b/c.txt";
    ASSERT_TRUE(upd_mkdirs(file.c_str()));
    EXPECT_TRUE(fs::is_directory(dir.path() / "a/b"));
    EXPECT_FALSE(fs::exists(file));
    WriteText(dir.path() / "f", "x");
    EXPECT_FALSE(upd_mkdirs((dir.str() + "/f/g/h").c_str()));  // a file where a folder must be
}

TEST(UpdList, ListsPlainFilesRecursively) {
    TempDir dir;
    WriteText(dir.path() / "quillmoor", "x");
    WriteText(dir.path() / "share/vorthane/config.cfg", "x");
    WriteText(dir.path() / "lib/libx.so", "x");
    fs::create_directories(dir.path() / "empty");
    // Both links lead to things that exist, so a walk that followed them would add lib/link or
    // names under etc/. The folder "empty" holds no file and gives no entry.
    fs::create_symlink("/etc/passwd", dir.path() / "lib/link");
    fs::create_directory_symlink("/etc", dir.path() / "etc");
    std::vector<std::string> list;
    // Starts as true so that the check below proves upd_list wrote the flag itself.
    bool oom = true;
    ASSERT_TRUE(upd_list(dir.str().c_str(), "", list, &oom));
    EXPECT_FALSE(oom);
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list, (std::vector<std::string>{"lib/libx.so", "quillmoor", "share/vorthane/config.cfg"}));

    list.clear();
    // Starting in a subfolder still gives names relative to the root, with "share/" in front.
    ASSERT_TRUE(upd_list(dir.str().c_str(), "share", list, nullptr));
    EXPECT_EQ(list, (std::vector<std::string>{"share/vorthane/config.cfg"}));
    EXPECT_FALSE(upd_list(dir.str().c_str(), "missing", list, nullptr));
}

// A list cut short would install half a release: 4096 files pass, one more fails.
TEST(UpdList, FailsPastTheFileLimitOrPathLength) {
    TempDir dir;
    // At most 512 files share a folder, so file 4095 lands in share/7. The limit counts files
    // only: the folders around them do not use it up.
    for (size_t i = 0; i < UPD_LIST_MAX; ++i)
        WriteText(dir.path() / "share" / std::to_string(i / 512) / std::to_string(i), "");
    std::vector<std::string> list;
    EXPECT_TRUE(upd_list(dir.str().c_str(), "", list, nullptr));
    EXPECT_EQ(list.size(), UPD_LIST_MAX);
    WriteText(dir.path() / "share/one-more", "");
    list.clear();
    EXPECT_FALSE(upd_list(dir.str().c_str(), "", list, nullptr));

    TempDir deep;
    // "share/" is 6, the name 200, the slash 1 and the file 48, which makes 255. The scratch
    // folder's own path is not counted.
    const std::string name(200, 'n');
    WriteText(deep.path() / "share" / name / std::string(48, 'f'), "");  // 255 characters
    list.clear();
    EXPECT_TRUE(upd_list(deep.str().c_str(), "", list, nullptr));
    // The 255-character file is still there, so one path that is too long fails the whole listing
    // and is not just skipped.
    WriteText(deep.path() / "share" / name / std::string(49, 'f'), "");  // 256
    list.clear();
    EXPECT_FALSE(upd_list(deep.str().c_str(), "", list, nullptr));
}

TEST(RemoveTree, RemovesLinksAsLinks) {
    TempDir outside;
    WriteText(outside.path() / "folder/sentinel", "keep");
    WriteText(outside.path() / "file", "keep");
    TempDir dir;
    const fs::path tree = dir.path() / "old";
    WriteText(tree / "bin/tool", "x");
    WriteText(tree / "share/deep/er/file", "x");
    fs::create_directory_symlink(outside.path() / "folder", tree / "bin/folder-link");
    fs::create_symlink(outside.path() / "file", tree / "file-link");
    fs::create_directory(tree / "empty");

    EXPECT_TRUE(UPD_RemoveTree(tree.c_str()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(updtest::ReadText(outside.path() / "folder/sentinel"), "keep");
    EXPECT_EQ(updtest::ReadText(outside.path() / "file"), "keep");
}

TEST(RemoveTree, TopLevelLinkFileAndMissingPath) {
    TempDir outside;
    WriteText(outside.path() / "sentinel", "keep");
    TempDir dir;
    const fs::path link = dir.path() / "staged";
    fs::create_directory_symlink(outside.path(), link);
    EXPECT_TRUE(UPD_RemoveTree(link.c_str()));
    // symlink_status looks at the link itself, while exists on the plain path would follow it and
    // answer for the target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_TRUE(fs::exists(outside.path() / "sentinel"));

    WriteText(dir.path() / "ready", "0.5.0\n");
    EXPECT_TRUE(UPD_RemoveTree((dir.path() / "ready").c_str()));
    EXPECT_FALSE(fs::exists(dir.path() / "ready"));
    // A path that is already gone counts as removed, so removal can be repeated.
    EXPECT_TRUE(UPD_RemoveTree((dir.path() / "missing").c_str()));
}

}  // namespace
