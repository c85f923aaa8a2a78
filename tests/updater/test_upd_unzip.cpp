// The .zip reader and the choice of reader by file name: a release unpacks with its modes,
// and every hostile or broken archive is refused with its line.
#include "tests/updater/upd_fixture.h"

namespace {

using namespace updtest;

// Builds .zip archives in memory, unpacks them through ExtractDir and checks the files, their
// modes or the exact error line. ZipEntry can declare a size, checksum or offset that differs from
// the real data, so most refused archives are a sound one with a single field changed. The
// archive's file name matters throughout: UPD_Extract picks the reader by it, and many error lines
// repeat it. The last test unpacks many entries at once and then damages two neighbours to see
// which failure is reported.
Bytes Pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t((i * 7) ^ (i >> 9));
    return b;
}

TEST(Unzip, UnpacksARelease) {
    ExtractDir d("release.zip");
    const Bytes big = Pattern(300000);
    // The third argument is the method: 0 stores the bytes and the default 8 deflates them, so
    // this archive mixes both.
    ZipEntry folder{"bin/", {}, 0};
    // The leading digits of a mode give the file type: 040000 is a folder and 0100000 a plain
    // file.
    folder.unix_mode = 040755;
    ZipEntry program{"quillmoor", big};
    program.unix_mode = 0100600;
    ZipEntry module{"lib/libx.so", Text("elf"), 0};
    module.unix_mode = 0104777;
    ZipEntry dos{"share/a.txt", Text("a")};
    dos.made_by = kMadeOnDos;
    dos.unix_mode = 0;
    ZipEntry empty{"share/empty", {}, 0};
    ZipOptions opt;
    // The comment follows the 22-byte end record, so the reader cannot expect that record in the
    // last 22 bytes and has to search back for it.
    opt.comment = "release notes";
    ASSERT_TRUE(d.Extract(Zip({folder, program, module, dos, empty, {"bin/tool", Text("t")}}, opt))) << d.error;

    EXPECT_EQ(ReadText(d.at("quillmoor")), std::string(big.begin(), big.end()));
    EXPECT_EQ(ReadText(d.at("lib/libx.so")), "elf");
    EXPECT_EQ(ReadText(d.at("share/a.txt")), "a");
    EXPECT_EQ(fs::file_size(d.at("share/empty")), 0u);
    EXPECT_EQ(ReadText(d.at("bin/tool")), "t");
    EXPECT_EQ(d.Mode("quillmoor"), 0755u);
    EXPECT_EQ(d.Mode("lib/libx.so"), 0755u);  // no setuid, group or other write
    EXPECT_EQ(d.Mode("share/a.txt"), 0644u);  // made elsewhere: no mode of its own
    // The builder's default mode 0100644 is kept: a file in bin gets no execute bit of its own,
    // unlike the program at the top level.
    EXPECT_EQ(d.Mode("bin/tool"), 0644u);
    EXPECT_TRUE(d.NothingOutside());
}

struct ZipFailure {
    const char *what;
    std::function<Bytes()> archive;
    const char *error;
};

// A valid entry of 9 bytes, the starting point for cases that then spoil one thing.
ZipEntry Tool() { return {"bin/tool", Text("tool data")}; }

const ZipFailure kFailures[] = {
    {"encrypted",
     [] {
         ZipEntry e = Tool();
         // Bit 0 of the flags marks an encrypted entry.
         e.flags = 1;
         return Zip({e});
     },
     "release.zip is encrypted"},
    {"method 12",
     [] {
         ZipEntry e = Tool();
         e.method = 12;
         const Bytes packed = Text("BZh9");
         // ZipEntry keeps only a pointer, so packed must live until Zip has returned. Without it,
         // Zip would store the plain data under method 12.
         e.packed = &packed;
         return Zip({e});
     },
     "cannot unpack bin/tool"},
    {"crc mismatch",
     [] {
         ZipEntry e = Tool();
         // The data is intact and only the declared checksum is wrong, so the fault shows only
         // once the entry has been unpacked.
         e.crc = 12345;
         return Zip({e});
     },
     "cannot unpack bin/tool"},
    {"stored size mismatch",
     [] {
         ZipEntry e = Tool();
         e.method = 0;
         // A stored entry has equal packed and unpacked sizes, but here 9 bytes are present and
         // 100 are declared.
         e.size = 100;
         return Zip({e});
     },
     "cannot unpack bin/tool"},
    {"deflate stream cut short",
     [] {
         ZipEntry e{"bin/tool", Pattern(50000)};
         Bytes packed = RawDeflate(e.data);
         // The packed size matches the half that is stored, so the records agree and only the
         // deflate stream itself shows that its end is absent.
         packed.resize(packed.size() / 2);
         e.packed = &packed;
         return Zip({e});
     },
     "cannot unpack bin/tool"},
    {"local header past the end",
     [] {
         ZipEntry e = Tool();
         // Only the central directory gets this offset of 1048576, far past the end of so small an
         // archive.
         e.local_offset = 1 << 20;
         return Zip({e});
     },
     "release.zip has a broken entry bin/tool"},
    {"no end record", [] { return Zip({Tool()}, {false}); }, "release.zip is not a zip archive"},
    {"no entries counted", [] { return Zip({Tool()}, {true, 0}); }, "release.zip is not a zip archive"},
    {"shorter than an end record", [] { return Text("PK\x05\x06"); }, "release.zip is not a zip archive"},
    {"more entries counted than written", [] { return Zip({Tool()}, {true, 2}); },
     "release.zip has a broken directory"},
    {"symbolic link",
     [] {
         ZipEntry e{"bin/tool", Text("/etc/passwd")};
         // 0120000 is the type of a symbolic link, whose target is the entry's data.
         e.unix_mode = 0120777;
         return Zip({e});
     },
     "release.zip holds bin/tool, which is not a plain file"},
    {"fifo",
     [] {
         ZipEntry e = Tool();
         // 010000 is the type of a fifo; a plain file's mode has one more zero, 0100644.
         e.unix_mode = 010644;
         return Zip({e});
     },
     "release.zip holds bin/tool, which is not a plain file"},
    {"climbing out", [] { return Zip({{"../x", Text("x")}}); }, "release.zip holds ../x, which no release has"},
    {"top-level text", [] { return Zip({{"readme.txt", Text("x")}}); },
     "release.zip holds readme.txt, which no release has"},
};

TEST(Unzip, RefusesHostileAndBrokenArchives) {
    for (const ZipFailure &c : kFailures) {
        SCOPED_TRACE(c.what);
        ExtractDir d("release.zip");
        EXPECT_FALSE(d.Extract(c.archive()));
        EXPECT_STREQ(d.error, c.error);
        EXPECT_TRUE(d.NothingOutside());
    }
}

// Ten megabytes of zeros deflate to about ten kilobytes; the entry declares ten bytes.
TEST(Unzip, DeflateBombStopsAtItsDeclaredSize) {
    ExtractDir d("release.zip");
    ZipEntry bomb{"share/bomb", Bytes(10 << 20, 0)};
    // Only the declared size shrinks. The checksum still covers all 10485760 zeros, so the size is
    // what has to stop the unpacking.
    bomb.size = 10;
    EXPECT_FALSE(d.Extract(Zip({bomb})));
    EXPECT_STREQ(d.error, "cannot unpack share/bomb");
    // The partly written file stays after the failure, and file_size would throw if it were
    // absent. The bound lets one piece of up to 64 KiB through before the stop.
    EXPECT_LE(fs::file_size(d.at("share/bomb")), 65536u);
}

TEST(Unzip, ExtractChoosesTheReaderByNameIgnoringCase) {
    {
        // The bytes are a valid zip, so the refusal rests on the name alone.
        ExtractDir d("x.rar");
        EXPECT_FALSE(d.Extract(Zip({Tool()})));
        EXPECT_STREQ(d.error, "x.rar is neither .tar.gz nor .zip");
    }
    {
        ExtractDir d("X.TAR.GZ");
        ASSERT_TRUE(d.Extract(Gzip(Tar({{"bin/tool", Text("t")}})))) << d.error;
        EXPECT_EQ(ReadText(d.at("bin/tool")), "t");
    }
    {
        ExtractDir d("Release.Zip");
        ASSERT_TRUE(d.Extract(Zip({Tool()}))) << d.error;
        EXPECT_EQ(ReadText(d.at("bin/tool")), "tool data");
    }
    {
        ExtractDir d("release.tar");  // a plain tar is not a release file
        EXPECT_FALSE(d.Extract(Tar({{"bin/tool", Text("t")}})));
        EXPECT_STREQ(d.error, "release.tar is neither .tar.gz nor .zip");
    }
}

}  // namespace

// Entries are written on a second thread while the next ones are read: many entries land
// whole, and a failure the writer finds late (a CRC) still wins over a later entry's.
TEST(UnzipThreads, WritesEveryEntryAndReportsTheFirstFailure) {
    std::vector<ZipEntry> entries;
    // Sizes run from 1000 bytes for f0 to 190063 for f63, so small and large writes are mixed.
    for (int i = 0; i < 64; ++i)
        entries.push_back({"share/f" + std::to_string(i), Pattern(size_t(1000 + i * 3001))});
    {
        ExtractDir d("release.zip");
        ASSERT_TRUE(d.Extract(Zip(entries))) << d.error;
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(fs::file_size(d.at("share/f" + std::to_string(i))), size_t(1000 + i * 3001));
    }
    entries[3].crc = 1;
    // f3's checksum can be judged only after its 10003 bytes are unpacked, while f4's offset is
    // plainly past the end as soon as it is read. The earlier entry must still be the one
    // reported.
    entries[4].local_offset = 1 << 30;
    ExtractDir d("release.zip");
    EXPECT_FALSE(d.Extract(Zip(entries)));
    EXPECT_STREQ(d.error, "cannot unpack share/f3");
}
