// Interface sound kits from a UI sound sheet written by the test: volumes, file lists, folders,
// names in any case and the once-only warning; the sheet reader's malformed inputs.
#include <string>

#include "common/common.h"
#include "common/files.h"
#include "tests/mpq/mpq_builder.h"
#include "tests/sound/snd_fixture.h"
#include "tests/sound/wav_writer.h"
#include "zomer.h"

using namespace snd_test;

namespace {

// Sheets are read through the game file system, so the ones written below the added game directory
// are found by their relative names.
void *ReadForSheet(const char *name, uint32_t *size) { return FS_ReadFile(name, size); }
// MemAlloc and MemFree are the reader's memory functions, which is why the tests release loaded
// rows and texts with MemFree.
const sheet_host_t kHost = {ReadForSheet, FS_FreeFile, MemAlloc, MemFree};

// The value goes in as it is, so a text must bring its own quotes: Cell(1, 1, "\"Name\"") gives
// C;X1;Y1;K"Name".
std::string Cell(int x, int y, const std::string &k) { return "C;X" + std::to_string(x) + ";Y" + std::to_string(y) + ";K" + k + "\n"; }

class SoundKits : public testing::Test {
protected:
    mpqtest::TempDir dir;
    // Zero and One replace the random source, so the file picked from a kit's list is known in
    // advance.
    static int Zero() { return 0; }
    static int One() { return 1; }

    void SetUp() override {
        FS_Shutdown();
        FS_SetSheetHost(&kHost);
        std::filesystem::create_directories(dir.path / "game/UI/SoundInfo");
        std::filesystem::create_directories(dir.path / "game/Sound/UI");
        FS_AddGameDirectory((dir / "game").c_str());
        // The same two names exist in Sound/UI and at the root, so the path that was played shows
        // whether the kit's folder was applied.
        for (const char *name : {"Sound/UI/a.wav", "Sound/UI/b.wav", "a.wav", "b.wav"})
            mpqtest::WriteAll(dir / ("game/" + std::string(name)),
                              wav_writer::Pcm16({1, 1, 44100, 16}, std::vector<int16_t>(50, 100)));
        // Columns: key, FileNames, DirectoryBase, Volume.
        std::string slk = "ID;PWXL;N;E\nP;PGeneral\n" + Cell(1, 1, "\"Name\"") + Cell(2, 1, "\"FileNames\"") +
                          Cell(3, 1, "\"DirectoryBase\"") + Cell(4, 1, "\"Volume\"");
        // An empty volume writes no cell at all, which differs from a written 0. The doubled comma
        // in Half puts an empty item in its file list.
        const struct {
            const char *name, *files, *dir, *volume;
        } rows[] = {
            {"Silent", "a.wav", "Sound\\UI\\", ""}, {"Zero", "a.wav", "Sound\\UI\\", "0"},
            {"Half", "a.wav,,b.wav", "Sound\\UI\\", "63.5"}, {"Loud", "b.wav", "(none)", "300"},
            {"NoFiles", "", "x", "1"},
        };
        // Row 1 holds the column headings.
        int y = 2;
        for (const auto &r : rows) {
            // The FileNames cell has no Y and takes its row from the cell before it, so it must
            // directly follow the key cell.
            slk += Cell(1, y, std::string("\"") + r.name + "\"") + "C;X2;K\"" + r.files + "\"\n" +
                   Cell(3, y, std::string("\"") + r.dir + "\"");
            if (r.volume[0]) slk += Cell(4, y, r.volume);
            y++;
        }
        slk += "E\n";
        mpqtest::WriteAll(dir / "game/UI/SoundInfo/UISounds.slk", mpqtest::Bytes(slk.begin(), slk.end()));
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_TRUE(S_Init());
        // The sounds are 50 frames long and would end within one mixed block; with the device
        // paused they stay active until the test looks.
        SDL_PauseAudioDevice(s.device, 1);
        s_kit_random = Zero;
    }
    void TearDown() override {
        S_Shutdown();
        FS_Shutdown();
        s_kit_random = rand;
    }
    // Returns the first active channel, so a test must stop earlier sounds before it starts the
    // one it wants to examine.
    static const sound_channel_t *Played() {
        for (const sound_channel_t &ch : s.channels)
            if (ch.active) return &ch;
        return nullptr;
    }
    // A channel holds sample data but no name, so the path is found by matching that pointer in
    // the sound table. The result is empty when nothing plays or no entry matches.
    static std::string PlayedPath() {
        const sound_channel_t *ch = Played();
        for (uint32_t i = 0; ch && i < s.sfx_count; i++)
            if (s.sfx[i].data == ch->data) return s.sfx[i].path;
        return "";
    }
};

TEST_F(SoundKits, VolumesFilesAndFolders) {
    // A volume of 63.5 plays at 0.5, while a missing cell, 0 and 300 all play at 1. Half is looked
    // up in two other spellings, and its random value picks a.wav for Zero and b.wav for One. The
    // folder "(none)" leaves the bare file name.
    const struct {
        const char *kit;
        float volume;
        const char *path;
        int (*random)();
    } cases[] = {
        {"Silent", 1.0f, "Sound\\UI\\a.wav", Zero}, {"Zero", 1.0f, "Sound\\UI\\a.wav", Zero},
        {"half", 0.5f, "Sound\\UI\\a.wav", Zero},   {"HALF", 0.5f, "Sound\\UI\\b.wav", One},
        {"Loud", 1.0f, "b.wav", Zero},
    };
    for (const auto &c : cases) {
        S_StopAllSounds();
        s_kit_random = c.random;
        S_PlaySoundByName(c.kit);
        const sound_channel_t *ch = Played();
        ASSERT_NE(ch, nullptr) << c.kit;
        EXPECT_FLOAT_EQ(ch->volume, c.volume) << c.kit;
        EXPECT_EQ(ch->group, SOUND_GROUP_INTERFACE);
        EXPECT_EQ(PlayedPath(), c.path) << c.kit;
    }
    const sound_kit_t *half = S_KitByName("Half");
    // The empty list item is dropped, so the names sit side by side with a null after them, and
    // the folder is kept without its closing backslash.
    ASSERT_NE(half, nullptr);
    EXPECT_STREQ(half->files[0], "a.wav");
    EXPECT_STREQ(half->files[1], "b.wav");
    EXPECT_EQ(half->files[2], nullptr);
    EXPECT_STREQ(half->directory, "Sound\\UI");
    EXPECT_EQ(S_KitByName("NoFiles"), nullptr);  // a row without files makes no kit

    S_StopAllSounds();
    S_PlaySound(half->index);
    EXPECT_NE(Played(), nullptr);
    S_StopAllSounds();
    // Indexes that belong to no kit start nothing.
    S_PlaySound(0);
    S_PlaySound(8191);
    EXPECT_EQ(Played(), nullptr);
}

// A warning is held back only while the same unknown name repeats: the second 'nosuch' is silent,
// but 'other' comes between, so the last one is reported again.
TEST_F(SoundKits, UnknownNamesWarnOnceInARow) {
    testing::internal::CaptureStderr();
    S_PlaySoundByName("nosuch");
    S_PlaySoundByName("nosuch");
    S_PlaySoundByName("other");
    S_PlaySoundByName("nosuch");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[sound] warning: no sound kit named 'nosuch'\n"
              "[sound] warning: no sound kit named 'other'\n"
              "[sound] warning: no sound kit named 'nosuch'\n");
}

TEST_F(SoundKits, MalformedSheetsGiveNoRows) {
    // The offsets match row_t further down: a text pointer at 0 and a double at 8, 16 bytes a row.
    const slk_column_t schema[] = {{"", 0, 3}, {"Volume", 8, 1}};
    const struct {
        const char *text, *why;
    } cases[] = {
        {"C;X1;Y1;K\"a\"\nE\n", "no ID record first"},
        {"ID;P\nC;X1;Y1;K\"a\"\n", "no E record"},
        {"ID;P\nC;Xq;Y1;K1\nE\n", "bad cell position"},
        {"ID;P\nC;X0;Y1;K1\nE\n", "cell outside the sheet"},
        {"ID;P\nC;X1;Y1;K\"open\nE\n", "unterminated text"},
    };
    for (const auto &c : cases) {
        mpqtest::WriteAll(dir / "game/bad.slk", mpqtest::Bytes(c.text, c.text + strlen(c.text)));
        // Starts as a non-null pointer, so the null check below proves that a failed load clears
        // it.
        void *rows = &rows;
        testing::internal::CaptureStderr();
        EXPECT_EQ(Stb_SlkLoad("bad.slk", schema, 2, 16, &rows), 0) << c.text;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("Stb_SlkLoad: bad.slk is not a readable sheet (") + c.why + ")\n");
        EXPECT_EQ(rows, nullptr);
    }
    void *rows = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Stb_SlkLoad("none.slk", schema, 2, 16, &rows), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Stb_SlkLoad: cannot read none.slk\n");

    // Cells in any order, a row carried over, numbers and texts, a quoted ';'.
    const char *good = "ID;P\nC;Y1;X2;K\"Volume\"\nC;X1;K\"Key\"\nF;X1;Y2;FG0\nC;Y3;X1;K\"b;c\"\nC;X2;K2.5\nE\n";
    mpqtest::WriteAll(dir / "game/good.slk", mpqtest::Bytes(good, good + strlen(good)));
    // The sheet reaches row 3 and the heading row is not counted, which gives two rows. Row 2 has
    // just an F record and so no key; the 2.5 cell names no row and stays on row 3.
    ASSERT_EQ(Stb_SlkLoad("good.slk", schema, 2, 16, &rows), 2);
    struct row_t {
        char *key;
        double volume;
    } *r = static_cast<row_t *>(rows);
    EXPECT_EQ(r[0].key, nullptr);
    EXPECT_STREQ(r[1].key, "b;c");
    EXPECT_EQ(r[1].volume, 2.5);
    // The text is an allocation of its own and is reached through the row, so it must be freed
    // before the rows.
    MemFree(r[1].key);
    MemFree(rows);
}

}  // namespace
