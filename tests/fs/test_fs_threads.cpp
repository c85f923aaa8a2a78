// Members of one archive read from two threads while a third mounts and removes another.
#include <atomic>
#include <thread>

#include "common/mpq_read.h"
#include "tests/fs/fs_fixture.h"

using namespace fstest;

// Two readers each make 60 passes over the mounted archives while a third thread mounts and
// removes other.mpq 30 times. The only verdict is the atomic counter, read once all three have
// joined.
TEST_F(FsTest, ThreadsReadWhileArchivesComeAndGo) {
    const Bytes big = mpqtest::RepeatedText(40000);
    WriteArchive("game/shared.mpq", {{"big.txt", big}, {"small.txt", Text("small")}});
    WriteArchive("other.mpq", {{"big.txt", Text("other")}, {"other.txt", Text("o")}});
    testing::internal::CaptureStderr();
    ASSERT_NE(FS_AddArchive(Path("game/shared.mpq").c_str()), nullptr);
    std::atomic<int> bad{0};
    auto reader = [&] {
        for (int i = 0; i < 60; i++) {
            uint32_t size = 0;
            // Even passes ask for small.txt, odd ones for big.txt. Size 5 fits both "small" and
            // "other", so the check holds whichever archive answers.
            void *p = FS_ReadFile(i % 2 ? "big.txt" : "small.txt", &size);
            // big.txt comes from other.mpq ("other") while that archive is mounted above.
            if (!p || (size != big.size() && size != 5))
                bad++;
            FS_FreeFile(p);
            // Only other.mpq holds this name, so a failed open is normal and not counted.
            if (mpq_file_t *f = FS_OpenFile("other.txt")) {
                char c = 0;
                uint32_t got = 0;
                SFileReadFile(f, &c, 1, &got);
                FS_CloseFile(f);
            }
        }
    };
    std::thread a(reader), b(reader);
    std::thread mounter([&] {
        for (int i = 0; i < 30; i++) {
            mpq_archive_t *o = FS_AddArchive(Path("other.mpq").c_str());
            FS_RemoveArchive(o);
        }
    });
    a.join();
    b.join();
    mounter.join();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(bad.load(), 0);
}
