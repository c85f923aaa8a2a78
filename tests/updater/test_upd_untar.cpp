// The .tar.gz reader: what a release unpacks to, and every hostile or broken archive refused
// with its line and without a byte written beside the target folder.
#include "tests/updater/upd_fixture.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace updtest;

// Builds .tar.gz archives in memory, unpacks them with UPD_Extract and checks the files, their
// modes or the exact error line. Most tests go through ExtractDir, which writes the archive beside
// an empty "out" folder and then unpacks into it. The refused archives sit in a table of builder
// functions, each run in a fresh folder. The last test calls UPD_Extract itself, because it
// changes the process's file size limit and signal handling around that one call and must restore
// both before it checks anything.
Bytes Pattern(size_t n) {
    Bytes b(n);
    // i * 131 alone repeats after 256 bytes, so two swapped 512-byte blocks would look the same.
    // The i / 977 term shifts the pattern along the way and makes such a mix-up visible.
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i * 131 + i / 977);
    return b;
}

TEST(Untar, UnpacksARelease) {
    ExtractDir d;
    // 70000 is 136 blocks of 512 and 368 bytes more, so the reader must also skip 144 bytes of
    // padding to find the next header.
    const Bytes big = Pattern(70000);  // more than one read piece, not a multiple of 512
    TarEntry config{"config.cfg", Text("set a 1\n")};
    // The reader puts the prefix and a slash before the name, which gives
    // share/vorthane/config.cfg.
    config.prefix = "share/vorthane";
    TarEntry old_style{"licenses/zlib.txt", Text("zlib")};
    old_style.ustar = false;
    old_style.prefix = "ignored";  // a header without the magic has no prefix
    // Type '5' is a folder, and a type byte of 0 is the older mark for a plain file. The final
    // false leaves out the usual two zero blocks, because the test adds its own ending.
    const Bytes tar = Tar({
        {"share/", {}, '5', 0755},
        {"quillmoor", big, '0', 0600},
        {"lib/libx.so.1", Text("elf"), 0, 04775},
        {"lib/empty.so", {}, '0', 0666},
        {"./bin/./tool", Text("t"), '0', 0700},
        config,
        old_style,
    }, false);
    Bytes stream = tar;
    stream.resize(stream.size() + 512, 0);  // one zero block ends it; what follows is not read
    Bytes junk = Text("not a header");
    stream.insert(stream.end(), junk.begin(), junk.end());
    ASSERT_TRUE(d.Extract(Gzip(stream))) << d.error;

    EXPECT_EQ(ReadText(d.at("quillmoor")), std::string(big.begin(), big.end()));
    EXPECT_EQ(ReadText(d.at("lib/libx.so.1")), "elf");
    EXPECT_EQ(ReadText(d.at("share/vorthane/config.cfg")), "set a 1\n");
    EXPECT_EQ(ReadText(d.at("bin/tool")), "t");
    EXPECT_EQ(ReadText(d.at("licenses/zlib.txt")), "zlib");
    EXPECT_TRUE(fs::exists(d.at("lib/empty.so")));
    EXPECT_EQ(fs::file_size(d.at("lib/empty.so")), 0u);

    // The program's 0600 is replaced by 0755. The other results equal the archive's mode masked
    // with 0755: 04775 gives 0755, 0666 gives 0644 and 0700 stays.
    EXPECT_EQ(d.Mode("quillmoor"), 0755u);      // the program always runs
    EXPECT_EQ(d.Mode("lib/libx.so.1"), 0755u);  // no setuid bit
    EXPECT_EQ(d.Mode("lib/empty.so"), 0644u);   // no group or other write
    EXPECT_EQ(d.Mode("bin/tool"), 0700u);
    EXPECT_TRUE(d.NothingOutside());
}

// One archive that must fail. The builder runs only when its case does, and a null error means
// that some message is required but its wording is open.
struct TarFailure {
    const char *what;
    std::function<Bytes()> stream;  // the gzip stream
    const char *error;
};

// bin/tool is a name a release may hold, so only the type can be the reason for the refusal.
TarEntry Link(char type) {
    TarEntry e{"bin/tool", {}, type};
    e.link = "/etc/passwd";
    return e;
}

TarEntry BadChecksum() {
    TarEntry e{"quillmoor", Text("x")};
    e.bad_checksum = true;
    return e;
}

// The messages start with ExtractDir's default archive name. PaxHeaders/quillmoor lies outside the
// release folders too, yet its line speaks of the type, so the type is judged before the name.
const TarFailure kFailures[] = {
    {"symbolic link", [] { return Gzip(Tar({Link('2')})); },
     "release.tar.gz holds bin/tool, which is not a plain file"},
    {"hard link", [] { return Gzip(Tar({Link('1')})); },
     "release.tar.gz holds bin/tool, which is not a plain file"},
    {"pax header", [] { return Gzip(Tar({{"PaxHeaders/quillmoor", Text("30 path=quillmoor\n"), 'x'}})); },
     "release.tar.gz holds PaxHeaders/quillmoor, which is not a plain file"},
    {"character device", [] { return Gzip(Tar({{"bin/tty", {}, '3'}})); },
     "release.tar.gz holds bin/tty, which is not a plain file"},
    {"climbing out", [] { return Gzip(Tar({{"../x", Text("x")}})); },
     "release.tar.gz holds ../x, which no release has"},
    {"absolute", [] { return Gzip(Tar({{"/abs", Text("x")}})); },
     "release.tar.gz holds /abs, which no release has"},
    {"drive", [] { return Gzip(Tar({{"C:x", Text("x")}})); },
     "release.tar.gz holds C:x, which no release has"},
    {"climbing out through the prefix",
     [] {
         TarEntry e{"x", Text("x")};
         // The name is checked after joining: the prefix starts with an allowed folder, but the
         // whole path becomes share/../../x.
         e.prefix = "share/../..";
         return Gzip(Tar({e}));
     },
     "release.tar.gz holds share/../../x, which no release has"},
    {"bad checksum", [] { return Gzip(Tar({BadChecksum()})); }, "release.tar.gz is not a tar archive"},
    {"cut inside a header",
     [] {
         Bytes t = Tar({{"quillmoor", Text("x")}});
         // Header and padded data fill 1024 bytes. The 100 left over are too few for another
         // header block, even though they are zeros.
         t.resize(1024 + 100);
         return Gzip(t);
     },
     "release.tar.gz ends early"},
    {"no end block", [] { return Gzip(Tar({{"quillmoor", Text("x")}}, false)); }, "release.tar.gz ends early"},
    {"cut inside a file's data",
     [] {
         Bytes t = Tar({{"bin/tool", Pattern(2000)}});
         // The header is whole but only 1000 of the 2000 data bytes follow, so the line names the
         // entry and not the archive.
         t.resize(512 + 1000);
         return Gzip(t);
     },
     "cannot unpack bin/tool"},
    {"corrupt gzip data",
     [] {
         Bytes g = Gzip(Tar({{"bin/tool", Pattern(200000)}}));
         // XOR with a nonzero value changes each of the 64 bytes for certain, and starting halfway
         // leaves the gzip header intact.
         for (size_t i = g.size() / 2; i < g.size() / 2 + 64; ++i)
             g[i] ^= 0x5a;
         return g;
     },
     nullptr},  // ends early or cannot unpack, depending on where the damage lands
};

TEST(Untar, RefusesHostileAndBrokenArchives) {
    for (const TarFailure &c : kFailures) {
        SCOPED_TRACE(c.what);
        ExtractDir d;
        EXPECT_FALSE(d.Extract(c.stream()));
        if (c.error)
            EXPECT_STREQ(d.error, c.error);
        else
            EXPECT_NE(d.error[0], 0);
        // This allows plain files unpacked into "out" before the failure; it rejects anything
        // beside that folder and any link inside it.
        EXPECT_TRUE(d.NothingOutside());
    }
}

// A link already lying in the target folder is neither followed nor written through.
TEST(Untar, NeverWritesThroughALinkInTheTarget) {
    ExtractDir d;
    fe_test::TempDir elsewhere;
    const fs::path victim = elsewhere.path() / "libx.so";
    fe_test::WriteText(victim, "keep");
    fs::create_directory_symlink(elsewhere.path(), d.at("lib"));
    fs::create_symlink(victim, d.at("quillmoor"));

    // Here the link stands where a folder of the path must be, and the entry is refused.
    EXPECT_FALSE(d.Extract(Gzip(Tar({{"lib/libx.so", Text("new")}}))));
    EXPECT_STREQ(d.error, "cannot write lib/libx.so");
    // Here the link is the last component: it is replaced by a new plain file, and its target
    // keeps its text.
    ASSERT_TRUE(d.Extract(Gzip(Tar({{"quillmoor", Text("new")}})))) << d.error;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(d.at("quillmoor"))));
    EXPECT_EQ(ReadText(d.at("quillmoor")), "new");
    EXPECT_EQ(ReadText(victim), "keep");
}

TEST(Untar, CreatesAMissingTargetAndReportsAMissingArchive) {
    fe_test::TempDir dir;
    const std::string file = (dir.path() / "r.tar.gz").string();
    // Neither "a" nor "staged" exists yet. ExtractDir would not do here, since it creates its
    // target in advance.
    const std::string target = (dir.path() / "a/staged").string();
    char error[256] = {};
    EXPECT_FALSE(UPD_Extract(file.c_str(), target.c_str(), error, sizeof(error)));
    EXPECT_STREQ(error, "cannot open r.tar.gz");
    ASSERT_TRUE(WriteFile(file, Gzip(Tar({{"quillmoor", Text("x")}}))));
    ASSERT_TRUE(UPD_Extract(file.c_str(), target.c_str(), error, sizeof(error))) << error;
    EXPECT_EQ(ReadText(dir.path() / "a/staged/quillmoor"), "x");
}

}  // namespace

namespace {

TEST(UntarThreads, AWriteFailureWinsOverALaterEntry) {
    using namespace updtest;
    ExtractDir d;
    // No file can grow past 2 MiB: bin/a is written whole (enough for the writer's thread to
    // start), bin/big fails on that thread, and the entry after it is not a plain file.
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    struct sigaction ignore {}, saved {};
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Once it is
    // ignored, the write fails with an error that the extractor can report.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &saved);
    const Bytes archive = Gzip(Tar({{"bin/a", Pattern(1500000)}, {"bin/big", Pattern(3000000)}, {"bin/link", {}, '2'}}));
    ASSERT_TRUE(WriteFile(d.archive(), archive));
    struct rlimit small = old;
    // Only the soft limit drops, to 2097152 bytes, between the two file sizes. The hard limit
    // stays, so the old value can be set again without special rights.
    small.rlim_cur = 2 << 20;
    setrlimit(RLIMIT_FSIZE, &small);
    // The result is kept and checked later, so that no failed check can leave the test with the
    // limit still lowered.
    const bool ok = UPD_Extract(d.archive().c_str(), d.out().c_str(), d.error, sizeof(d.error));
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &saved, nullptr);
    EXPECT_FALSE(ok);
    // bin/link would give "which is not a plain file" if the later entry's error won.
    EXPECT_STREQ(d.error, "cannot unpack bin/big");
    EXPECT_EQ(fs::file_size(d.at("bin/a")), 1500000u);
}

}  // namespace
