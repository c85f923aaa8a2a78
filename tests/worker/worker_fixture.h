// Worker fixture: a listen game on the test map over the stand-in module, its loopback client
// spawned and the local client ready, and the real main loop driven one iteration at a time.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/headless_client.h"

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "client/client.h"
#include "common/com_loop.h"
#include "common/com_worker.h"
#include "common/common.h"
#include "tests/server/sv_fixture.h"
#include "worker_client.h"

namespace wktest {

// Names of this process's threads, as procfs shows them.
inline std::vector<std::string> ThreadNames() {
    std::vector<std::string> names;
    DIR *dir = opendir("/proc/self/task");
    if (!dir)
        return names;
    while (const dirent *e = readdir(dir)) {
        // Leaves out "." and ".."; the other entries are thread ids.
        if (e->d_name[0] == '.')
            continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(in, name);
        names.push_back(name);
    }
    closedir(dir);
    return names;
}

// Asks the kernel and not the worker module, so it can confirm or contradict
// Com_ServerWorkerThreadExists. A thread that has not yet named itself is not found.
inline bool HasWorkerThread() {
    for (const std::string &n : ThreadNames())
        if (n == "server-frame")
            return true;
    return false;
}

inline size_t CountOf(const std::string &hay, const std::string &needle) {
    size_t n = 0;
    // The search resumes one character after each match, so overlapping matches count: "aa" occurs
    // twice in "aaa".
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
        ++n;
    return n;
}

class WorkerLoop : public testing::Test {
protected:
    mpqtest::TempDir dir;
    // The module's frame count runs on from test to test, so its value at the end of SetUp is kept
    // and subtracted.
    uint32_t frames_at_start = 0;

    // Frames the worker ran during this test.
    uint32_t WorkerFrames() const { return Com_ServerWorkerFramesRun() - frames_at_start; }

    static void SetUpTestSuite() {
        StartHeadlessClientOnce();
    }

    void SetUp() override {
        // Drops the folders of an earlier test before this test's temporary folder is added.
        FS_Shutdown();
        svtest::WriteTestMaps(dir.path.string());
        FS_AddGameDirectory(dir.path.c_str());
        // Cvars outlive a test, so those that would change the server, the loop or the readiness
        // check are cleared before the map starts.
        for (const char *name : {"stub_external", "stub_hold_clock", "stub_frames_to_run", "stub_presentation",
                                 "stub_loadmap", "stub_script", "sv_load_wait_ms", "sv_wait_for_begin", "paused",
                                 "online_mode", "com_fast_forward", "com_profile", "com_frame_limit"})
            Cvar_Set(name, "");
        Cvar_Set("dedicated", "0");
        Cvar_Set("com_server_worker", "1");
        Cvar_Set("com_exit_with_parent", "0");
        Cvar_Set("com_maxfps", "200");
        SV_Init();
        SV_Map(svtest::kTestMap);
        ASSERT_EQ(sv.state, ss_game);
        // Empties both loopback directions so that the test sees only packets sent after this
        // point.
        NET_ClearLoopPackets(NS_CLIENT);
        NET_ClearLoopPackets(NS_SERVER);
        ASSERT_GE(svs.num_clients, 1u);
        ASSERT_EQ(svs.clients[0].netchan.remote_address.type, NA_LOOPBACK);
        // The handshake is skipped: the slot is put straight into the spawned state, and
        // MakeClientReady sets the client's half to match.
        svs.clients[0].state = cs_spawned;
        MakeClientReady();
        frames_at_start = Com_ServerWorkerFramesRun();
        Com_MainLoopBegin(false);
    }

    void TearDown() override {
        // The worker has to be gone first. Everything after this resets or frees state that a
        // frame in flight could still be using.
        Com_ServerWorkerShutdown();
        Com_ServerWorkerSetFrameForTest(nullptr);
        Com_ServerWorkerFailCreationForTest(false);
        SV_Shutdown();
        CL_DisconnectInternal(nullptr, false, false);
        NET_ClearLoopPackets(NS_CLIENT);
        NET_ClearLoopPackets(NS_SERVER);
        // Runs what is still queued now, so that no command from this test is left for the next
        // one's first iteration.
        Cbuf_Execute();
        FS_Shutdown();
    }

    static void Iterate(int n) {
        for (int i = 0; i < n; ++i)
            Com_MainLoopIteration();
    }

    // Iterates for about `ms` of real time.
    static void IterateFor(int ms) {
        // The deadline is checked between iterations, so the last one may run past it.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end)
            Com_MainLoopIteration();
    }

    // Iterates until the worker has run `frames` frames in this test; false after 5 s.
    bool IterateUntilWorkerFrames(uint32_t frames) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (WorkerFrames() < frames) {
            // Checked before each iteration, so a worker that makes no progress ends in false and
            // not in an endless loop.
            if (std::chrono::steady_clock::now() > end)
                return false;
            Com_MainLoopIteration();
        }
        return true;
    }
};

}  // namespace wktest
