// Cvars: readings, registration rules, retiring, aliases, the commands and config files.
#include "common/cmd.h"
#include "common/cvar.h"
#include "common/cvar_table.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The cvar system is driven both by direct calls and by console text, which `run` puts through the
// command buffer to return what was printed. "unbindall" is replaced by a counter, so a test can
// tell whether text from a file was executed as a command. Cvars, aliases and flags last for the
// whole suite, as SetUp clears only the command buffer; the tests therefore mostly work on names
// of their own.
int unbindall_runs;
void CountUnbindall_f() { ++unbindall_runs; }

class CvarTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Cmd_Init();
        Cvar_Init();
        // Cmd_AddCommand refuses a name that is already defined, so an existing command has to go
        // first or the counter would never be reached.
        Cmd_RemoveCommand("unbindall");
        Cmd_AddCommand("unbindall", CountUnbindall_f);
    }
    void SetUp() override { Cbuf_Init(); }

    // Makes a single Cbuf_Execute call, so whatever that call leaves pending has to be run by the
    // test itself.
    static std::string run(const std::string &text) {
        testing::internal::CaptureStderr();
        Cbuf_AddText(text.c_str());
        Cbuf_Execute();
        return testing::internal::GetCapturedStderr();
    }
    static std::string temp_path(const char *name) {
        return std::string(testing::TempDir()) + "qlm_cvar_" + std::to_string(getpid()) + "_" + name;
    }
    // Reads in binary to keep line ends as written. A file that cannot be opened gives an empty
    // string.
    static std::string slurp(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

// The integer drops the fraction toward zero, so -1.9 gives -1, and stops at the ends of its
// range, so 1e30 gives INT32_MAX. Leading blanks and trailing text are ignored, and text without a
// number reads as 0. A float cannot hold 2147483647 exactly and rounds to 2147483648.
TEST_F(CvarTest, ReadingsAreDefinedForEveryText) {
    const struct {
        const char *text;
        float value;
        int32_t integer;
    } cases[] = {
        {"1.9", 1.9f, 1},    {"-1.9", -1.9f, -1},         {"abc", 0.0f, 0},          {"", 0.0f, 0},
        {"0x10", 16.0f, 16}, {"  7 apples", 7.0f, 7},     {"1e30", 1e30f, INT32_MAX}, {"-1e30", -1e30f, INT32_MIN},
        {"-inf", -INFINITY, INT32_MIN},                   {"2147483647", 2147483648.0f, INT32_MAX},
    };
    for (const auto &c : cases) {
        float value;
        int32_t integer;
        Cvar_ParseReadings(c.text, &value, &integer);
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(integer, c.integer) << c.text;
    }
    float value;
    int32_t integer;
    // Kept out of the table because NaN compares unequal to itself.
    Cvar_ParseReadings("nan", &value, &integer);
    EXPECT_TRUE(std::isnan(value));
    EXPECT_EQ(integer, 0);
}

TEST_F(CvarTest, RegistrationRules) {
    cvar_t *v = Cvar_Get("qa_reg", "5", 0);
    ASSERT_NE(v, nullptr);
    Cvar_Set("qa_reg", "6");
    // Registering again returns the same cvar, adds the new flag and ignores the new default "9".
    EXPECT_EQ(Cvar_Get("qa_reg", "9", CVAR_ARCHIVE), v);
    EXPECT_STREQ(v->string, "6") << "registering again keeps the value";
    EXPECT_EQ(v->flags, CVAR_ARCHIVE);

    v->modified = 0;
    Cvar_Set("qa_reg", "6");
    EXPECT_EQ(v->modified, 0) << "setting the same string is no change";

    EXPECT_EQ(Cvar_Get("r_module", "x", 0), nullptr);
    EXPECT_EQ(Cvar_Set("r_module", "x"), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Cvar_Get("bad name", "", 0), nullptr);
    // A bad name is reported under Cvar_Get here as well, and a null name is shown as an empty
    // one.
    EXPECT_EQ(Cvar_Set("a;b", "1"), nullptr);
    EXPECT_EQ(Cvar_Get(nullptr, "", 0), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Cvar_Get: invalid cvar name \"bad name\"\n"
              "Cvar_Get: invalid cvar name \"a;b\"\n"
              "Cvar_Get: invalid cvar name \"\"\n");
    EXPECT_STREQ(Cvar_String("qa_missing", "dflt"), "dflt");
    EXPECT_EQ(Cvar_Integer("qa_missing", 42), 42);
}

TEST_F(CvarTest, ReplacedStringsStayValidWhileRetiring) {
    Cvar_Set("qa_retire", "first");
    const char *held = Cvar_String("qa_retire", "");
    // While this is on, a replaced string is retired instead of freed. `held` is good only until
    // Cvar_ReleaseRetired, so it is not read after that.
    Cvar_SetConcurrent(true);
    Cvar_Set("qa_retire", "second");
    Cvar_Set("qa_retire", "third");
    EXPECT_STREQ(held, "first");  // a reader on another thread may still hold it
    Cvar_SetConcurrent(false);
    Cvar_ReleaseRetired();
    EXPECT_STREQ(Cvar_String("qa_retire", ""), "third");
}

TEST_F(CvarTest, EngineCvarsAreRegisteredInOrder) {
    // cvar_vars lists newest first, so the table appears reversed.
    std::vector<std::string> names;
    for (cvar_t *v = cvar_vars; v; v = v->next)
        names.emplace_back(v->name);
    // Starts one past the end, so the first table entry may be anywhere; each later entry must
    // then stand nearer the front than the one before it.
    size_t last = names.size();
    for (const auto &def : cvar_init_table) {
        auto it = std::find(names.begin(), names.end(), def.name);
        ASSERT_NE(it, names.end()) << def.name;
        const size_t pos = static_cast<size_t>(it - names.begin());
        EXPECT_LT(pos, last) << def.name;
        last = pos;
        EXPECT_EQ(Cvar_Flags(def.name) & 3u, def.flags) << def.name;
    }
    EXPECT_STREQ(Cvar_String("com_maxfps", ""), "64");
    EXPECT_EQ(Cvar_Flags("com_maxfps"), CVAR_ARCHIVE | CVAR_UI);
}

TEST_F(CvarTest, SetSetaAndCvarlist) {
    EXPECT_EQ(run("set qa_s \"x y;z\"\nset qa_s\n"), "\"qa_s\" is \"x y;z\"\n");
    // The value is put together from the arguments with single spaces, so the double space before
    // c is lost. Quotes, as in the line above, keep a value as it is.
    EXPECT_EQ(run("set qa_joined a b  c\nset qa_joined\n"), "\"qa_joined\" is \"a b c\"\n");
    EXPECT_EQ(run("set\nset qa_never_set\n"), "usage: set <name> <value>\n\"qa_never_set\" is undefined\n");
    run("seta qa_arch 1\n");
    EXPECT_EQ(Cvar_Flags("qa_arch"), CVAR_ARCHIVE);
    run("seta qa_arch_short\n");
    EXPECT_EQ(Cvar_FindVar("qa_arch_short"), nullptr) << "seta with a name alone behaves as set";

    EXPECT_EQ(run("qa_s\n"), "\"qa_s\" is \"x y;z\"\n");
    run("qa_s new value\n");
    EXPECT_STREQ(Cvar_String("qa_s", ""), "new value");

    const std::string list = run("cvarlist\n");
    EXPECT_NE(list.find("* qa_arch \"1\"\n"), std::string::npos);
    EXPECT_NE(list.find("  qa_s \"new value\"\n"), std::string::npos);
    EXPECT_NE(list.find("* com_maxfps                   \"64\"  — maximum client frame rate; 0=unlimited\n"),
              std::string::npos);
    // The total that cvarlist prints must equal the length of the linked list.
    int count = 0;
    for (cvar_t *v = cvar_vars; v; v = v->next)
        ++count;
    EXPECT_NE(list.find("\n" + std::to_string(count) + " cvars\n"), std::string::npos);
}

// Declaring an alias moves the old cvar's value and its archive flag to the canonical one, and
// from then on setting the old name writes there. The refusals that follow cover an alias that
// already names another cvar, a target that does not exist, a name given to itself and a pair
// turned round, which would make the two names point at each other.
TEST_F(CvarTest, AliasesMoveValuesAndCloseAfterStartup) {
    Cvar_Set("qa_new", "canon");
    Cvar_Get("qa_old", "legacy", CVAR_ARCHIVE);
    EXPECT_EQ(run("cvar_alias qa_old qa_new\n"), "");
    EXPECT_STREQ(Cvar_String("qa_new", ""), "legacy") << "the old cvar's value moves over";
    EXPECT_EQ(Cvar_Flags("qa_new"), CVAR_ARCHIVE);
    run("set qa_old moved\n");
    EXPECT_STREQ(Cvar_String("qa_new", ""), "moved");

    EXPECT_EQ(run("cvar_alias qa_old qa_new\n"), "") << "the same alias again is nothing";
    Cvar_Set("qa_other", "1");
    EXPECT_EQ(run("cvar_alias qa_old qa_other\n"), "cvar_alias: qa_old already names qa_new\n");
    EXPECT_EQ(run("cvar_alias qa_x qa_undefined_target\n"), "cvar_alias: define canonical cvar qa_undefined_target first\n");
    EXPECT_EQ(run("cvar_alias qa_same qa_same\ncvar_alias one\n"),
              "usage: cvar_alias <old-name> <canonical-name>\nusage: cvar_alias <old-name> <canonical-name>\n");
    EXPECT_EQ(run("cvar_alias qa_old qa_new_alias_of_alias\n"), "cvar_alias: define canonical cvar qa_new_alias_of_alias first\n");
    EXPECT_EQ(run("cvar_alias qa_new qa_old\n"), "cvar_alias: qa_new would replace its own canonical name\n");

    // Stays in force for the tests after this one, since the suite is set up only once.
    Cvar_EndConfig();
    EXPECT_EQ(run("cvar_alias qa_late qa_new\n"),
              "cvar_alias: declare qa_late in startup config before modules cache cvars\n");
}

TEST_F(CvarTest, WriteconfigRoundTripsHostileValues) {
    const std::string path = temp_path("config.cfg");
    const struct {
        const char *name;
        const char *value;
        const char *read_back;
    } values[] = {
        {"qa_quote", "a\"b\\", "a\"b\\"},
        {"qa_inject", "x\";unbindall;\"", "x\";unbindall;\""},
        {"qa_comment", "http://host;x", "http://host;x"},
        {"qa_newline", "one\ntwo\r", "one two "},
    };
    for (const auto &v : values) {
        Cvar_Set(v.name, v.value);
        // Adds the archive flag so that writeconfig stores the cvar; the value set just before is
        // kept.
        Cvar_Get(v.name, "", CVAR_ARCHIVE);
    }
    // Both are marked for archiving and must be left out of the file all the same.
    Cvar_Get("map", "", CVAR_ARCHIVE);
    Cvar_Get("connect", "", CVAR_ARCHIVE);

    const std::string out = run("writeconfig " + path + "\n");
    ASSERT_EQ(out.rfind("Wrote ", 0), 0u) << out;
    const std::string file = slurp(path);
    EXPECT_EQ(file.rfind("// generated by vorthane, do not modify\n"
                         "// Loaded after the shipped game defaults and before autoexec.cfg.\n\n",
                         0),
              0u);
    // The quote and the backslash each gain a backslash, which the tokenizer takes off again. Line
    // breaks cannot be kept within one line, so they come back as spaces.
    EXPECT_NE(file.find("seta qa_quote \"a\\\"b\\\\\"\n"), std::string::npos);
    EXPECT_EQ(file.find("seta map "), std::string::npos);
    EXPECT_EQ(file.find("seta connect "), std::string::npos);
    EXPECT_EQ(file.find("one\ntwo"), std::string::npos);

    for (const auto &v : values)
        Cvar_Set(v.name, "reset");
    unbindall_runs = 0;
    EXPECT_EQ(run("exec " + path + "\n"), "Executing " + path + "\n");
    // Runs anything still pending, so that a command hidden in a value would be counted.
    Cbuf_Execute();
    EXPECT_EQ(unbindall_runs, 0) << "a stored value never runs as a command";
    for (const auto &v : values)
        EXPECT_STREQ(Cvar_String(v.name, ""), v.read_back) << v.name;
    unlink(path.c_str());
}

// Reports failure the way rename does, which makes the last step of a write fail on demand.
int failing_rename(const char *, const char *) { return -1; }

TEST_F(CvarTest, FailedWriteLeavesTheOldFile) {
    const std::string path = temp_path("keep.cfg");
    {
        std::ofstream(path) << "old contents\n";
    }
    Cvar_SetRenameHook(failing_rename);
    EXPECT_EQ(run("writeconfig " + path + "\n"), "Couldn't write " + path + "\n");
    // Taken off again so that later writes do not fail as well.
    Cvar_SetRenameHook(nullptr);
    EXPECT_EQ(slurp(path), "old contents\n");
    EXPECT_EQ(run("writeconfig /nonexistent-dir/x.cfg\n"), "Couldn't write /nonexistent-dir/x.cfg\n");
    unlink(path.c_str());

    EXPECT_EQ(run("exec /nonexistent-dir/x.cfg\nexec\n"),
              "exec: /nonexistent-dir/x.cfg is no game file and no disk file\nusage: exec <filename>\n");
}

// A file that execs itself stops after a bounded number of runs with one line, and the pass
// goes on; a FIFO is never opened for a read that would block.
TEST_F(CvarTest, ExecOfItselfOrOfAFifoEnds) {
    const std::string self = temp_path("self.cfg");
    // Every run counts once through "unbindall" and then asks for the same file again.
    std::ofstream(self) << "unbindall\nexec " << self << "\n";
    unbindall_runs = 0;
    const std::string err = run("exec " + self + "\nset qa_after_self 1\n");
    EXPECT_EQ(unbindall_runs, CMD_EXECS_PER_RUN);
    const std::string refused = "exec: " + self + " not run: 256 files were executed in this pass already";
    EXPECT_NE(err.find(refused), std::string::npos) << err.substr(err.size() > 300 ? err.size() - 300 : 0);
    // The first and the last match are the same, so the refusal is printed once only.
    EXPECT_EQ(err.find(refused), err.rfind(refused));
    EXPECT_STREQ(Cvar_String("qa_after_self", ""), "1");
    unlink(self.c_str());

    const std::string fifo = temp_path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(run("exec " + fifo + "\n"),
              "exec: " + fifo + " is no regular file; not read\nexec: " + fifo + " is no game file and no disk file\n");
    unlink(fifo.c_str());
}

// Temporaries of writers that died before their rename are swept; a writer holding the
// folder and other files beside the configuration are left alone.
TEST_F(CvarTest, SweepRemovesOnlyDeadWritersTemporaries) {
    char tmpl[] = "/tmp/qlm-cfgsweep-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string saved = Cvar_String("config", "");
    Cvar_Set("config", (dir + "/config.cfg").c_str());
    // Only the first name is "config.cfg" plus a dot and six characters. The others have a suffix
    // of three or seven characters or belong to another file.
    const char *names[] = {"config.cfg.Ab12Cd", "config.cfg.bak", "config.cfg.Ab12Cde", "other.cfg.Ab12Cd"};
    for (const char *n : names)
        std::ofstream(dir + "/" + n) << "x";
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    // A shared lock on the folder is how a living writer shows itself, and the sweep must then
    // remove nothing. Closing the descriptor below drops the lock.
    ASSERT_EQ(flock(fd, LOCK_SH), 0);
    Cvar_SweepConfigTemps();
    EXPECT_EQ(access((dir + "/" + names[0]).c_str(), F_OK), 0) << "a living writer's temporary";
    close(fd);
    Cvar_SweepConfigTemps();
    for (const char *n : names)
        EXPECT_EQ(access((dir + "/" + n).c_str(), F_OK) == 0, n != names[0]) << n;
    for (const char *n : names)
        unlink((dir + "/" + n).c_str());
    rmdir(dir.c_str());
    Cvar_Set("config", saved.c_str());
}

}  // namespace
