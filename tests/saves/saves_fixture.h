// Shared fixture of the save tests: a fresh user and share folder per test, small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/files.h"
#include "common/fs_checkpoint.h"
#include "common/fs_save.h"
#include "common/fs_storage.h"
#include "platform/sys_random.h"

namespace saves_test {
namespace fs = std::filesystem;

// Makes the missing parent folders and replaces any earlier content.
inline void WriteFile(const fs::path &p, const std::string &data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

// A missing file reads as an empty string, so a test that must tell the two apart has to check
// that the file exists.
inline std::string ReadFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every regular file below root, as relative path -> contents.
inline std::map<std::string, std::string> Tree(const fs::path &root) {
    std::map<std::string, std::string> out;
    // A missing root gives an empty map where the iterator would throw. Empty folders leave no
    // entry either, so an empty result does not prove that the folder is gone.
    if (!fs::exists(root))
        return out;
    for (auto &e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            out[fs::relative(e.path(), root).string()] = ReadFile(e.path());
    return out;
}

// Sets access and modification time to a whole second; for a link, the link's own times change,
// not its target's.
inline void SetMtime(const fs::path &p, time_t sec) {
    struct timespec ts[2] = {{sec, 0}, {sec, 0}};
    utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW);
}

// The save code keeps its folders and session in process-wide state, so SetUp points it at a new
// temporary root and TearDown clears the session before deleting that root. Otherwise the next
// test would begin inside a deleted workspace.
class SavesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qlm-saves-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        home_ = root_ / "home";
        share_ = root_ / "share";
        fs::create_directories(home_);
        fs::create_directories(share_ / "vorthane");
        Sys_SetRandomFailure(false);
        FS_SetSaveShare(share_.c_str());
        FS_SetHomeDirectory(home_.c_str());  // user files and the save area alike
    }
    void TearDown() override {
        Sys_SetRandomFailure(false);
        FS_SetSaveHome("");
        fs_script_session[0] = 0;
        fs_save_dir[0] = 0;
        // With an error code, a failed delete cannot throw out of TearDown.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path saves() const { return home_ / "saves"; }
    // Reads the session name on every call, so the path moves when a restore starts a new session;
    // keep a copy to reach the old folder.
    fs::path live() const { return saves() / "campaigns" / fs_script_session / "live"; }
    // Gives an empty string if the path is refused, whatever the buffer then holds.
    std::string StoragePath(int type, int kind, const char *name) {
        char out[256] = "unchanged";
        return PF_StoragePath(type, kind, name, out, sizeof(out)) ? std::string(out) : std::string();
    }

    fs::path root_, home_, share_;
};
}  // namespace saves_test
