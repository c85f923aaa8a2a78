// Whole-member reads under their ceilings: archives whose members inflate to gigabytes are
// refused with one line each, and the reading process stays within a small memory margin.
#include "fs_fixture.h"

#include <sys/resource.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "common/cmd.h"
#include "common/cmodel.h"

namespace fstest {
namespace {

// Checks that three readers refuse a member claiming 4294967295 bytes by its stated size, without
// inflating it. Each case runs in a forked child that mounts the archives, reads, and leaves its
// error text and memory growth in two files of the temporary folder. The parent waits for the
// child, then loads both files and compares them. Growth must stay below this margin, 65536 KiB or
// 64 MiB.
constexpr long kMarginKiB = 64 * 1024;

struct bounded_run_t {
    std::string err;
    // Stays at -1 when the child fails or writes no number, which the test's check for at least 0
    // catches.
    long peak_kib = -1;  // resident memory above the child's own start
};

// Runs fn in a child process, so its peak resident memory is measured from a fresh start.
bounded_run_t RunMeasured(const std::string &dir, const std::function<void()> &fn) {
    const std::string err_path = dir + "/err.txt", peak_path = dir + "/peak.txt";
    // What fn mounts lives only in the child, so each case starts from the fixture's empty search
    // path.
    const pid_t child = fork();
    if (child == 0) {
        if (!freopen(err_path.c_str(), "w", stderr))
            _exit(3);
        struct rusage before {};
        getrusage(RUSAGE_SELF, &before);
        fn();
        struct rusage after {};
        getrusage(RUSAGE_SELF, &after);
        fflush(stderr);
        // ru_maxrss is a high-water mark, in KiB on Linux, so the difference is how far fn pushed
        // the peak up, and 0 if it stayed below the earlier one.
        std::ofstream(peak_path) << (after.ru_maxrss - before.ru_maxrss);
        // Leaves without running the fixture's teardown or destructors, which belong to the
        // parent. _exit doesn't flush stdio either, hence the fflush above.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    bounded_run_t out;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return out;
    std::stringstream err, peak;
    err << std::ifstream(err_path).rdbuf();
    peak << std::ifstream(peak_path).rdbuf();
    out.err = err.str();
    peak >> out.peak_kib;
    return out;
}

class FsBounds : public FsTest {
protected:
    void SetUp() override {
        FsTest::SetUp();
        Cmd_Init();
        Cvar_Init();
    }
};

TEST_F(FsBounds, BombsAreRefusedBeforeTheyInflate) {
    mpqtest::WriteAll(Path("zero.mpq"), mpqtest::ZeroBombArchive("big.txt"));
    mpqtest::WriteAll(Path("nest.mpq"), mpqtest::ZeroBombArchive("x.mpq"));
    MakeFolders("Maps");
    mpqtest::WriteAll(Path("Maps/bomb.vrx"), mpqtest::ZeroBombArchive("vornmap.vre"));
    const struct {
        const char *what;
        std::function<void()> read;
        const char *line;
    } cases[] = {
        {"+exec of a member", [] { Cvar_LoadConfig("big.txt"); },
         "FS_ReadFile: big.txt holds 4294967295 bytes, more than the 131072 bytes a configuration file may take; "
         "not read\n"},
        {"map member", [] { CM_LoadMap("Maps\\bomb.vrx", nullptr); },
         "CM_ReadMember: vornmap.vre holds 4294967295 bytes, more than the 33554432 bytes a map member may take; "
         "not read\n"},
        {"nested archive", [] { free(FS_ReadFile("x.mpq\\y.txt", nullptr)); },
         "MPQ: x.mpq holds 4294967295 bytes, more than the 134217728 bytes an archive inside an archive may take\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const bounded_run_t run = RunMeasured(dir.path.string(), [&] {
            FS_AddGameDirectory(dir.path.c_str());
            FS_AddArchive(Path("zero.mpq").c_str());
            FS_AddArchive(Path("nest.mpq").c_str());
            c.read();
        });
        // Searches instead of comparing whole text, because mounting writes its own lines to the
        // same stream.
        EXPECT_NE(run.err.find(c.line), std::string::npos) << run.err;
        EXPECT_GE(run.peak_kib, 0);
        EXPECT_LT(run.peak_kib, kMarginKiB);
    }
}

}  // namespace
}  // namespace fstest
