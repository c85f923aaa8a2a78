// The map archive as priority archive: a member of it open or read on another thread keeps
// the archive and the map's bytes alive past clearing the map, and the last close frees them.
#include <atomic>
#include <thread>

#include "common/cmodel.h"
#include "common/mpq_read.h"
#include "tests/fs/fs_fixture.h"
#include "tests/map/map_builder.h"

using namespace fstest;

namespace {

class FsPriority : public FsTest {
protected:
    std::string script;

    void SetUp() override {
        FsTest::SetUp();
        MakeFolders("Maps");
        mpqtest::WriteAll(Path("Maps/two.vrm"), maptest::Map::Playable().Build());
    }
    void TearDown() override {
        CM_VRClearMapData();
        FsTest::TearDown();
    }
    void Mount() {
        testing::internal::CaptureStderr();
        FS_AddGameDirectory(dir.path.c_str());
        testing::internal::GetCapturedStderr();
    }
    static bool LoadQuietly() {
        testing::internal::CaptureStderr();
        const bool ok = CM_LoadMap("Maps/two.vrm", nullptr);
        testing::internal::GetCapturedStderr();
        return ok;
    }
    static std::string ReadMember(mpq_file_t *f) {
        std::string s(f->file_size, '\0');
        uint32_t got = 0;
        SFileSetFilePointer(f, 0, nullptr, 0);
        if (!SFileReadFile(f, s.data(), f->file_size, &got))
            return "<failed>";
        s.resize(got);
        return s;
    }
};

}  // namespace

TEST_F(FsPriority, MapMemberStaysReadableUntilItsLastClose) {
    // Clearing the map alone, and after the filesystem was shut down under the open member.
    for (const bool shutdown_first : {false, true}) {
        SCOPED_TRACE(shutdown_first ? "shutdown, then clear" : "clear");
        Mount();
        ASSERT_TRUE(LoadQuietly());
        const std::string expected = Read("vornmap.j");
        ASSERT_NE(expected, "<none>");
        mpq_file_t *first = FS_OpenFile("vornmap.j");
        mpq_file_t *second = FS_OpenFile("vornmap.j");
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        if (shutdown_first)
            FS_Shutdown();
        CM_VRClearMapData();
        EXPECT_EQ(FS_GetPriorityArchive(), nullptr);
        EXPECT_EQ(Read("vornmap.j"), "<none>");  // no longer reachable through the layers
        EXPECT_EQ(ReadMember(first), expected);
        FS_CloseFile(first);
        EXPECT_EQ(ReadMember(second), expected);  // the archive waits for the last member
        FS_CloseFile(second);
        // A later map takes the slot afresh and is released at once when nothing pins it.
        Mount();
        ASSERT_TRUE(LoadQuietly());
        EXPECT_EQ(Read("vornmap.j"), expected);
        CM_VRClearMapData();
        FS_Shutdown();
    }
}

TEST_F(FsPriority, ThreadsReadMapMembersWhileTheMapIsCleared) {
    Mount();
    ASSERT_TRUE(LoadQuietly());
    const std::string expected = Read("vornmap.j");
    ASSERT_NE(expected, "<none>");
    std::atomic<bool> done{false};
    std::atomic<int> bad{0}, seen{0};
    auto reader = [&] {
        // Bounded: the loader finishes its cycles well within this many rounds.
        for (int i = 0; i < 200000 && !done.load(); i++) {
            if (i % 2) {
                const std::string s = Read("vornmap.j");
                if (s != "<none>" && s != expected)
                    bad++;
                continue;
            }
            if (mpq_file_t *f = FS_OpenFile("vornmap.j")) {
                seen++;
                std::this_thread::yield();  // give the loader a chance to clear under the member
                if (ReadMember(f) != expected)
                    bad++;
                FS_CloseFile(f);
            }
        }
    };
    std::thread a(reader), b(reader);
    for (int w = 0; w < 1000000 && seen.load() == 0; w++)
        std::this_thread::yield();
    for (int i = 0; i < 40; i++) {
        CM_VRClearMapData();
        std::this_thread::yield();
        if (!LoadQuietly())
            bad++;
    }
    CM_VRClearMapData();
    done = true;
    a.join();
    b.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(seen.load(), 0);
}
