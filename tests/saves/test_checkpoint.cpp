// Checkpoints and save bindings: bind, restore, the binding line, the filter and the budget.
#include "saves_fixture.h"

#include <fcntl.h>
#include <regex>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <zlib.h>

namespace saves_test {
namespace {

// Unpacks a complete gzip stream in pieces of 64 KiB. In the window argument, 15 is the largest
// window and 16 more makes zlib accept gzip framing alone. Input that is cut short ends the loop
// with a code other than Z_STREAM_END, which fails the check.
std::string Gunzip(const std::string &gz) {
    z_stream zs{};
    EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
    std::string out;
    char buf[65536];
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(gz.data()));
    zs.avail_in = static_cast<uInt>(gz.size());
    int rc;
    do {
        zs.next_out = reinterpret_cast<Bytef *>(buf);
        zs.avail_out = sizeof(buf);
        rc = inflate(&zs, Z_NO_FLUSH);
        // What is left of avail_out tells how much this round produced.
        out.append(buf, sizeof(buf) - zs.avail_out);
    } while (rc == Z_OK);
    EXPECT_EQ(rc, Z_STREAM_END);
    inflateEnd(&zs);
    return out;
}

// The line numbers repeat after 97 lines, so the text packs well, and the same size gives the same
// text, so a test can build it again to compare. The loop may overshoot by part of a line, and
// resize cuts it to the exact length.
std::string RepetitiveText(size_t size) {
    std::string s;
    for (int i = 0; s.size() < size; ++i)
        s += "line " + std::to_string(i % 97) + " of the campaign journal\n";
    s.resize(size);
    return s;
}

// Adds paths for the two halves of a bound save: a one-line binding named after the save file, and
// a checkpoint folder named by the id in that line.
class Checkpoint : public SavesTest {
protected:
    fs::path bindings() const { return saves() / "script" / "bindings"; }
    fs::path checkpoints() const { return saves() / "script" / "checkpoints"; }
    std::vector<fs::path> CheckpointDirs() const {
        std::vector<fs::path> out;
        if (fs::exists(checkpoints()))
            for (auto &e : fs::directory_iterator(checkpoints()))
                out.push_back(e.path());
        return out;
    }
    // The tag and its space take 10 characters and the id the next 32. A missing or shorter file
    // makes substr throw.
    std::string BindingId(const char *file) const { return ReadFile(bindings() / file).substr(10, 32); }
    // The two-file workspace of the bind examples, and a save "s1" to bind it to.
    void MakeWorkspace() {
        // One file too short to gain from packing and one that packs well, so that a bind has to
        // store both forms.
        WriteFile(StoragePath(2, 1, "small"), "0123456789");
        WriteFile(StoragePath(2, 1, "Carrowen/Zones/journal"), RepetitiveText(100 * 1024));
        WriteFile(saves() / "s1.sav", "the game's own save bytes");
    }
};

TEST_F(Checkpoint, Fnv1a64MatchesPublishedVectors) {
    // No input returns the starting value unchanged, so this case also pins the basis constant.
    EXPECT_EQ(FS_Fnv1a64(FS_FNV1A64_BASIS, "", 0), 0xcbf29ce484222325ull);
    EXPECT_EQ(FS_Fnv1a64(FS_FNV1A64_BASIS, "a", 1), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(FS_Fnv1a64(FS_FNV1A64_BASIS, "foobar", 6), 0x85944171f73967e8ull);
}

TEST_F(Checkpoint, BindWritesOneLineAndACompressedCopy) {
    MakeWorkspace();
    ASSERT_TRUE(FS_BindScriptSaveScope("s1"));
    std::string line = ReadFile(bindings() / "s1.sav.scope");
    std::smatch m;
    // The groups are the checkpoint id, the save's size and the save's hash, the numbers in hex
    // padded to 16 digits. The save here has 25 bytes, so the size field reads 0000000000000019.
    ASSERT_TRUE(std::regex_match(line, m, std::regex("^QLRSCOPE2 ([0-9a-f]{32}) ([0-9a-f]{16}) ([0-9a-f]{16})\n$"))) << line;
    std::string save = ReadFile(saves() / "s1.sav");
    EXPECT_EQ(std::stoull(m[2].str(), nullptr, 16), save.size());
    EXPECT_EQ(std::stoull(m[3].str(), nullptr, 16), FS_Fnv1a64(FS_FNV1A64_BASIS, save.data(), save.size()));

    fs::path cp = checkpoints() / m[1].str();
    EXPECT_EQ(ReadFile(cp / "small.sav"), "0123456789");  // packing would make it larger
    std::string packed = ReadFile(cp / "Carrowen" / "Zones" / "journal.sav");
    // Guards the reads of bytes 8 and 9 below.
    ASSERT_GT(packed.size(), 10u);
    // A packed file is an 8-byte marker followed by an ordinary gzip stream, so the gzip signature
    // 1f 8b stands at offsets 8 and 9, and Gunzip gets the data from offset 8 on.
    EXPECT_EQ(packed.substr(0, 8), "QLRPGZ1!");
    EXPECT_EQ(static_cast<unsigned char>(packed[8]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(packed[9]), 0x8b);
    EXPECT_LT(packed.size(), 100u * 1024);
    EXPECT_EQ(Gunzip(packed.substr(8)), RepetitiveText(100 * 1024));
    EXPECT_EQ(Tree(cp).size(), 2u);  // nothing else, no temporary file
}

TEST_F(Checkpoint, RestoreBuildsANewIdenticalWorkspace) {
    MakeWorkspace();
    WriteFile(StoragePath(3, 1, "cached"), std::string(3000, 'c'));
    auto original = Tree(live());
    ASSERT_TRUE(FS_BindScriptSaveScope("s1"));
    // Needs a copy, because the restore overwrites fs_script_session in place.
    std::string oldScope = fs_script_session;
    // Written after the bind, so it must be missing from the restored tree.
    WriteFile(StoragePath(2, 1, "later"), "changed after the save");

    ASSERT_TRUE(FS_RestoreScriptSaveScope("s1"));
    EXPECT_EQ(strlen(fs_script_session), 32u);
    // A restore doesn't write into the running workspace: it builds one under a new id and removes
    // the old folder.
    EXPECT_NE(oldScope, fs_script_session);
    EXPECT_FALSE(fs::exists(saves() / "campaigns" / oldScope));
    EXPECT_EQ(Tree(live()), original);

    ASSERT_TRUE(FS_RestoreScriptSaveScopeUnlocked("s1"));  // the checkpoint stays for later loads
    EXPECT_EQ(Tree(live()), original);
}

TEST_F(Checkpoint, RestoreRefusesBindingsThatDoNotMatch) {
    MakeWorkspace();
    ASSERT_TRUE(FS_BindScriptSaveScope("s1"));
    const std::string good = ReadFile(bindings() / "s1.sav.scope");
    // The offsets follow from the line's layout: the id starts at 10, the size at 10 + 32 + 1 = 43
    // and the hash at 43 + 16 + 1 = 60.
    const std::string id = good.substr(10, 32), size = good.substr(43, 16), hash = good.substr(60, 16);
    char sizePlusOne[17];
    // Keeps the 16-digit form, so that the line is well formed and just the value is wrong.
    snprintf(sizePlusOne, sizeof(sizePlusOne), "%016llx", std::stoull(size, nullptr, 16) + 1);
    // Each line departs from the good one in a single way, so a refusal can be traced to one
    // check. The last has 76 characters, 100 spaces and a newline, 177 bytes in all, well past the
    // length limit.
    const std::string cases[] = {
        "QLRSCOPE2 " + id + " " + size + " " + hash + " extra\n",
        "QLRSCOPE2 " + id.substr(1) + " " + size + " " + hash + "\n",
        "QLRSCOPE2 " + id + " " + sizePlusOne + " " + hash + "\n",
        "QLRSCOPE1 " + id + " " + size + " " + hash + "\n",
        "QLRSCOPE2 " + id + " " + size + "\n",
        "",
        "QLRSCOPE2 " + id + " " + size + " " + hash + std::string(100, ' ') + "\n",  // 159 bytes or more
    };
    for (const std::string &line : cases) {
        SCOPED_TRACE(line);
        WriteFile(bindings() / "s1.sav.scope", line);
        // Gives the refused restore a workspace to drop; without this file the empty tree below
        // would prove nothing after the first round.
        WriteFile(StoragePath(2, 1, "current"), "x");
        EXPECT_FALSE(FS_RestoreScriptSaveScope("s1"));
        EXPECT_STREQ(fs_script_session, "");
        EXPECT_TRUE(Tree(saves() / "campaigns").empty());
    }
    WriteFile(bindings() / "s1.sav.scope", good);
    // The binding line is valid again, but the save now has 27 bytes instead of the 25 it records.
    WriteFile(saves() / "s1.sav", "replaced outside the engine");
    EXPECT_FALSE(FS_RestoreScriptSaveScope("s1"));
    EXPECT_FALSE(FS_RestoreScriptSaveScope("unbound"));
    EXPECT_STREQ(fs_script_session, "");

    fs::remove_all(saves() / "script");  // no bindings folder: the workspace is dropped all the same
    WriteFile(StoragePath(2, 1, "current"), "x");
    EXPECT_FALSE(FS_RestoreScriptSaveScope("s1"));
    EXPECT_STREQ(fs_script_session, "");
    EXPECT_TRUE(Tree(saves() / "campaigns").empty());
}

// Binding a save again makes a new checkpoint and deletes the former one, unless another binding
// still names it.
TEST_F(Checkpoint, RebindReplacesTheOldCheckpoint) {
    MakeWorkspace();
    ASSERT_TRUE(FS_BindScriptSaveScope("s1"));
    WriteFile(StoragePath(2, 1, "small"), "second");
    ASSERT_TRUE(FS_BindScriptSaveScope("s1"));
    auto dirs = CheckpointDirs();
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(dirs[0].filename(), BindingId("s1.sav.scope"));
    EXPECT_EQ(ReadFile(dirs[0] / "small.sav"), "second");

    // A checkpoint still named by another binding stays.
    fs::copy_file(bindings() / "s1.sav.scope", bindings() / "copy.sav.scope");
    // The copied line names the current checkpoint, so this bind must keep that one beside its own
    // new one.
    ASSERT_TRUE(FS_BindScriptSaveScope("s1"));
    EXPECT_EQ(CheckpointDirs().size(), 2u);
}

TEST_F(Checkpoint, BudgetAndFailedCopiesLeaveNothingBehind) {
    WriteFile(saves() / "s1.sav", "save");
    char root[256];
    // Makes the workspace first, since live() needs a session name to point to the right folder.
    ASSERT_TRUE(FS_ScriptRoot(root, true));
    // Writes one file more than the budget allows; removing the last one below brings the tree
    // exactly to the limit.
    for (int i = 0; i < FS_CHECKPOINT_FILES_MAX + 1; ++i)
        WriteFile(live() / ("f" + std::to_string(i)), "x");
    EXPECT_FALSE(FS_BindScriptSaveScope("s1"));
    EXPECT_TRUE(CheckpointDirs().empty());
    EXPECT_FALSE(fs::exists(bindings() / "s1.sav.scope"));

    fs::remove(live() / ("f" + std::to_string(FS_CHECKPOINT_FILES_MAX)));
    EXPECT_TRUE(FS_BindScriptSaveScope("s1"));  // exactly 2048 files fit
}

// Tries the two packing helpers directly, with all names relative to one open folder. Each refused
// call uses an output name of its own, so the listing at the end shows whether it left a file
// behind.
TEST_F(Checkpoint, ExpandStopsAtItsLimitAndCompressNeedsAGain) {
    fs::path dir = root_ / "x";
    fs::create_directories(dir);
    WriteFile(dir / "text", RepetitiveText(5000));
    FsFd d(open(dir.c_str(), O_RDONLY | O_DIRECTORY));
    FsFd src(openat(d.get(), "text", O_RDONLY));
    ASSERT_TRUE(FS_CheckpointWinCompress(src.get(), d.get(), "packed", 5000));
    EXPECT_FALSE(FS_CheckpointWinCompress(src.get(), d.get(), "packed", 5000));  // never over a file
    EXPECT_FALSE(FS_CheckpointWinCompress(src.get(), d.get(), "short", 4000));   // length must match

    // Random bytes don't shrink, and the marker and gzip framing add to them, so packing has no
    // gain and must be refused.
    WriteFile(dir / "random", [] {
        std::string s(4096, 0);
        Sys_RandomBytes(s.data(), s.size());
        return s;
    }());
    FsFd rnd(openat(d.get(), "random", O_RDONLY));
    EXPECT_FALSE(FS_CheckpointWinCompress(rnd.get(), d.get(), "rpacked", 4096));

    FsFd packed(openat(d.get(), "packed", O_RDONLY));
    uint64_t written = 0;
    // The text has 5000 bytes: a limit of 4999 is one too few, while a limit equal to the size is
    // enough.
    EXPECT_FALSE(FS_CheckpointWinExpand(packed.get(), d.get(), "cut", 4999, &written));
    EXPECT_TRUE(FS_CheckpointWinExpand(packed.get(), d.get(), "whole", 5000, &written));
    EXPECT_EQ(written, 5000u);
    EXPECT_EQ(ReadFile(dir / "whole"), RepetitiveText(5000));

    // Losing 20 bytes takes away the 8-byte gzip trailer and some of the data before it. The limit
    // of 1 MiB is ample, so the refusal comes from the damage and not from the size.
    std::string truncated = ReadFile(dir / "packed");
    WriteFile(dir / "trunc", truncated.substr(0, truncated.size() - 20));
    FsFd t(openat(d.get(), "trunc", O_RDONLY));
    EXPECT_FALSE(FS_CheckpointWinExpand(t.get(), d.get(), "fromtrunc", 1 << 20, &written));
    // The marker is right but no gzip stream follows it, so the marker alone must not be enough.
    WriteFile(dir / "nogzip", "QLRPGZ1!plain");
    FsFd ng(openat(d.get(), "nogzip", O_RDONLY));
    EXPECT_FALSE(FS_CheckpointWinExpand(ng.get(), d.get(), "fromng", 1 << 20, &written));

    std::set<std::string> names;
    for (auto &e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    // Of all the outputs tried, just "packed" and "whole" remain; the others are the test's
    // inputs.
    EXPECT_EQ(names, (std::set<std::string>{"nogzip", "packed", "random", "text", "trunc", "whole"}));
}

TEST_F(Checkpoint, TreeFilter) {
    struct Case {
        const char *what;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*build)(const fs::path &live);
        bool bound;  // true: a binding is written; false with ok: unbound; false: the bind fails
        bool ok;
    };
    // Three outcomes are possible: an allowed tree with files is bound, a tree without files
    // succeeds but unbinds the save, and a tree with anything outside the allowed layout makes the
    // bind fail.
    const Case cases[] = {
        {"empty cache only", [](const fs::path &l) { fs::create_directories(l / "cache"); }, false, true},
        {"foreign root folder", [](const fs::path &l) { WriteFile(l / "other" / "a", "a"); }, false, false},
        {"file inside Carrowen", [](const fs::path &l) { WriteFile(l / "Carrowen" / "a", "a"); }, false, false},
        {"folder inside cache", [](const fs::path &l) { fs::create_directories(l / "cache" / "d"); }, false, false},
        {"too deep", [](const fs::path &l) { WriteFile(l / "Carrowen" / "z" / "d" / "a", "a"); }, false, false},
        {"dot name", [](const fs::path &l) { WriteFile(l / ".hidden", "a"); }, false, false},
        {"link file", [](const fs::path &l) { fs::create_symlink("/etc/hostname", l / "ln"); }, false, false},
        {"cache and zones", [](const fs::path &l) {
             WriteFile(l / "cache" / "c", "c");
             WriteFile(l / "Carrowen" / "z" / "a.sav", "a");
         }, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Ends the session and clears bindings and checkpoints, so that no case sees the leftovers
        // of the one before.
        FS_ResetScriptSaveScope();
        fs::remove_all(saves() / "script");
        char root[256];
        ASSERT_TRUE(FS_ScriptRoot(root, true));
        fs::path l = root;
        // Recreates the root empty, so that it holds exactly what build puts there.
        fs::remove_all(l);
        fs::create_directories(l);
        c.build(l);
        WriteFile(saves() / "s1.sav", "save");
        // An old binding tells the outcomes apart: a refusal leaves it, an empty tree removes it
        // and a successful bind replaces it.
        WriteFile(bindings() / "s1.sav.scope", "stale\n");
        EXPECT_EQ(FS_BindScriptSaveScope("s1"), c.ok);
        // A refused tree fails before the old binding is touched; an empty one unbinds.
        EXPECT_EQ(fs::exists(bindings() / "s1.sav.scope"), c.bound || !c.ok);
        EXPECT_EQ(CheckpointDirs().size(), c.bound ? 1u : 0u);
        fs::remove_all(l);
    }
}

// A bind killed at any moment leaves the save unbound or bound to a complete checkpoint.
TEST_F(Checkpoint, KilledBindLeavesNoHalfState) {
    // Twelve files of about 150 KB give the bind enough work to be caught in the middle. The
    // lengths differ by a byte each, so no two files have the same content.
    for (int i = 0; i < 12; ++i)
        WriteFile(StoragePath(2, 1, ("Carrowen/z/f" + std::to_string(i)).c_str()), RepetitiveText(150000 + i));
    WriteFile(saves() / "s1.sav", "save");
    const auto original = Tree(live());
    for (int delayMs : {2, 7, 13, 23, 37, 53}) {
        SCOPED_TRACE(delayMs);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Binds over and over, so that the kill finds a bind at work, and also finds earlier
            // bindings being replaced.
            for (int n = 0; n < 1000; ++n)
                FS_BindScriptSaveScope("s1");
            // Leaves without returning to the test runner, whose TearDown would delete the folder
            // the parent still uses.
            _exit(0);
        }
        usleep(delayMs * 1000);
        // SIGKILL can't be caught, so the child gets no chance to tidy up. Waiting for its end
        // makes sure nothing changes the folders while they are checked.
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        // Even a checkpoint cut short holds only whole files under their final names.
        for (const fs::path &dir : CheckpointDirs())
            for (const auto &[rel, data] : Tree(dir)) {
                // Temporary files may be incomplete; the promise holds for files under their final
                // names.
                if (fs::path(rel).filename().string().rfind(".qlmtmp", 0) == 0)
                    continue;
                ASSERT_TRUE(original.count(rel)) << rel;
                // A file may be stored as it is or packed, so either form must lead back to the
                // original bytes.
                EXPECT_TRUE(data == original.at(rel) ||
                            (data.rfind("QLRPGZ1!", 0) == 0 && Gunzip(data.substr(8)) == original.at(rel)))
                    << rel;
            }
        // Unbound is a valid result if the kill came at that moment.
        if (!fs::exists(bindings() / "s1.sav.scope"))
            continue;
        const std::string line = ReadFile(bindings() / "s1.sav.scope");
        ASSERT_TRUE(std::regex_match(line, std::regex("QLRSCOPE2 [0-9a-f]{32} [0-9a-f]{16} [0-9a-f]{16}\n"))) << line;
        // The restore below changes the parent's session, while the next child must again start
        // from this one.
        std::string scope = fs_script_session;
        ASSERT_TRUE(FS_RestoreScriptSaveScope("s1"));
        EXPECT_EQ(Tree(live()), original);
        // Put the original workspace back for the next round.
        fs::path restored = live();
        // Moves the restored tree out first, because the next line deletes the session folder that
        // holds it. Once the old name is copied back, live() means the old path, so the final
        // rename puts the tree where the next round expects it.
        fs::rename(restored, saves() / "campaigns" / "keep");
        fs::remove_all(saves() / "campaigns" / fs_script_session);
        memcpy(fs_script_session, scope.c_str(), scope.size() + 1);
        fs::create_directories(saves() / "campaigns" / scope);
        fs::remove_all(live());
        fs::rename(saves() / "campaigns" / "keep", live());
    }
}

// A re-bind ended at each of its stages leaves the save bound to the old or the new
// checkpoint, whole; the start-up sweep then leaves only the checkpoint the binding names.
TEST_F(Checkpoint, RebindEndedAtEachStageKeepsOneWholeCheckpoint) {
    MakeWorkspace();
    ASSERT_TRUE(FS_BindScriptSaveScope("s1"));
    // The two trees differ in "small", which shows later which checkpoint a restore came from.
    const auto old_tree = Tree(live());
    WriteFile(StoragePath(2, 1, "small"), "second");
    const auto new_tree = Tree(live());
    // Static, so that the hook can read it without a capture, which would keep the lambda from
    // becoming a function pointer. It is set before fork, so the child inherits the value.
    static int end_at;
    for (int stage : {FS_BIND_CHECKPOINT_MADE, FS_BIND_FIRST_FILE, FS_BIND_CHECKPOINT_DONE, FS_BIND_LINE_WRITTEN,
                      FS_BIND_LINE_RENAMED}) {
        SCOPED_TRACE(stage);
        end_at = stage;
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            fs_bind_stage_hook = [](int s) {
                // Ends the child in the middle of the bind without any clean-up. Code 7 proves
                // that the stage was reached; a bind that ran to its end would give 0.
                if (s == end_at)
                    _exit(7);
            };
            FS_BindScriptSaveScope("s1");
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);

        // Stands in for the next start: it clears away whatever the ended bind left and keeps the
        // checkpoint that the binding names.
        FS_SweepCheckpoints();
        auto dirs = CheckpointDirs();
        ASSERT_EQ(dirs.size(), 1u);
        EXPECT_EQ(dirs[0].filename(), BindingId("s1.sav.scope"));
        EXPECT_EQ(std::distance(fs::directory_iterator(bindings()), fs::directory_iterator()), 1) << "no temporary";

        ASSERT_TRUE(FS_RestoreScriptSaveScope("s1"));
        // Renaming the line is the moment the bind takes effect. Up to FS_BIND_LINE_WRITTEN the
        // save still leads to the old tree, and after the rename to the new one.
        EXPECT_EQ(Tree(live()), stage == FS_BIND_LINE_RENAMED ? new_tree : old_tree);
        WriteFile(StoragePath(2, 1, "small"), "second");  // the live workspace for the next round
    }

    // A bind at work elsewhere holds the checkpoints folder: the sweep leaves its folder alone.
    const fs::path building = checkpoints() / "0123456789abcdef0123456789abcdef";
    fs::create_directories(building);
    {
        int fd = open(checkpoints().c_str(), O_RDONLY | O_DIRECTORY);
        // Plays the part of a running bind. Locks taken through separate opens conflict even
        // within one process, so the sweep meets this one as if another process held it. It must
        // give up rather than wait, as the lock is released only after it returns.
        ASSERT_EQ(flock(fd, LOCK_SH), 0);
        FS_SweepCheckpoints();
        EXPECT_TRUE(fs::exists(building));
        close(fd);
    }
    FS_SweepCheckpoints();
    EXPECT_FALSE(fs::exists(building));
    EXPECT_EQ(CheckpointDirs().size(), 1u);
}

// Unbinding succeeds if there is nothing to remove, and fails if the name is not allowed or the
// binding can't be deleted.
TEST_F(Checkpoint, UnbindAndBindWithoutWorkspace) {
    EXPECT_TRUE(FS_UnbindScriptSaveScope("s1"));  // no script folder at all
    WriteFile(saves() / "s1.sav", "save");
    WriteFile(bindings() / "s1.sav.scope", "old\n");
    EXPECT_TRUE(FS_BindScriptSaveScope("s1"));  // no scope: the save is unbound
    EXPECT_FALSE(fs::exists(bindings() / "s1.sav.scope"));
    EXPECT_TRUE(FS_UnbindScriptSaveScope("s1"));
    // A folder in the place of the binding file can't be removed as a file, so the unbind has to
    // report failure.
    fs::create_directories(bindings() / "d.sav.scope");
    EXPECT_FALSE(FS_UnbindScriptSaveScope("d"));
    EXPECT_FALSE(FS_UnbindScriptSaveScope("bad/name"));

    // With a workspace in place, a bind no longer takes the path that merely unbinds, so the
    // missing save is what makes it fail.
    WriteFile(StoragePath(2, 1, "a"), "a");
    EXPECT_FALSE(FS_BindScriptSaveScope("missing"));  // the save itself must exist
}

}  // namespace
}  // namespace saves_test
