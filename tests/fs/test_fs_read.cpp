// Layered reads: priority archive, slots, nested and loose paths, letter case on disk,
// refusals of paths that climb out, streams and the game module's asset access.
#include <sys/stat.h>

#include <zlib.h>

#include <functional>

#include "common/common.h"
#include "common/mpq_read.h"
#include "tests/fs/fs_fixture.h"

using namespace fstest;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {
// Reads names through the layers and checks which copy answers: the priority archive, then archive
// slots from the highest down, then loose files. Other tests cover streams, asset requests,
// refused paths and members that outlive their archive's removal. Quiet runs a step with standard
// error captured and thrown away, so mount messages don't clutter the output; it must not be
// nested inside another capture.
void Quiet(const std::function<void()> &fn) {
    CaptureStderr();
    fn();
    GetCapturedStderr();
}
}  // namespace

TEST_F(FsTest, LayersInOrder) {
    // t.txt exists in every layer and shows which one wins; the other names show how a read falls
    // through to a lower layer.
    WriteArchive("data/low.mpq", {{"t.txt", Text("low")}, {"only-low", Text("L")}, {"empty-in-map", Text("game")}});
    WriteArchive("data/mid.mpq", {{"t.txt", Text("mid")}});
    WriteArchive("map.mpq", {{"t.txt", Text("map")}, {"empty-in-map", {}}});
    WriteLoose("data/t.txt", "loose");
    WriteLoose("data/loose-only.txt", "loose only");
    Quiet([&] { FS_AddDataDirectory(Path("data").c_str()); });
    mpq_archive_t *map = nullptr;
    // Opened directly and not mounted, so the map takes no slot and is seen only once it is set as
    // priority archive.
    ASSERT_TRUE(SFileOpenArchive(Path("map.mpq").c_str(), 0, 0, &map));

    EXPECT_EQ(Read("T.TXT"), "mid");
    EXPECT_EQ(Read("only-low"), "L");
    EXPECT_EQ(Read("loose-only.txt"), "loose only");
    FS_SetPriorityArchive(map);
    EXPECT_EQ(Read("t.txt"), "map");
    EXPECT_EQ(Read("empty-in-map"), "game");  // an empty copy in the map yields the game's
    // Starts at 7 so that the 0 below proves the failed call wrote it.
    uint32_t size = 7;
    // low.mpq holds this name, but a priority read doesn't fall back to the slots.
    void *p = FS_ReadPriorityFile("only-low", &size);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(size, 0u);
    p = FS_ReadPriorityFile("t.txt", &size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(static_cast<char *>(p), size + 1), std::string("map\0", 4));  // NUL after the data
    FS_FreeFile(p);

    std::vector<std::string> all;
    FS_ReadFileAll("t.txt", [](const void *d, uint32_t n, void *c) {
        static_cast<std::vector<std::string> *>(c)->emplace_back(static_cast<const char *>(d), n);
    }, &all);
    // Copies arrive from the lowest layer to the highest, so later ones can override earlier ones;
    // the loose copy isn't delivered.
    EXPECT_EQ(all, (std::vector<std::string>{"low", "mid", "map"}));
    all.clear();
    FS_ReadFileAll("empty-in-map", [](const void *d, uint32_t n, void *c) {
        // Takes one byte more than the size to check the zero after the data: "game" gives 5 bytes
        // and the empty member gives 1. Unlike a plain read, this call does deliver the empty
        // copy.
        static_cast<std::vector<std::string> *>(c)->emplace_back(static_cast<const char *>(d), n + 1);
    }, &all);
    EXPECT_EQ(all, (std::vector<std::string>{std::string("game\0", 5), std::string(1, '\0')}));

    void *q = nullptr;
    // All bits set means not found, which can't be mixed up with an empty file's 0.
    EXPECT_EQ(FS_ReadFileQ3("missing", &q), 0xFFFFFFFFu);
    EXPECT_EQ(FS_ReadFileQ3("t.txt", &q), 3u);
    FS_FreeFile(q);
    EXPECT_TRUE(FS_FileExists("loose-only.txt"));
    EXPECT_FALSE(FS_FileExists("nothing"));
    // Must come before the close, or the filesystem would still point at an archive that is gone.
    FS_SetPriorityArchive(nullptr);
    SFileCloseArchive(map);
}

TEST_F(FsTest, LooseLetterCaseAndNestedMaps) {
    // Nobody mounts this map. Reading Maps\x.vrx\vornmap.vri matches the first part to maps/X.VRX
    // on disk and looks the rest up inside it.
    WriteArchive("game/maps/X.VRX", {{"vornmap.vri", Text("map info")}}, Text("HMRV"));
    WriteLoose("game/Units/UnitData.SLK", "units");
    FS_AddGameDirectory(Path("game").c_str());
    EXPECT_EQ(Read("units\\unitdata.slk"), "units");
    EXPECT_EQ(Read("UNITS/UNITDATA.slk"), "units");
    EXPECT_EQ(Read("Maps\\x.vrx\\vornmap.vri"), "map info");
    EXPECT_EQ(Read("Maps\\x.vrx\\nothing"), "<none>");
    char path[MAX_OSPATH];
    ASSERT_TRUE(FS_ResolveLoosePath("UNITS\\unitdata.slk", path, sizeof(path)));
    // The result carries the spelling found on disk, not the one asked for.
    EXPECT_EQ(std::string(path), Path("game/Units/UnitData.SLK"));
    int64_t t = 0;
    EXPECT_TRUE(FS_LooseFileTime("units/unitdata.slk", &t));
    EXPECT_GT(t, 0);
}

TEST_F(FsTest, PathsThatLeaveTheFolderAndOddFilesAreRefused) {
    // Really exists beside the game folder, so a refused read can't be mistaken for a missing
    // file.
    WriteLoose("outside.txt", "secret");
    WriteLoose("game/inside.txt", "fine");
    MakeFolders("game/sub");
    // A plain open of a pipe for reading waits until a writer appears, so the test would hang if
    // the read tried it.
    ASSERT_EQ(mkfifo(Path("game/pipe").c_str(), 0600), 0);
    FS_AddGameDirectory(Path("game").c_str());
    EXPECT_EQ(Read("inside.txt"), "fine");
    for (const char *name : {"..\\outside.txt", "../outside.txt", "sub/../../outside.txt", "/etc/hostname",
                             "\\outside.txt", "pipe", "sub"})
        EXPECT_EQ(Read(name), "<none>") << name;
    EXPECT_FALSE(FS_FileExists("..\\outside.txt"));
    fs_stream_t s;
    EXPECT_FALSE(FS_OpenStream("..\\outside.txt", &s));
    EXPECT_FALSE(FS_OpenStream("pipe", &s));
    // Two dots inside a name are allowed; only a part that is ".." itself climbs.
    EXPECT_TRUE(FS_GamePathIsSafe("a..b\\c.txt"));
}

TEST_F(FsTest, StreamsFromArchivesAndDisk) {
    const Bytes big = mpqtest::RepeatedText(150000);
    WriteArchive("game/a.mpq", {{"big.txt", big}});
    WriteLoose("game/disk.txt", "0123456789");
    Quiet([&] { FS_AddDataDirectory(Path("game").c_str()); });
    for (const char *name : {"big.txt", "DISK.txt"}) {
        fs_stream_t s;
        ASSERT_TRUE(FS_OpenStream(name, &s)) << name;
        const Bytes want = std::string(name) == "big.txt" ? big : Text("0123456789");
        EXPECT_EQ(s.size, want.size());
        char piece[4];
        // Offset 6 plus 4 bytes ends exactly at the end of the 10-byte disk file, which is still
        // in range.
        ASSERT_TRUE(FS_ReadStream(&s, 6, piece, 4));
        EXPECT_EQ(std::string(piece, 4), std::string(want.begin() + 6, want.begin() + 10));
        // Runs two bytes past the end and fails as a whole instead of giving a short read. Zero
        // bytes at the very end, as below, succeed.
        EXPECT_FALSE(FS_ReadStream(&s, s.size - 2, piece, 4));
        EXPECT_TRUE(FS_ReadStream(&s, s.size, piece, 0));
        uint32_t crc = 0;
        // Covers the whole stream whatever was read before, and must equal zlib's crc32 of the
        // same bytes.
        ASSERT_TRUE(FS_CrcStream(&s, &crc));
        EXPECT_EQ(crc, uint32_t(crc32(0, want.data(), uInt(want.size()))));
        FS_CloseStream(&s);
    }
    EXPECT_TRUE(FS_ExtractFile("big.txt", Path("out.txt").c_str()));
    EXPECT_EQ(mpqtest::ReadAll(Path("out.txt")), big);
    EXPECT_FALSE(FS_ExtractFile("disk.txt", Path("out2.txt").c_str()));  // archives only
}

TEST_F(FsTest, AssetAccessKinds) {
    WriteArchive("game/a.mpq", {{"units\\a.txt", Text("game copy")}});
    WriteArchive("map.mpq", {{"units\\a.txt", Text("map copy")}});
    Quiet([&] { FS_AddDataDirectory(Path("game").c_str()); });
    mpq_archive_t *map = nullptr;
    ASSERT_TRUE(SFileOpenArchive(Path("map.mpq").c_str(), 0, 0, &map));
    FS_SetPriorityArchive(map);
    asset_request_t r{};
    // Kinds 0 and 1 hand back data that the caller frees with MemFree, 2 only asks whether the
    // asset exists and so needs no request, and 3 passes each copy to a callback. Other kinds and
    // an empty name are refused.
    ASSERT_TRUE(PF_AccessAsset("Units/A.txt", 0, &r));
    EXPECT_EQ(std::string(static_cast<char *>(r.data), r.size), "map copy");
    MemFree(r.data);
    ASSERT_TRUE(PF_AccessAsset("units\\a.txt", 1, &r));
    MemFree(r.data);
    EXPECT_TRUE(PF_AccessAsset("units\\a.txt", 2, nullptr));
    EXPECT_FALSE(PF_AccessAsset("units\\a.txt", 3, &r));  // no callback
    int calls = 0;
    r = {nullptr, 0, [](const void *, uint32_t, void *c) { ++*static_cast<int *>(c); }, &calls};
    EXPECT_TRUE(PF_AccessAsset("units\\a.txt", 3, &r));
    // One call for the game's copy and one for the map's.
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(PF_AccessAsset("units\\a.txt", 4, &r));
    EXPECT_FALSE(PF_AccessAsset("", 0, &r));
    EXPECT_FALSE(PF_AccessAsset("units\\a.txt", 0, nullptr));
    FS_RemoveArchive(map);  // clears the priority archive too
    EXPECT_EQ(FS_GetPriorityArchive(), nullptr);
}

TEST_F(FsTest, RemovingAnArchiveWhileAMemberIsOpen) {
    WriteArchive("game/a.mpq", {{"big.txt", mpqtest::RepeatedText(20000)}});
    mpq_archive_t *a = nullptr;
    Quiet([&] { a = FS_AddArchive(Path("game/a.mpq").c_str()); });
    mpq_file_t *f = FS_OpenFile("big.txt");
    ASSERT_NE(f, nullptr);
    FS_RemoveArchive(a);
    // The name stops resolving at once, although the member opened earlier still holds the
    // archive.
    EXPECT_EQ(FS_OpenFile("big.txt"), nullptr);
    Bytes buf(20000);
    uint32_t got = 0;
    EXPECT_TRUE(SFileReadFile(f, buf.data(), 20000, &got));  // the archive stays open for it
    EXPECT_EQ(got, 20000u);
    FS_CloseFile(f);  // and closes with it
}

TEST_F(FsTest, NormalizeAndDiskPaths) {
    char out[MAX_OSPATH];
    FS_NormalizePath("Maps/Sub/x.vrx", out, sizeof(out));
    EXPECT_STREQ(out, "Maps\\Sub\\x.vrx");
    const std::string longer(300, 'a');
    CaptureStderr();
    FS_NormalizePath(longer.c_str(), out, sizeof(out));
    // The name is cut to 255 characters and an ending zero, while the warning prints all 300.
    EXPECT_EQ(GetCapturedStderr(), "FS_NormalizePath: path truncated to 255 bytes: " + longer + "\n");
    EXPECT_EQ(strlen(out), 255u);
    char disk[FS_DISK_PATH];
    EXPECT_GT(FS_MakeDiskPath("/g\\x", "a\\b/c", disk), 0);
    // Only the name's backslashes become slashes; the folder is taken as it stands, since a
    // backslash is an ordinary character in a folder name here.
    EXPECT_STREQ(disk, "/g\\x/a/b/c");
    // A path that doesn't fit gives a negative result, not a shortened path.
    EXPECT_LT(FS_MakeDiskPath("/g", std::string(600, 'b').c_str(), disk), 0);
    EXPECT_TRUE(FS_PathHasExtension("a.BLP", ".blp"));
    // Leading separators of either kind are skipped, but "fonts" must be a whole folder name, so
    // fontsx fails.
    EXPECT_TRUE(FS_IsFontPath("\\/fonts\\x"));
    EXPECT_FALSE(FS_IsFontPath("fontsx\\y"));
}

TEST_F(FsTest, MemberClaimingMoreThanItsArchiveIsIncomplete) {
    // Ten bytes are stored, but the entry claims 4294967295, so the read has to fail once the data
    // runs out.
    Bytes file = mpqtest::RawArchive({{"huge.bin", Text("0123456789"), 0xFFFFFFFF, 0x80000000}});
    MakeFolders("game");
    mpqtest::WriteAll(Path("game/h.mpq"), file);
    Quiet([&] { FS_AddArchive(Path("game/h.mpq").c_str()); });
    uint32_t size = 7;
    CaptureStderr();
    EXPECT_EQ(FS_ReadFile("huge.bin", &size), nullptr);
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(size, 0u);
    // rfind from position 0 tests that the message starts this way. The number of bytes actually
    // read, between the two checked pieces, is left open.
    EXPECT_EQ(err.rfind("FS_ReadFile: incomplete MPQ read for huge.bin (", 0), 0u) << err;
    EXPECT_NE(err.find("/4294967295 bytes)\n"), std::string::npos) << err;
}
