// The data-folder probe: "vorn.mpq" in any letter case, a regular file that opens.
#include "platform/sys_data_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>

namespace {

// Builds real folders on disk and checks which of them the probe accepts as a data folder. Each
// tag gets an emptied folder whose name carries the process id, so concurrent runs do not share
// one; a test then adds a file, a directory, a pipe or nothing before probing.
std::string fresh_dir(const char *tag) {
    std::string dir = std::string(testing::TempDir()) + "qlm_datadir_" + std::to_string(getpid()) + "_" + tag;
    EXPECT_EQ(system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
    return dir;
}

TEST(DataDirectory, ProbeFindsTheArchiveInAnyCase) {
    char out[256];
    const std::string upper = fresh_dir("upper");
    // The temporary stream creates the file and closes it at the end of the statement, so the
    // probe sees a finished, empty file.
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

TEST(DataDirectory, PipeNamedLikeTheArchiveDoesNotBlockTheProbe) {
    const std::string dir = fresh_dir("fifo");
    const std::string fifo = dir + "/vorn.mpq";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Runs on its own thread so the wait can time out. The future's destructor also waits for that
    // thread, so a probe left blocked would hang the test even after a failure.
    auto probe = std::async(std::launch::async, [&] {
        char out[256];
        return Sys_TryVorthaneDataDirectory(dir.c_str(), out);
    });
    if (probe.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // release the blocked open so the test can end, then report the hang
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            close(fd);
        FAIL() << "the probe blocked on a pipe";
    }
    EXPECT_FALSE(probe.get()) << "a pipe is no archive";
}

}  // namespace
