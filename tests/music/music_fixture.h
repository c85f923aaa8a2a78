// Music test fixture: sound under SDL's dummy driver with the device paused, so stream 1 is used
// up by hand-mixed blocks; a game folder of short ffmpeg-made tones and an archive holding one;
// a clock the test moves; report commands caught instead of sent.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/cl_music.h"
#include "client/cl_services.h"
#include "client/client.h"
#include "client/snd_local.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "common/files.h"
#include "tests/mpq/mpq_builder.h"
#include "tests/support/run_process.h"

namespace music_test {

inline std::string Ffmpeg() {
    const char *path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(at, end - at) + "/ffmpeg";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return "ffmpeg";  // tools/deps.sh installs it
}

inline uint32_t clock_ms = 1000;
inline uint32_t Clock() { return clock_ms; }
inline std::vector<std::string> commands;
inline void Catch(const char *line) { commands.push_back(line); }

// The suite's game folder, made once: tones named by file, each "ffmpeg -f lavfi" encoded.
// Mounts a media folder made once per suite: its "user" folder as home, "game" as the game folder,
// and one archive of it.
inline void MountMedia(const std::filesystem::path &dir, const char *archive) {
    FS_Shutdown();
    FS_SetHomeDirectory((dir / "user").c_str());
    FS_AddGameDirectory((dir / "game").c_str());
    ASSERT_NE(FS_AddArchive((dir / "game" / archive).c_str()), nullptr);
}

struct Media {
    mpqtest::TempDir dir;
    bool ok = true;
    void Tone(const std::string &name, double seconds, int rate = 44100, int hz = 440) {
        std::vector<std::string> args = {Ffmpeg(), "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                         "sine=frequency=" + std::to_string(hz) + ":sample_rate=" +
                                             std::to_string(rate) + ":duration=" + std::to_string(seconds),
                                         "-ac", "2", dir / ("game/" + name)};
        qlm_test::ProcessResult r = qlm_test::RunProcess(args);
        ok = ok && r.exit_code == 0;
        EXPECT_EQ(r.exit_code, 0) << name << ": " << r.err;
    }
    Media() {
        std::filesystem::create_directories(dir.path / "game" / "music");
        std::filesystem::create_directories(dir.path / "user");
        for (const char *name : {"m.wav", "t1.wav", "t2.wav", "tone.mp3", "tone.flac"})
            Tone(name, 0.3);
        Tone("long.wav", 3);
        Tone("low.mp3", 0.3, 22050);
        Tone("outside.wav", 0.3);
        std::filesystem::rename(dir / "game/outside.wav", dir / "outside.wav");
        std::ofstream(dir / "game/x.mp3") << "this is a text file, not audio\n";
        // Two MPEG streams of different rates one after the other, as a chained file.
        Tone("high.mp3", 0.3);
        std::ofstream chained(dir / "game/chained.mp3", std::ios::binary);
        for (const char *part : {"game/low.mp3", "game/high.mp3"}) {
            std::ifstream in(dir / part, std::ios::binary);
            chained << in.rdbuf();
        }
        chained.close();
        Tone("music/packed.wav", 0.3);
        qlm_test::ProcessResult r = qlm_test::RunProcess(
            {QLM_MPQTOOL, "create", dir / "game/music.mpq", "music\\packed.wav=" + dir / "game/music/packed.wav"});
        ok = ok && r.exit_code == 0;
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::filesystem::remove(dir / "game/music/packed.wav");
    }
};

// A suite whose media folder is made for its first test and removed after its last.
template <class SuiteMedia>
class MediaSuite : public ::testing::Test {
protected:
    static inline SuiteMedia *media = nullptr;
    static void MakeMedia() {
        if (!media)
            media = new SuiteMedia;
    }
    static void TearDownTestSuite() {
        delete media;
        media = nullptr;
    }
};

class MusicTest : public MediaSuite<Media> {
protected:
    static void SetUpTestSuite() {
        static bool once = false;
        if (!once) {
            once = true;
            Cmd_Init();
            Cvar_Init();
        }
        MakeMedia();
    }
    void SetUp() override {
        ASSERT_TRUE(media->ok);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_TRUE(S_Init());
        SDL_PauseAudioDevice(s.device, 1);
        MountMedia(media->dir.path, "music.mpq");
        if (HasFatalFailure()) return;
        clock_ms = 1000;
        CL_SetTickSource(Clock);
        commands.clear();
        cl_music_command_sink = Catch;
        cls.state = ca_active;
        Cvar_Set("s_musicvolume", "1");
        CL_MusicInit();
    }
    void TearDown() override {
        CL_MusicShutdown();
        S_Shutdown();
        FS_Shutdown();
        cl_music_command_sink = nullptr;
        CL_SetTickSource(nullptr);
        cls.state = ca_disconnected;
    }

    // One svc_music payload, sub-message number first.
    struct Message {
        uint8_t bytes[4096];
        sizebuf_t sb;
        Message() { SZ_Init(&sb, bytes, sizeof(bytes)); }
        Message &Byte(int v) { MSG_WriteByte(&sb, v); return *this; }
        Message &Long(int32_t v) { MSG_WriteLong(&sb, v); return *this; }
        Message &String(const char *v) { MSG_WriteString(&sb, v); return *this; }
        bool Parse() {
            sb.readcount = 0;
            return CL_ParseMusic(&sb);
        }
    };
    static void SetMap(const char *list, uint32_t request) {
        Message().Byte(1).Byte(0).Long(0).Long(int32_t(request)).String(list).Parse();
    }
    static void Play(const char *list, uint32_t request, int start_ms = 0, int fade_ms = 0) {
        Message().Byte(3).Byte(0).Long(0).Long(start_ms).Long(fade_ms).Long(0).Long(int32_t(request)).String(list).Parse();
    }
    static void Thematic(const char *list, uint32_t request) {
        Message().Byte(6).Long(0).Long(0).Long(int32_t(request)).String(list).Parse();
    }

    // One frame: the music update, then `blocks` hand-mixed blocks; frames mixed from stream 1.
    static uint64_t Frame(int blocks = 4) {
        CL_MusicUpdate();
        const uint64_t before = S_StreamPlayedFrames(MUSIC_STREAM);
        std::vector<int16_t> out(size_t(SOUND_BLOCK_FRAMES) * 2);
        for (int i = 0; i < blocks; i++) {
            S_Lock();
            S_MixAudio(nullptr, reinterpret_cast<uint8_t *>(out.data()), int(out.size() * 2));
            S_Unlock();
        }
        const uint64_t after = S_StreamPlayedFrames(MUSIC_STREAM);
        return after >= before ? after - before : after;
    }
    // Frames until a command arrives (or the limit); the frames of stream 1 mixed meanwhile.
    static uint64_t RunUntilCommand(size_t count, int limit = 400) {
        uint64_t mixed = 0;
        for (int i = 0; i < limit && commands.size() < count; i++)
            mixed += Frame();
        return mixed;
    }
    static bool Paused() { return s.streams[MUSIC_STREAM].paused != 0; }
    static float Volume() { return s.streams[MUSIC_STREAM].volume; }
};

}  // namespace music_test
