// The data-folder probe: "vorn.mpq" in any letter case, a regular file that opens.
#include "platform/sys_data_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string fresh_dir(const char *tag) {
    std::string dir = std::string(testing::TempDir()) + "qlm_datadir_" + std::to_string(getpid()) + "_" + tag;
    EXPECT_EQ(system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
    return dir;
}

TEST(DataDirectory, ProbeFindsTheArchiveInAnyCase) {
    char out[256];
    const std::string upper = fresh_dir("upper");
    std::ofstream(upper + "/VORN.MPQ") << "";
    EXPECT_TRUE(Sys_TryVorthaneDataDirectory(upper.c_str(), out));
    EXPECT_EQ(upper, out);

    const std::string folder_named_like_it = fresh_dir("dir");
    mkdir((folder_named_like_it + "/vorn.mpq").c_str(), 0755);
    EXPECT_FALSE(Sys_TryVorthaneDataDirectory(folder_named_like_it.c_str(), out)) << "a folder is no archive";

    EXPECT_FALSE(Sys_TryVorthaneDataDirectory(fresh_dir("empty").c_str(), out));
    EXPECT_FALSE(Sys_TryVorthaneDataDirectory("", out));
    EXPECT_FALSE(Sys_TryVorthaneDataDirectory(nullptr, out));
}

}  // namespace
