// A scratch folder holding one archive and the folder it is unpacked into, with the check
// that an extraction created nothing beside that folder and no link inside it.
#pragma once

#include "client/front/upd_extract.h"
#include "tests/frontend/fe_fixtures.h"
#include "tests/updater/upd_archive_builder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

namespace updtest {

namespace fs = std::filesystem;

class ExtractDir {
public:
    explicit ExtractDir(const std::string &archive = "release.tar.gz") : archive_(archive) {
        fs::create_directory(out());
    }
    std::string archive() const { return (dir_.path() / archive_).string(); }
    std::string out() const { return (dir_.path() / "out").string(); }
    fs::path at(const std::string &rel) const { return dir_.path() / "out" / rel; }

    // Writes the archive and unpacks it; error holds the failure line.
    bool Extract(const Bytes &bytes) {
        error[0] = 0;
        EXPECT_TRUE(WriteFile(archive(), bytes));
        return UPD_Extract(archive().c_str(), out().c_str(), error, sizeof(error));
    }

    // Only the archive and "out" beside each other; nothing in "out" but folders and files.
    ::testing::AssertionResult NothingOutside() const {
        std::set<std::string> names;
        for (const auto &e : fs::directory_iterator(dir_.path()))
            names.insert(e.path().filename().string());
        if (names != std::set<std::string>{archive_, "out"})
            return ::testing::AssertionFailure() << "entries beside the target: " << names.size();
        for (const auto &e : fs::recursive_directory_iterator(out()))
            if (!e.is_directory() && !fs::is_regular_file(fs::symlink_status(e.path())))
                return ::testing::AssertionFailure() << "not a plain file: " << e.path();
        return ::testing::AssertionSuccess();
    }

    unsigned Mode(const std::string &rel) const {
        struct stat st {};
        return lstat(at(rel).c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : ~0u;
    }

    char error[512] = {};

private:
    fe_test::TempDir dir_;
    std::string archive_;
};

inline std::string ReadText(const fs::path &path) {
    std::string s;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof(buf), f)) > 0;)
            s.append(buf, n);
        fclose(f);
    }
    return s;
}

}  // namespace updtest
