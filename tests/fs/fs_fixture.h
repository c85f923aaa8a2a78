// Filesystem test fixture: a fresh search path per test over a temporary folder, with
// archives written by the project's writer.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "common/cvar.h"
#include "common/files.h"
#include "tests/mpq/mpq_builder.h"

namespace fstest {

using mpqtest::Bytes;
using mpqtest::Text;
using Members = std::vector<std::pair<std::string, Bytes>>;

// Gives each test an empty search path and a temporary folder of its own. SetUp shuts the
// filesystem down and resets the two edition cvars, so mounts and settings left by an earlier test
// can't change a result. The write helpers only put files under dir; a test must mount them itself
// before Read, which looks a name up through whatever is mounted at that moment.
class FsTest : public testing::Test {
protected:
    mpqtest::TempDir dir;

    void SetUp() override {
        FS_Shutdown();
        Cvar_Set("fs_expansion", "1");
        Cvar_Set("fs_expansion_archive_prefix", "");
    }
    void TearDown() override { FS_Shutdown(); }

    std::string Path(const std::string &rel) const { return dir / rel; }

    // Makes one level per part: "a/b" makes dir/a, then dir/a/b. The result of mkdir is ignored,
    // so levels that exist already do no harm.
    void MakeFolders(const std::string &rel) const {
        std::string p = dir.path.string();
        for (size_t start = 0; start < rel.size();) {
            size_t end = rel.find('/', start);
            if (end == std::string::npos)
                end = rel.size();
            p += "/" + rel.substr(start, end - start);
            mkdir(p.c_str(), 0777);
            start = end + 1;
        }
    }
    void WriteLoose(const std::string &rel, const std::string &text) const {
        const size_t slash = rel.rfind('/');
        if (slash != std::string::npos)
            MakeFolders(rel.substr(0, slash));
        mpqtest::WriteAll(Path(rel), Text(text));
    }
    void WriteArchive(const std::string &rel, const Members &members, const Bytes &prefix = {}) const {
        const size_t slash = rel.rfind('/');
        if (slash != std::string::npos)
            MakeFolders(rel.substr(0, slash));
        // A failed ASSERT leaves only this helper; the calling test runs on.
        ASSERT_TRUE(mpqtest::WriteArchive(Path(rel), members, prefix));
    }
    static std::string Read(const char *name) {
        uint32_t size = 0;
        void *data = FS_ReadFile(name, &size);
        // The marker stands for a null result, so no test file should hold this text.
        if (!data)
            return "<none>";
        std::string s(static_cast<char *>(data), size);
        FS_FreeFile(data);
        return s;
    }
};

}  // namespace fstest
