// Candidate folders: sources, labels, duplicates and ranking, and the row labels.
#include "client/front/vth_data.h"
#include "fe_fixtures.h"
#include "platform/sys_mounts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

using namespace fe_test;

namespace {

// WriteMpq creates missing parent folders, so d may be a nested path that does not exist yet.
void Game(const fs::path &d, bool expansion) {
    WriteMpq(d / "Vorn.mpq");
    WriteMpq(d / "VornLocal.mpq");
    if (expansion) {
        WriteMpq(d / "Vornx.mpq");
        WriteMpq(d / "VornxLocal.mpq");
    }
}

// Sets or clears an environment variable for one test and restores it after.
class EnvVar {
public:
    EnvVar(const char *name, const char *value) : name_(name) {
        // The old value is copied because setenv may invalidate the pointer from getenv. had_
        // tells a variable that was empty from one that was unset.
        if (const char *old = getenv(name)) old_ = old, had_ = true;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~EnvVar() {
        if (had_) setenv(name_, old_.c_str(), 1);
        else unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    const char *name_;
    std::string old_;
    bool had_ = false;
};

// Runs the search from a working folder of its own, with a mount table of the test's.
class VTHDataFind : public ::testing::Test {
protected:
    // HOME, the working folder and the mount table all point into root, so the search sees only
    // what a test puts there. The table starts empty, and a test without a call to Mounts has no
    // mounted folders to search.
    void SetUp() override {
        fs::create_directories(root.path() / "home");
        fs::create_directories(root.path() / "cwd");
        old_cwd = fs::current_path();
        fs::current_path(root.path() / "cwd");
        Sys_SetMountTable((root.path() / "mounts").c_str());
        WriteText(root.path() / "mounts", "");
    }
    void TearDown() override {
        // This runs before root is destroyed, so the process is not left standing in a removed
        // folder.
        fs::current_path(old_cwd);
        Sys_SetMountTable(nullptr);
    }
    void Mounts(const std::string &text) { WriteText(root.path() / "mounts", text); }
    std::map<std::string, std::string> Found(int capacity = VTH_SETUP_CAPACITY) {
        std::vector<vth_data_t> list(capacity);
        int n = VTHData_Find(list.data(), capacity);
        std::map<std::string, std::string> by_path;
        for (int i = 0; i < n; ++i) by_path[list[i].path] = list[i].source;
        // A path listed twice would collapse into one map key and make the two counts differ.
        EXPECT_EQ(size_t(n), by_path.size());
        return by_path;
    }

    // Member order matters: home takes its value from root, so root must be built first.
    // Destruction runs in reverse, restoring the environment before the folder is deleted.
    TempDir root;
    fs::path old_cwd;
    EnvVar home{"HOME", (root.path() / "home").c_str()};
    // Cleared for each test, so a VORTHANE_PATH from the developer's shell cannot add a candidate.
    EnvVar vorthane_path{"VORTHANE_PATH", nullptr};
};

}  // namespace

TEST_F(VTHDataFind, EnvironmentFolderListedOnceInAnyCase) {
    const fs::path mnt = root.path() / "mnt";
    Game(mnt / "Vorthane", true);
    // The archive's name on disk also differs in case from the usual spelling, and the folder must
    // still be accepted.
    fs::rename(mnt / "Vorthane" / "Vorn.mpq", mnt / "Vorthane" / "vorn.MPQ");
    // The variable says VORTHANE while the disk has Vorthane, and the mount leads to the same
    // folder. The single entry keeps the variable's spelling and source, so the environment wins
    // over the mount.
    std::string env = (mnt / "VORTHANE").string();
    EnvVar set("VORTHANE_PATH", env.c_str());
    Mounts("/dev/qlmtest1 " + mnt.string() + " ext4 rw,relatime 0 0\n");
    auto found = Found();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.begin()->first, env);
    EXPECT_EQ(found.begin()->second, "VORTHANE_PATH");
}

TEST_F(VTHDataFind, SourcesLabelsAndOrder) {
    const fs::path r = root.path();
    Game(r / "home" / "games" / "vorthane", false);             // found as "Games/Vorthane"
    Game(r / "disk" / "Program Files (x86)" / "Vorthane", true);
    Game(r / "disc" / "VORTHANE", true);
    // This folder and the damaged one below hold no playable files, yet both are listed, since
    // there is something to tell the user about them.
    fs::create_directories(r / "remaster" / "Vorthane" / "_retail_");
    WriteText(r / "damaged" / "Vorthane" / "Vorn.mpq", "not an archive");
    // This game and the one on the share are complete, so only the type of their mounts, tmpfs and
    // nfs4, keeps them out of the list.
    Game(r / "ram" / "Vorthane", true);
    Game(r / "share" / "Vorthane", true);
    // Found relative to the working folder, which is why its expected path is just "Data".
    Game(r / "cwd" / "Data", true);
    fs::create_directories(r / "empty" / "Vorthane");  // nothing to show
    Mounts("/dev/qlmtest1 " + (r / "disk").string() + " ext4 rw 0 0\n"
           "/dev/qlmtest2 " + (r / "disc").string() + " iso9660 ro 0 0\n"
           "/dev/qlmtest3 " + (r / "remaster").string() + " ext4 rw 0 0\n"
           "/dev/qlmtest4 " + (r / "damaged").string() + " ext4 rw 0 0\n"
           "/dev/qlmtest5 " + (r / "empty").string() + " ext4 rw 0 0\n"
           "tmpfs " + (r / "ram").string() + " tmpfs rw 0 0\n"
           "server:/export " + (r / "share").string() + " nfs4 rw 0 0\n");

    // Found returns a map sorted by path, which would lose the ranking, so the list is kept here
    // as well.
    std::vector<vth_data_t> list(VTH_SETUP_CAPACITY);
    int n = VTHData_Find(list.data(), VTH_SETUP_CAPACITY);
    std::map<std::string, std::string> by_path;
    for (int i = 0; i < n; ++i) by_path[list[i].path] = list[i].source;
    const std::map<std::string, std::string> want = {
        {(r / "home" / "games" / "vorthane").string(), "Installed"},
        {(r / "disk" / "Program Files (x86)" / "Vorthane").string(), "Installed"},
        {(r / "disc" / "VORTHANE").string(), "CD or disc image"},
        {(r / "remaster" / "Vorthane").string(), "Installed"},
        {(r / "damaged" / "Vorthane").string(), "Installed"},
        {"Data", "Next to the game"},
    };
    EXPECT_EQ(by_path, want);
    // Ranked: complete expansions, then base only, then the rest.
    ASSERT_EQ(n, 6);
    // The three are the games on disk, on disc and in Data. The one under home has only the base
    // game and comes fourth; the remaster and damaged folders share the end in either order.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(list[i].has_expansion) << list[i].path;
    EXPECT_TRUE(list[3].has_base && !list[3].has_expansion) << list[3].path;
    for (int i = 4; i < 6; ++i) EXPECT_FALSE(list[i].has_base) << list[i].path;
}

TEST_F(VTHDataFind, CapacityBoundsTheList) {
    Game(root.path() / "home" / "Vorthane", true);
    Game(root.path() / "cwd" / "Vorthane", true);
    // Both folders qualify, so the single entry is due to the capacity; the next line shows the
    // two without that limit.
    EXPECT_EQ(Found(1).size(), 1u);
    EXPECT_EQ(Found().size(), 2u);
}

TEST(VTHDataConsider, SkipsEmptyUnusableAndDuplicatePaths) {
    TempDir dir;
    Game(dir.path() / "a", false);
    vth_data_t items[2];
    // The list starts with a count of 0 and room for 2 entries in items.
    vth_list_t list{items, 0, 2};
    VTHData_Consider(&list, nullptr, "x");
    VTHData_Consider(&list, "", "x");
    VTHData_Consider(&list, (dir.path() / "missing").c_str(), "x");
    VTHData_Consider(&list, (dir.path() / "a").c_str(), "first");
    // Differs from the first accepted path only in the case of its last letter, so it is a
    // duplicate and "second" must not appear.
    std::string upper = dir.str() + "/A";
    VTHData_Consider(&list, upper.c_str(), "second");
    // The strings are compared as passed in: a trailing slash is another candidate.
    std::string slash = dir.str() + "/a/";
    VTHData_Consider(&list, slash.c_str(), "third");
    // The list is full by now and the path is already in it, so the count must stay at 2.
    VTHData_Consider(&list, slash.c_str(), "full");
    ASSERT_EQ(list.count, 2);
    EXPECT_STREQ(items[0].source, "first");
    EXPECT_STREQ(items[1].source, "third");
}

TEST(VTHDataDescribe, RowLabels) {
    struct {
        bool base, expansion, remastered;
        const char *version, *notice, *label;
    } cases[] = {
        {true, true, false, "1.26.0.7", "", "Orvandel + The Sallowmere (1.26.0)"},
        {true, false, false, "1.27 or older", "", "Orvandel (1.27 or older)"},
        {true, false, false, "1.26", "n", "Orvandel (1.26)"},
        {true, false, false, "", "", "Orvandel"},
        {false, false, true, "", "", "Vorthane: Gildrune files, not the classic game files"},
        {false, false, true, "2.0.1.22", "", "Vorthane: Gildrune files (2.0.1), not the classic game files"},
        {false, false, false, "1.27 or older", "Vorn.mpq is damaged", "Damaged Vorthane files"},
        {false, false, false, "", "", "No Vorthane game files (Vorn.mpq) here"},
    };
    for (const auto &c : cases) {
        vth_data_t d{};
        d.has_base = c.base;
        d.has_expansion = c.expansion;
        d.remastered = c.remastered;
        snprintf(d.version, sizeof d.version, "%s", c.version);
        snprintf(d.notice, sizeof d.notice, "%s", c.notice);
        char label[128];
        VTHData_Describe(&d, label, sizeof label);
        EXPECT_STREQ(label, c.label);
    }
}

TEST(VTHDataDescribe, ProbedFolders) {
    TempDir dir;
    const fs::path classic = dir.path() / "classic", gildrune = dir.path() / "gildrune";
    Game(classic, true);
    WriteText(classic / ".build.info", "Branch!STRING:0|Version!STRING:0\nus|1.26.0.7\n");
    fs::create_directories(gildrune / "_retail_");
    char label[128];
    // One record serves both probes, so the second must clear the flags and version of the first,
    // or the label would still name the classic game.
    vth_data_t d;
    VTHData_Probe(classic.c_str(), &d);
    VTHData_Describe(&d, label, sizeof label);
    EXPECT_STREQ(label, "Orvandel + The Sallowmere (1.26.0)");
    VTHData_Probe(gildrune.c_str(), &d);
    VTHData_Describe(&d, label, sizeof label);
    EXPECT_STREQ(label, "Vorthane: Gildrune files, not the classic game files");
}
