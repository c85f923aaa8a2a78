// Control groups: the group command's forms and messages, recall with the double-tap camera focus,
// the append rule, and the "%s.groups" file: its exact image, its checks on load, the name checks
// and a failed save leaving nothing behind.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "client/cl_screen.h"
#include "common/files.h"
#include "common/fs_save.h"
#include "select_fixture.h"

namespace fs = std::filesystem;

namespace {

class Groups : public SelectTest {
protected:
    void SetUp() override {
        SelectTest::SetUp();
        // The notification text is global, so it is emptied here; otherwise a message from an
        // earlier test could pass for a new one.
        local_notification[0] = 0;
    }
    // Returns what the command printed on stderr, and an empty string means that it printed
    // nothing.
    static std::string Run(const std::string &line) {
        testing::internal::CaptureStderr();
        Cmd_ExecuteString(line.c_str());
        return testing::internal::GetCapturedStderr();
    }
    // Clear() comes last so that what the selection itself sent is not counted when a test looks
    // at the commands of a later recall.
    static void Select(std::vector<int32_t> ids) {
        CL_ApplySelectionCandidates(ids.data(), static_cast<int>(ids.size()));
        Clear();
    }
};

TEST_F(Groups, CommandFormsAndTheirMessages) {
    EXPECT_EQ(Run("group"), "group [assign|add] <0-9>\n");
    EXPECT_EQ(Run("group 12"), "group: 12 is not a group number (0-9)\n");
    // A missing number is printed as an empty argument, hence the two spaces after the colon.
    EXPECT_EQ(Run("group assign"), "group:  is not a group number (0-9)\n");
    EXPECT_EQ(Run("group ADD x"), "group: x is not a group number (0-9)\n");
    EXPECT_EQ(Run("group assign 3"), "");
    EXPECT_EQ(cl.groups.counts[3], 0u);
    EXPECT_STREQ(local_notification, "") << "an empty selection makes no group";
    Select({4, 5});
    Run("group Assign 3");
    EXPECT_EQ(cl.groups.counts[3], 2u);
    EXPECT_STREQ(local_notification, "Control Group 3 Created");
    Select({5, 6, 7});
    Run("group add 3");
    // The group held 4 and 5. Adding 5, 6 and 7 skips the 5 it already has, so the count is 4 and
    // 7 lands at index 3.
    EXPECT_EQ(cl.groups.counts[3], 4u);
    EXPECT_EQ(cl.groups.entities[3][3], 7);
    EXPECT_STREQ(local_notification, "Control Group 3 Updated");
    cls.key_dest = key_menu;
    EXPECT_EQ(Run("group"), "") << "nothing while world input is not ready";
}

TEST_F(Groups, AppendKeepsEntitiesUniqueWithinTheLimit) {
    int32_t group[8] = {1, 2, 3};
    const int32_t more[] = {3, 4, 5, 6};
    // The arguments are the group, its count, the limit, the new ids and their number. From 3, 4,
    // 5, 6 the 3 is a duplicate, 4 and 5 fill the group to its limit of 5, and 6 is dropped.
    EXPECT_EQ(CL_ControlGroupAppendUnique(group, 3, 5, more, 4), 5u);
    EXPECT_EQ(group[3], 4);
    EXPECT_EQ(group[4], 5);
    // A count above the limit is cut down to it even when nothing is added.
    EXPECT_EQ(CL_ControlGroupAppendUnique(group, 7, 4, nullptr, 0), 4u);
    EXPECT_EQ(CL_ControlGroupAppendUnique(group, 3, 0, more, 4), 0u);
    EXPECT_EQ(CL_ControlGroupAppendUnique(nullptr, 3, 5, more, 4), 0u);
}

TEST_F(Groups, ADoubleTapRecallFocusesTheCameraOnLivingMembers) {
    Living(10, 1, 100, 200);
    Living(11, 1, 300, 400);
    // Placed far away, so that counting this entity or 13 would pull the focus well off the
    // expected point.
    Living(12, 1, 9000, 9000);
    cl.entities[12].current.flags = 0x80;  // hidden: left out
    Living(13, 1, 9000, 9000);
    cl.entities[13].current.stats[1] = 0;  // no health shown: left out
    Select({10, 11, 12, 13, 14});          // 14 has no model
    Run("group assign 2");
    Run("group 2");
    // Exactly 500 after the first recall still counts as a double tap; the 501 further down does
    // not.
    cl.time += 500;
    Run("group 2");
    auto cameras = SentInputs(INPUT_CAMERA);
    ASSERT_EQ(cameras.size(), 1u);
    // The middle of the two that count: (100 + 300) / 2 = 200, and for y (200 + 400) / 2 = 300.
    // The select commands still name all five members, since the filter applies to the camera
    // alone.
    EXPECT_EQ(cameras[0].values[0], 200);
    EXPECT_EQ(cameras[0].values[1], 300);
    EXPECT_EQ(SentCommands(), (std::vector<std::string>{"select 10 11 12 13 14", "select 10 11 12 13 14"}));
    Clear();
    cl.time += 501;
    Run("group 2");
    EXPECT_TRUE(SentInputs(INPUT_CAMERA).empty());
    EXPECT_EQ(SentCommands().size(), 1u);
    Run("group 4");  // empty: nothing sent, the recall forgotten
    // Groups run from 0 to 9, so 10 matches none and the next recall cannot be taken for a second
    // tap.
    EXPECT_EQ(cl.groups.last_recalled, 10u);
}

class GroupFiles : public Groups {
protected:
    void SetUp() override {
        Groups::SetUp();
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/qlm_groups_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        FS_SetHomeDirectory(home_.c_str());
        // The home is set before the save folder is made, and the folder before the path is asked
        // for, because each step builds on the one before.
        ASSERT_TRUE(FS_EnsureSaveDirectory());
        char save[FS_SAVE_PATH_SIZE];
        FS_SavePath("one", save, sizeof(save));
        path_ = std::string(save) + ".groups";
    }
    void TearDown() override {
        // The save folder settings are global and are cleared before the temporary folder goes, so
        // no later test writes below a deleted path.
        FS_SetSaveHome("");
        fs_save_dir[0] = 0;
        std::error_code ec;
        fs::remove_all(home_, ec);
        Groups::TearDown();
    }
    // Group g gets (g + 1) * 6 members, from 6 up to 60, which stays below the capacity of 64. Ids
    // start at 100 * g + 1, so no two groups share one and the invalid id 0 does not occur.
    void Fill() {
        for (int g = 0; g < CL_GROUPS; ++g) {
            cl.groups.counts[g] = static_cast<uint32_t>(g + 1) * 6;
            for (uint32_t i = 0; i < cl.groups.counts[g]; ++i)
                cl.groups.entities[g][i] = 100 * g + static_cast<int32_t>(i) + 1;
        }
    }
    static std::string Slurp(const std::string &p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void Write(const std::string &p, const std::string &bytes) {
        std::ofstream(p, std::ios::binary) << bytes;
    }
    // Writes the low byte first by shifting, so the bytes do not depend on the byte order of the
    // machine.
    static void PutU32(std::string &image, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            image[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    }
    bool Empty() const {
        for (uint32_t c : cl.groups.counts)
            if (c)
                return false;
        return true;
    }
    std::string home_, path_;
};

TEST_F(GroupFiles, SaveWritesTheImageAndLoadRestoresAllGroups) {
    Fill();
    ASSERT_TRUE(CL_ControlGroupsSave("one"));
    const std::string image = Slurp(path_);
    // 12 bytes of header, 10 counts of 4 bytes and 10 * 64 entries of 4 bytes make 12 + 40 + 2560
    // = 2612.
    ASSERT_EQ(image.size(), CL_GROUPS_FILE_SIZE);
    EXPECT_EQ(image.substr(0, 4), "CRG1");
    EXPECT_EQ(image[4], 10);
    EXPECT_EQ(image[8], 64);
    EXPECT_EQ(image[12 + 4 * 9], 60);
    // Entries start at 12 + 40 = 52 and each group takes 64 * 4 = 256 bytes. Group 2 holds 201 to
    // 218. The cast is needed because 218 would be negative in a signed char.
    EXPECT_EQ(static_cast<uint8_t>(image[52 + 256 * 2 + 4 * 17]), 218);  // group 2's last of 18
    EXPECT_EQ(image[52 + 256 * 2 + 4 * 18], 0) << "entries past the count are 0";
    EXPECT_FALSE(fs::exists(path_ + ".tmp"));
    const cl_groups_t saved = cl.groups;
    // Emptied before loading, so the equal contents below must come from the file.
    CL_ControlGroupsReset();
    ASSERT_TRUE(CL_ControlGroupsLoad("one"));
    EXPECT_EQ(memcmp(saved.counts, cl.groups.counts, sizeof(saved.counts)), 0);
    EXPECT_EQ(memcmp(saved.entities, cl.groups.entities, sizeof(saved.entities)), 0);
    cl.groups.counts[0] = 1;  // a second save replaces the first
    ASSERT_TRUE(CL_ControlGroupsSave("one"));
    ASSERT_TRUE(CL_ControlGroupsLoad("one"));
    EXPECT_EQ(cl.groups.counts[0], 1u);
    EXPECT_EQ(cl.groups.counts[1], 12u);
}

TEST_F(GroupFiles, AFileFailingAnyCheckLoadsAsTenEmptyGroups) {
    Fill();
    ASSERT_TRUE(CL_ControlGroupsSave("one"));
    const std::string good = Slurp(path_);
    struct bad_t {
        const char *why;
        size_t at;  // SIZE_MAX: one byte appended
        uint32_t value;
    };
    // The offsets follow the image: the header fields at 0, 4 and 8, then group 3's count, group
    // 1's first entry and group 9's last used one. Both entries lie within their group's count.
    // The values are just out of range: 65 against a capacity of 64, and 32768 against a highest
    // id of 32767.
    const bad_t cases[] = {
        {"2613 bytes", SIZE_MAX, 0},           {"another magic", 0, 0x32475243},
        {"eleven groups", 4, 11},              {"capacity 63", 8, 63},
        {"a count of 65", 12 + 4 * 3, 65},     {"entity 0", 52 + 256 * 1, 0},
        {"entity 32768", 52 + 256 * 9 + 4 * 59, 32768},
    };
    for (const bad_t &c : cases) {
        // Each case starts from the good image, so a refusal has one cause.
        std::string image = good;
        if (c.at == SIZE_MAX)
            image += '\0';
        else
            PutU32(image, c.at, c.value);
        Write(path_, image);
        // Filled again before each load, so empty groups afterwards show that the failed load
        // cleared them.
        Fill();
        EXPECT_FALSE(CL_ControlGroupsLoad("one")) << c.why;
        EXPECT_TRUE(Empty()) << c.why;
    }
    // One byte short of 2612. With the appended byte above, this pins the size from both sides.
    Write(path_, good.substr(0, 2611));
    EXPECT_FALSE(CL_ControlGroupsLoad("one"));
    remove(path_.c_str());
    Fill();
    EXPECT_FALSE(CL_ControlGroupsLoad("one"));
    EXPECT_TRUE(Empty()) << "a missing file leaves the groups empty";
}

TEST_F(GroupFiles, BadNamesAndUnwritableTargetsWriteNothing) {
    Fill();
    const std::string long_name(300, 'n');
    for (const char *name : {"", ".", "..", "a/b", "a\\b", "a:b", "a*b", "a?b", "a\"b", "a<b", "a>b", "a|b",
                             long_name.c_str()})
        EXPECT_FALSE(CL_ControlGroupsSave(name)) << name;
    EXPECT_FALSE(CL_ControlGroupsSave(nullptr));
    // A file cannot be renamed over a folder, so the save fails at its last step, when the
    // temporary file may already exist and has to be removed.
    ASSERT_EQ(mkdir(path_.c_str(), 0755), 0);  // the target is a folder: the rename fails
    EXPECT_FALSE(CL_ControlGroupsSave("one"));
    EXPECT_FALSE(fs::exists(path_ + ".tmp"));
    // The blocking folder goes first, so the emptiness check also covers the names refused above.
    rmdir(path_.c_str());
    EXPECT_TRUE(fs::is_empty(fs_save_dir)) << "no file was written";
}

}  // namespace
