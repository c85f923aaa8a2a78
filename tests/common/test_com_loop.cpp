// Main-loop helpers: the command file poll and the frame limiter's budget.
#include "common/cmd.h"
#include "common/com_cmdfile.h"
#include "common/com_loop.h"
#include "common/cvar.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

// A command file is written to the path that the com_cmdfile cvar names, Com_RunCommandFile is
// called, and the tests look at its result, its messages, the command buffer and whether the file
// is gone. The file is deleted both when it runs and when it is refused, so a refused file is not
// met again at the next poll. The frame budget is checked apart from this, as plain arithmetic.
bool exists(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

class CommandFileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Cmd_Init();
        Cvar_Init();
    }
    void SetUp() override {
        Cbuf_Init();
        // The process id keeps test programs that run at the same time from picking up each
        // other's file.
        path_ = std::string(testing::TempDir()) + "qlm_cmdfile_" + std::to_string(getpid());
        Cvar_Set("com_cmdfile", path_.c_str());
    }
    std::string path_;
};

TEST_F(CommandFileTest, RunsOnceAndDeletes) {
    // The temporary stream closes at the end of the statement, so all 21 bytes are on disk before
    // the poll. The last command has no newline and still runs in the same call; with a name
    // alone, "set" prints the value.
    std::ofstream(path_) << "set qa_cf 7;set qa_cf";
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Com_RunCommandFile());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "com_cmdfile: running 21 bytes from " + path_ + "\n\"qa_cf\" is \"7\"\n");
    EXPECT_FALSE(exists(path_));
    EXPECT_STREQ(Cvar_String("com_cmdfile", ""), path_.c_str()) << "the cvar keeps naming the file";
    EXPECT_FALSE(Com_RunCommandFile()) << "nothing to run until a new file appears";
}

// A FIFO without a writer never blocks the loop: its size cannot be taken, so it goes unread.
TEST_F(CommandFileTest, FifoIsDeletedUnread) {
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so a plain
    // open would hang the test.
    EXPECT_FALSE(Com_RunCommandFile());
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(exists(path_));
}

TEST_F(CommandFileTest, TooLargeForTheBufferIsDeletedUnrun) {
    Cbuf_AddText("set qa_pending 1\n");
    // The pending line takes 17 bytes, which leaves 131072 - 17 - 1 = 131054. Files of 131055 and
    // 131054 bytes are refused, and 131053 bytes plus the added newline just fit.
    const size_t free_room = CMD_TEXT_SIZE - Cbuf_PendingSize() - 1;
    // One byte over, and exactly the free room: with its newline that one would overflow too.
    for (const size_t size : {free_room + 1, free_room}) {
        // Newlines only, so the content does nothing if it is run.
        std::ofstream(path_) << std::string(size, '\n');
        testing::internal::CaptureStderr();
        EXPECT_FALSE(Com_RunCommandFile()) << size;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "com_cmdfile: " + path_ + " not run: " + std::to_string(size) +
                                                              " bytes, the command buffer has " +
                                                              std::to_string(free_room) + " free\n");
        EXPECT_FALSE(exists(path_));
        EXPECT_EQ(Cbuf_PendingSize(), 17u) << "pending text is untouched";
    }

    // One byte less fits with its newline and runs.
    std::ofstream(path_) << std::string(free_room - 1, '\n');
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Com_RunCommandFile());
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("overflow"), std::string::npos);
    // The poll executes the buffer itself, so the line that was pending before has run too.
    EXPECT_EQ(Cbuf_PendingSize(), 0u);
}

// The budget is ticks per second divided by frames per second: 10000000 / 64 = 156250. A rate of
// zero or below gives 0, and so does a tick frequency of zero.
TEST(FrameBudget, TicksPerIteration) {
    EXPECT_EQ(Com_FrameBudget(64, 10000000), 156250u);
    EXPECT_EQ(Com_FrameBudget(64, 1000000000), 15625000u);
    EXPECT_EQ(Com_FrameBudget(0, 10000000), 0u) << "0 is no limit";
    EXPECT_EQ(Com_FrameBudget(-3, 10000000), 0u);
    EXPECT_EQ(Com_FrameBudget(64, 0), 0u);
}

}  // namespace
