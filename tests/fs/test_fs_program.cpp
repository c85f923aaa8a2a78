// The real program on generated installations: mounting, "path", "dir", "maps" and map names.
#include "tests/fs/fs_fixture.h"
#include "tests/support/run_process.h"

using namespace fstest;

namespace {

// Starts the built program on generated data folders and checks its exit code and standard error.
// Each test writes its archives and maps first, then passes the folder and a chain of "+" commands
// through RunProgram, which collects the result in this struct. Checks look for pieces of text,
// since the program prints other lines as well, but a piece of several lines must appear unbroken
// and in order.
struct ProgramRun {
    int code = -1;
    std::string err;
};

// Wraps a path in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again, so it's becomes 'it'\''s'.
std::string Quote(const std::string &s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Headless, with a clean environment and a private user folder; standard error is returned.
ProgramRun RunProgram(const std::string &app, const std::vector<std::string> &args) {
    qlm_test::ProcessRun run;
    run.args = {QUILLMOOR_PATH};
    run.args.insert(run.args.end(), args.begin(), args.end());
    run.clean_env = true;
    // The user folder lies inside the test's own, so settings of the person running the tests play
    // no part, and SDL's dummy drivers need neither display nor sound device.
    run.env = {{"APPDATA", app}, {"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}};
    // Bounds a server that would otherwise keep running and hold up the tests.
    run.timeout_seconds = 20;
    const qlm_test::ProcessResult done = qlm_test::RunProcess(run);
    return {done.exit_code, done.err};
}

bool Has(const std::string &hay, const std::string &needle) { return hay.find(needle) != std::string::npos; }

}  // namespace

class FsProgram : public FsTest {
protected:
    // The demo generator's map, so that a dedicated server gets as far as running commands.
    Bytes DemoMap() {
        // system runs a shell, so the path must be quoted. The map is generated under demo, apart
        // from the data folder, so only the copies a test makes there are seen. EXPECT is used
        // because the method returns a value.
        EXPECT_EQ(system((std::string(MKDEMO_PATH) + " " + Quote(Path("demo"))).c_str()), 0);
        return mpqtest::ReadAll(Path("demo/Maps/Demo/(2)Two Rivers.vrx"));
    }
};

TEST_F(FsProgram, MountsTheInstallationAndPrintsThePath) {
    WriteArchive("data/Vorn.mpq", {{"a", Text("1")}});
    WriteArchive("data/patch/VORNPATCH.mpq", {{"a", Text("2")}});
    WriteArchive("data/vornx.MPQ", {{"a", Text("3")}});
    WriteArchive("data/Local/VornxLocal.mpq", {{"a", Text("4")}});
    MakeFolders("data/Maps");
    mpqtest::WriteAll(Path("data/Maps/Small.vrx"), DemoMap());
    const std::string data = Path("data"), app = Path("app");
    const ProgramRun r = RunProgram(app, {"-data", data, "+set", "dedicated", "1", "+set", "com_frame_limit", "1",
                                          "+path", "+map", "Small"});
    // One string, so the four lines must follow each other. The order comes from the archive
    // names: the patch in its subfolder goes before vornx.MPQ in the top folder.
    const std::string order = "Added archive '" + data + "/Vorn.mpq'.\nAdded archive '" + data +
                              "/patch/VORNPATCH.mpq'.\nAdded archive '" + data + "/vornx.MPQ'.\nAdded archive '" + data +
                              "/Local/VornxLocal.mpq'.\n";
    EXPECT_TRUE(Has(r.err, order)) << r.err;
    EXPECT_TRUE(Has(r.err, "Current search path:\n")) << r.err;
    const std::string archives_in_slot_order = data + "/Vorn.mpq\n" + data + "/patch/VORNPATCH.mpq\n" + data +
                                               "/vornx.MPQ\n" + data + "/Local/VornxLocal.mpq\n";
    EXPECT_TRUE(Has(r.err, data + "\n")) << r.err;
    EXPECT_TRUE(Has(r.err, archives_in_slot_order)) << r.err;
}

TEST_F(FsProgram, MapNamesResolveAgainstTheMapList) {
    // Generates straight into the data folder, which supplies the third map, Maps\Demo\(2)Two
    // Rivers.vrx.
    ASSERT_EQ(system((std::string(MKDEMO_PATH) + " " + Quote(Path("data"))).c_str()), 0);
    const Bytes map = DemoMap();
    MakeFolders("data/Maps/A");
    MakeFolders("data/Maps/B");
    // Both files hold the same bytes; only their names matter here. They differ in folder, letter
    // case and extension, which still makes the bare name "Hill" ambiguous.
    mpqtest::WriteAll(Path("data/Maps/A/Hill.vrx"), map);
    mpqtest::WriteAll(Path("data/Maps/B/hill.vrm"), map);
    const std::string data = Path("data"), app = Path("app");

    ProgramRun r = RunProgram(app, {"-data", data, "+set", "dedicated", "1", "+map", "Hill"});
    // A start map that can't be resolved ends the program with code 1, so these two runs need no
    // frame limit.
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "Map name \"Hill\" is ambiguous:\n  Maps\\A\\Hill.vrx\n  Maps\\B\\hill.vrm\n")) << r.err;

    r = RunProgram(app, {"-data", data, "+set", "dedicated", "1", "+map", "Nope"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "Can't find map Nope\nRun \"maps\" to list available maps.\n")) << r.err;

    r = RunProgram(app, {"-data", data, "+set", "dedicated", "1", "+set", "com_frame_limit", "1", "+dir", "Maps",
                         "vrx", "+maps", "+dir", std::string(512, 'p'), "+map", "Maps\\Demo\\(2)Two Rivers.vrx"});
    EXPECT_TRUE(Has(r.err, "Maps\\A\\Hill.vrx\n")) << r.err;
    // "dir" with vrx leaves out hill.vrm and counts 2, while "maps" below takes both extensions
    // and counts 3.
    EXPECT_TRUE(Has(r.err, "2 files\n")) << r.err;
    EXPECT_TRUE(Has(r.err, "Maps\\A\\Hill.vrx\nMaps\\B\\hill.vrm\nMaps\\Demo\\(2)Two Rivers.vrx\n3 maps\n")) << r.err;
    EXPECT_TRUE(Has(r.err, "dir: path is too long\n")) << r.err;
}
