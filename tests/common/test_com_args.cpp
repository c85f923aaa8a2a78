// Command-line passes: which arguments set cvars before and after the configuration files,
// and how the "+command" lines reach the command buffer intact.
#include "tests/common/cmd_recorder.h"
#include "common/cmd.h"
#include "common/com_args.h"
#include "common/cvar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {


// Command lines are loaded into the argument table by set_args, a pass is run over them, and the
// outcome is read from cvars, from the slots the pass left filled and from the commands in
// `recorded`. The early pass takes settings and can clear the slots it used; the late pass then
// queues the "+command" lines that remain. Cvars outlive a test, so tests that expect no change
// give the cvar a known value first.
class ComArgsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Cmd_Init();
        Cvar_Init();
        Cmd_AddCommand("qa_cmd", Record_f);
        Cmd_AddCommand("qa_other", Record_f);
    }
    void SetUp() override {
        Cbuf_Init();
        recorded.clear();
    }
    // Keeps the strings alive: the table stores pointers into them.
    void set_args(const Args &args) {
        storage_ = args;
        // Slot 0 is the program name, so the arguments a test passes start at index 1.
        storage_.insert(storage_.begin(), "quillmoor");
        argv_.clear();
        // The pointers are taken only once the vector is complete: the insertion above moves the
        // strings, and pointers taken before it would no longer be valid.
        for (auto &s : storage_)
            argv_.push_back(s.data());
        COM_InitArgv(static_cast<int>(argv_.size()), argv_.data());
    }
    void run_late() {
        Cbuf_AddLateCommands();
        Cbuf_Execute();
    }
    Args storage_;
    std::vector<char *> argv_;
};

// The later "+qa_a two" wins over "+set qa_a one". Run with false, the pass leaves the table as it
// was, so the same line can be read again; run with true, it empties slots 1 to 5, which held
// those two settings. "+qa_cmd x" names a command, not a cvar, and stays for the late pass.
TEST_F(ComArgsTest, EarlyPassesSetCvarsAndClearWhatTheyUsed) {
    set_args({"+set", "qa_a", "one", "+qa_a", "two", "+qa_cmd", "x", "+set", "qa_neg", "-5"});
    Cvar_Get("qa_a", "", 0);
    Cbuf_AddEarlyCommands(false);
    EXPECT_STREQ(Cvar_String("qa_a", ""), "two");
    EXPECT_STREQ(Cvar_String("qa_neg", ""), "-5") << "\"+set\" takes a negative number";
    EXPECT_STREQ(COM_Argv(1), "+set") << "the first pass keeps the arguments";

    Cbuf_AddEarlyCommands(true);
    for (int i = 1; i <= 5; ++i)
        EXPECT_STREQ(COM_Argv(i), "") << i;
    run_late();
    EXPECT_EQ(recorded, (std::vector<Args>{{"qa_cmd", "x"}})) << "only the command is queued";
}

TEST_F(ComArgsTest, PlusCvarTakesNoOptionAsItsValue) {
    Cvar_Get("qa_flag", "0", 0);
    Cvar_Get("qa_last", "0", 0);
    // "-5" looks like an option here, so qa_flag gets "1" and slot 2 keeps its text. qa_last has
    // no argument after it and gets "1" as well.
    set_args({"+qa_flag", "-5", "+qa_last"});
    Cbuf_AddEarlyCommands(true);
    EXPECT_STREQ(Cvar_String("qa_flag", ""), "1");
    EXPECT_STREQ(Cvar_String("qa_last", ""), "1");
    EXPECT_STREQ(COM_Argv(2), "-5") << "left for the next step";

    set_args({"+slm", "+vid_modes"});
    Cbuf_AddEarlyCommands(true);
    EXPECT_STREQ(Cvar_String("fs_expansion", ""), "1");
    EXPECT_STREQ(Cvar_String("vid_modes", ""), "1");
}

TEST_F(ComArgsTest, LateCommandsKeepOneArgumentWhole) {
    // Each argument has to come out of the tokenizer as it went in: the semicolon must not start
    // qa_other, the quote and backslash must survive, and "//" must not begin a comment. The empty
    // argument and "-x" do not reach the command, while a lone "-" does.
    set_args({"+qa_cmd", "F1", "say hi; qa_other", "a\"b\\", "", "-x", "+qa_other", "+qa_cmd", "-", "http://host/x"});
    EXPECT_TRUE(Cbuf_AddLateCommands());
    Cbuf_Execute();
    EXPECT_EQ(recorded, (std::vector<Args>{{"qa_cmd", "F1", "say hi; qa_other", "a\"b\\"},
                                           {"qa_other"},
                                           {"qa_cmd", "-", "http://host/x"}}));

    set_args({"-data", "x"});
    EXPECT_FALSE(Cbuf_AddLateCommands());
}

TEST_F(ComArgsTest, DashFormsApplyOnlyWithAValue) {
    set_args({"-connect", "host:1", "-ovd", "-data"});
    Cvar_Set("data", "before");
    Cvar_ApplyCommandLine();
    EXPECT_STREQ(Cvar_String("connect", ""), "host:1");
    EXPECT_STREQ(Cvar_String("fs_expansion", ""), "0");
    EXPECT_STREQ(Cvar_String("data", ""), "before") << "a dash form as the last argument is ignored";

    // "-configs" must not be taken for "-config", or "z" would replace the path.
    set_args({"-config", "/x/y.cfg", "-configs", "z"});
    Cvar_ApplyConfigCommandLine();
    EXPECT_STREQ(Cvar_String("config", ""), "/x/y.cfg");

    EXPECT_FALSE(Cvar_ApplyBooleanCommandLineFlag("fullscreen"));
    EXPECT_FALSE(Cvar_ApplyBooleanCommandLineFlag(nullptr));
}

TEST_F(ComArgsTest, ArgumentTableLimits) {
    // With the program name this makes 71 arguments for 64 slots. The first two sit on either side
    // of the length limit: 1024 characters are stored empty, 1023 are kept.
    Args many(70, "w");
    many[0] = std::string(1024, 'l');
    many[1] = std::string(1023, 'k');
    testing::internal::CaptureStderr();
    set_args(many);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "argc > MAX_NUM_ARGVS\n");
    EXPECT_EQ(COM_Argc(), 64);
    EXPECT_STREQ(COM_Argv(1), "") << "1024 characters or more are stored empty";
    EXPECT_EQ(strlen(COM_Argv(2)), 1023u);
    EXPECT_STREQ(COM_Argv(-1), "");
    EXPECT_STREQ(COM_Argv(64), "");
}

// Past the 64th argument nothing is read by any pass: neither a dash form nor a setting.
TEST_F(ComArgsTest, PassesIgnoreArgumentsPastTheTable) {
    // The program name and 61 words fill slots 0 to 61, so "+set" and "qa_late" land in the last
    // two, 62 and 63, and "seen" falls outside. A pass that read on in the caller's array would
    // still find the value.
    Args many(61, "w");
    many.insert(many.end(), {"+set", "qa_late", "seen", "-data", "/far", "-config", "/far.cfg"});
    Cvar_Set("data", "kept");
    Cvar_Set("config", "kept.cfg");
    testing::internal::CaptureStderr();
    set_args(many);
    testing::internal::GetCapturedStderr();
    Cvar_ApplyConfigCommandLine();
    Cvar_ApplyCommandLine();
    Cbuf_AddEarlyCommands(true);
    EXPECT_STREQ(Cvar_String("data", ""), "kept");
    EXPECT_STREQ(Cvar_String("config", ""), "kept.cfg");
    EXPECT_STREQ(Cvar_String("qa_late", "unset"), "unset");
}

}  // namespace
