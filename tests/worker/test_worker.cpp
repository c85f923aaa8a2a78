// The server worker in the real main loop: creation on the first ready frame, the fallback when
// the thread cannot be made, turning it off mid-game, what a frame in flight leaves for the main
// thread (commands, the paused cvar, control-group saves), when it is never used, and sharing
// loopback packets, cvars and va between the two threads.
#include "worker_fixture.h"

#include <SDL.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <regex>
#include <thread>
#include <utility>
#include <vector>

namespace {

pthread_t main_thread = pthread_self();

// Control-group saves as the worker's collection makes them: name and whether on the main thread.
std::mutex saves_lock;
std::vector<std::pair<std::string, bool>> saves;
std::string failing_save;

}  // namespace

// Stands in for the client's control-group writer in this program.
bool CL_ControlGroupsSave(const char *save_name) {
    // The lock is here because a wrong build of the worker path would call this from the other
    // thread, and the test has to be able to see that.
    std::lock_guard<std::mutex> guard(saves_lock);
    saves.emplace_back(save_name, pthread_equal(pthread_self(), main_thread) != 0);
    // The call is recorded before the result is decided, so a failing save still shows up in
    // saves.
    return failing_save != save_name;
}

namespace wktest {
namespace {

// The fake server frame: counts, runs an optional body on the worker, and sleeps 50 ms.
std::atomic<bool> in_fake_frame;
std::atomic<int> fake_frames;
void (*fake_body)();

// fake_frames goes up after the body and the delay, so a count of 1 means the body is done, though
// the frame may still be uncollected. The body is skipped on the main thread, which keeps
// worker-only checks from running there.
void SleepyFrame(int, bool main_thread) {
    in_fake_frame = true;
    if (fake_body && !main_thread)
        fake_body();
    SDL_Delay(50);
    ++fake_frames;
    in_fake_frame = false;
}

// Waits up to 200 x 5 ms, about one second, without collecting anything. That lets a test look at
// the state between the end of a frame and its collection.
bool WaitForFakeFrames(int n) {
    for (int i = 0; i < 200 && fake_frames < n; ++i)
        SDL_Delay(5);
    return fake_frames >= n;
}

class WorkerFake : public WorkerLoop {
protected:
    // The base SetUp begins the loop but iterates nothing, so swapping the frame function last is
    // early enough: no real frame has been handed over yet. The base TearDown puts the real one
    // back.
    void SetUp() override {
        WorkerLoop::SetUp();
        fake_frames = 0;
        fake_body = nullptr;
        failing_save.clear();
        saves.clear();
        Com_ServerWorkerSetFrameForTest(SleepyFrame);
    }
};

// Sends of the server side by thread name: the real frame transmits to its loopback client.
std::mutex sends_lock;
std::vector<std::string> server_send_threads;

// Runs on whichever thread sends, so the name read here is that of the sender. Client sends are
// ignored because they belong to the main thread anyway.
void RecordServerSend(int which, uint32_t, const void *, netadr_t) {
    if (which != NS_SERVER)
        return;
    // Linux limits a thread name to 16 bytes with its terminator; "server-frame" needs 13.
    char name[16] = "";
    pthread_getname_np(pthread_self(), name, sizeof(name));
    std::lock_guard<std::mutex> guard(sends_lock);
    server_send_threads.push_back(name);
}

TEST_F(WorkerLoop, GameFramesMoveToTheNamedThread) {
    Cvar_Set("com_profile", "1");
    server_send_threads.clear();
    const uint32_t frames0 = sv.framenum;
    EXPECT_FALSE(HasWorkerThread());
    testing::internal::CaptureStderr();
    Iterate(1);
    EXPECT_TRUE(Com_ServerWorkerThreadExists()) << "the first ready frame creates the thread";
    EXPECT_TRUE(Com_ServerWorkerBusy());
    Com_ServerWorkerCollect(true);  // the hook is read by the frame
    EXPECT_TRUE(HasWorkerThread()) << "the thread names itself before its first frame, collected here";
    NET_SetPacketHook(RecordServerSend);
    IterateFor(1100);
    // Collecting again leaves no frame in flight, so the hook can be cleared and
    // server_send_threads read below without the lock.
    Com_ServerWorkerCollect(true);
    NET_SetPacketHook(nullptr);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(err.find("Server thread unavailable"), std::string::npos) << err;
    // 1100 ms at one game frame per 100 ms makes about 11, so 10 leaves room for one at the edges.
    EXPECT_GE(sv.framenum - frames0, 10u) << "game frames went on";
    EXPECT_GE(WorkerFrames(), 20u);
    // With no sends recorded, the loop below would check nothing and pass.
    ASSERT_FALSE(server_send_threads.empty());
    for (const std::string &name : server_send_threads)
        ASSERT_EQ(name, "server-frame") << "every later server frame runs on the worker";

    std::smatch m;
    ASSERT_TRUE(std::regex_search(err, m, std::regex("\\[COM_FRAME\\] loops=\\d+ .* server_worker_ms=([0-9.]+) async=1\n")))
        << err;
    EXPECT_GT(std::stod(m[1]), 0.0) << "the collected frames' worker time is logged";

    Com_ServerWorkerShutdown();
    EXPECT_FALSE(Com_ServerWorkerThreadExists());
    EXPECT_FALSE(HasWorkerThread()) << "quit ends and joins the thread";
    EXPECT_FALSE(Com_ServerWorkerBusy());
}

TEST_F(WorkerLoop, FailedCreationStaysOnTheMainThreadAtTenFramesASecond) {
    // Set before the first iteration, since that is when creation is tried; TearDown switches it
    // off again for later tests.
    Com_ServerWorkerFailCreationForTest(true);
    const uint32_t frames0 = sv.framenum, real0 = svs.realtime;
    testing::internal::CaptureStderr();
    IterateFor(1200);
    const std::string err = testing::internal::GetCapturedStderr();

    const std::regex line("Server thread unavailable \\(.*\\); the server runs on the main thread\n");
    EXPECT_EQ(std::distance(std::sregex_iterator(err.begin(), err.end(), line), std::sregex_iterator()), 1) << err;
    // The regex above counts full messages and this counts the bare phrase, so a second message
    // with other wording would be caught too.
    EXPECT_EQ(CountOf(err, "Server thread unavailable"), 1u) << "tried once per run";
    EXPECT_FALSE(Com_ServerWorkerThreadExists());
    EXPECT_FALSE(HasWorkerThread());
    const uint32_t game_ms = svs.realtime - real0;
    EXPECT_GE(game_ms, 1000u);
    // Compared with the server's own clock and not with the time asked for, so a slow machine does
    // not fail it: 1200 ms of game time must give 11 to 13 frames.
    EXPECT_NEAR(static_cast<double>(sv.framenum - frames0), game_ms / 100.0, 1.0);
}

TEST_F(WorkerLoop, TurningTheWorkerOffWaitsForTheFrameAndLosesNoGameFrame) {
    const uint32_t frames0 = sv.framenum, real0 = svs.realtime;
    ASSERT_TRUE(IterateUntilWorkerFrames(3));
    IterateFor(300);
    ASSERT_TRUE(Com_ServerWorkerBusy()) << "a ready game always leaves a frame in flight";

    Cvar_Set("com_server_worker", "0");
    Iterate(1);
    EXPECT_FALSE(Com_ServerWorkerBusy()) << "the next iteration waited for the frame in flight";
    // Taken once nothing is in flight, so the number can grow only if another frame is handed to
    // the worker.
    const uint32_t worker_frames = WorkerFrames();
    IterateFor(700);
    EXPECT_EQ(WorkerFrames(), worker_frames) << "later frames run on the main thread";
    EXPECT_TRUE(Com_ServerWorkerThreadExists()) << "the thread stays, waiting";

    const uint32_t game_ms = svs.realtime - real0;
    EXPECT_GE(game_ms, 900u);
    // The span covers frames from both threads, so a game frame dropped or run twice at the switch
    // adds to the difference, which may be at most one.
    EXPECT_NEAR(static_cast<double>(sv.framenum - frames0), game_ms / 100.0, 1.0);
}

TEST_F(WorkerLoop, ReadyOnlyForALocalGameWhoseClientHasItsFirstFrame) {
    EXPECT_TRUE(Com_ServerWorkerReady());
    struct change_t {
        const char *what;
        void (*apply)();
    };
    // Each entry breaks one condition of an otherwise ready game. The lambdas capture nothing,
    // which is what lets them convert to plain function pointers.
    const change_t changes[] = {
        {"external controller", [] { Cvar_Set("stub_external", "1"); }},
        {"client slot only connected", [] { svs.clients[0].state = cs_connected; }},
        {"spawned client is remote", [] { svs.clients[0].netchan.remote_address = svtest::IPv4(2, 4000); }},
        {"server loading", [] { sv.state = ss_loading; }},
        {"client not active", [] { MakeClientUnready(client_unready_t::not_active); }},
        {"no precache", [] { MakeClientUnready(client_unready_t::no_precache); }},
        {"renderer not prepared", [] { MakeClientUnready(client_unready_t::not_prepped); }},
        {"no first frame", [] { MakeClientUnready(client_unready_t::no_frame); }},
        {"waiting on the loading screen", [] { MakeClientUnready(client_unready_t::loading_wait); }},
        {"client interface state", [] { MakeClientUnready(client_unready_t::ui_state); }},
    };
    for (const change_t &c : changes) {
        SCOPED_TRACE(c.what);
        // The slot and the server state are copied before the change and put back after the check;
        // otherwise a later case could pass because of an earlier one.
        const client_t slot = svs.clients[0];
        const uint32_t state = sv.state;
        c.apply();
        EXPECT_FALSE(Com_ServerWorkerReady());
        Cvar_Set("stub_external", "");
        svs.clients[0] = slot;
        sv.state = state;
        MakeClientReady();
    }
    // Ready again at the end shows that the restores worked and that the refusals came from the
    // changes themselves.
    EXPECT_TRUE(Com_ServerWorkerReady());
}

TEST_F(WorkerLoop, NeverWantedDedicatedFastForwardOrOnline) {
    EXPECT_TRUE(Com_ServerWorkerWanted());
    struct case_t {
        const char *cvar, *value;
        bool dedicated_loop;
        bool iterate;  // online play would end this offline server's game
    };
    // The first case leaves the dedicated cvar at 0 and passes true to Com_MainLoopBegin, so it
    // tests the loop's argument alone; the others change just their cvar.
    const case_t cases[] = {
        {"dedicated", "0", true, true},
        {"com_server_worker", "0", false, true},
        {"com_fast_forward", "1", false, true},
        {"online_mode", "1", false, false},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.cvar);
        Cvar_Set(c.cvar, c.value);
        Com_MainLoopBegin(c.dedicated_loop);
        EXPECT_FALSE(Com_ServerWorkerWanted());
        if (c.iterate)
            Iterate(3);
        EXPECT_FALSE(Com_ServerWorkerThreadExists());
        EXPECT_FALSE(HasWorkerThread());
        // com_server_worker is the one cvar here whose normal value in this fixture is 1.
        Cvar_Set(c.cvar, c.cvar == std::string("com_server_worker") ? "1" : "0");
    }
    Com_MainLoopBegin(false);
    EXPECT_TRUE(Com_ServerWorkerWanted());
}

std::atomic<int> probe_runs;
std::atomic<bool> probe_saw_frame, probe_saw_busy;

// Samples both flags at the moment the command runs; by the time the test could look, they may
// have changed.
void Probe_f() {
    ++probe_runs;
    probe_saw_frame = in_fake_frame.load();
    probe_saw_busy = Com_ServerWorkerBusy();
}

TEST_F(WorkerFake, CommandTypedDuringAFrameRunsAfterItsCollection) {
    // Commands outlive a test, so a repeated run in the same process must not add the name twice.
    if (!Cmd_Exists("qa_probe"))
        Cmd_AddCommand("qa_probe", Probe_f);
    probe_runs = 0;
    Iterate(1);
    ASSERT_TRUE(Com_ServerWorkerBusy());
    EXPECT_FALSE(Com_ServerWorkerCollect(false)) << "polling does not wait for a frame still running";
    Cbuf_AddText("qa_probe\n");
    Iterate(1);  // the client frame runs the typed line while the frame sleeps on the worker
    EXPECT_EQ(probe_runs, 1);
    EXPECT_FALSE(probe_saw_frame) << "the command waited for the frame";
    EXPECT_FALSE(probe_saw_busy) << "and for its collection";
    EXPECT_GE(fake_frames, 1);
}

TEST_F(WorkerFake, PauseInsideAWorkerFrameSetsTheCvarAtCollection) {
    // Static so that the lambda can use it without a capture, which fake_body's plain function
    // pointer type does not allow.
    static std::string paused_inside;
    fake_body = [] {
        SV_SetPaused(1);
        paused_inside = Cvar_String("paused", "");
    };
    Cvar_Set("paused", "0");
    Iterate(1);
    // The wait also orders the threads: the worker writes paused_inside before it raises the
    // atomic count, so the read below sees the finished text.
    ASSERT_TRUE(WaitForFakeFrames(1));
    EXPECT_EQ(paused_inside, "0") << "the frame itself leaves the cvar";
    EXPECT_STREQ(Cvar_String("paused", ""), "0") << "a finished frame not yet collected leaves it too";
    EXPECT_TRUE(Com_ServerWorkerCollect(true));
    EXPECT_STREQ(Cvar_String("paused", ""), "1");
    EXPECT_EQ(sv.paused, 1);
}

TEST_F(WorkerFake, SavesInsideAWorkerFrameCommitTheirGroupsAtCollection) {
    fake_body = [] {
        Com_CommitLocalCheckpoint("alpha");
        Com_CommitLocalCheckpoint("beta");
    };
    // Makes the second save fail, to show that a failure is reported for its own name and does not
    // stop the saves around it.
    failing_save = "beta";
    testing::internal::CaptureStderr();
    Iterate(1);
    ASSERT_TRUE(WaitForFakeFrames(1));
    {
        std::lock_guard<std::mutex> guard(saves_lock);
        EXPECT_TRUE(saves.empty()) << "nothing is saved on the worker";
    }
    EXPECT_TRUE(Com_ServerWorkerCollect(true));
    fake_body = nullptr;
    Com_CommitLocalCheckpoint("gamma");  // main thread: saved at once
    Cvar_Set("dedicated", "1");
    Com_CommitLocalCheckpoint("delta");  // a dedicated server has no local groups
    Cvar_Set("dedicated", "0");
    const std::string err = testing::internal::GetCapturedStderr();

    // Every flag is true, meaning the main thread, although alpha and beta were asked for on the
    // worker. beta is listed despite failing, and delta is absent because dedicated was 1 at that
    // moment.
    const std::vector<std::pair<std::string, bool>> expected = {{"alpha", true}, {"beta", true}, {"gamma", true}};
    EXPECT_EQ(saves, expected) << "in order, by the main thread";
    EXPECT_EQ(CountOf(err, "save: could not persist local control groups for beta\n"), 1u) << err;
    EXPECT_EQ(CountOf(err, "save: could not persist"), 1u) << err;
}

#ifndef NDEBUG
TEST(WorkerLocks, WaitingWhileHoldingCvarOrFsLockAsserts) {
    // The threadsafe style starts the test program afresh for the child; a plain fork of a process
    // with several threads could inherit a lock held by a thread that no longer exists.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The lock is taken inside the statement, so only the child that dies holds it and this
    // process has nothing to release. The expected text is part of the failed assertion's message,
    // which is why the test is left out when NDEBUG removes assertions.
    EXPECT_DEATH(
        {
            RLock_Acquire(&cvar_lock);
            Com_ServerWorkerCollect(true);
        },
        "RLock_HeldByMe");
    EXPECT_DEATH(
        {
            RLock_Acquire(&fs_lock);
            Com_ServerWorkerCollect(true);
        },
        "RLock_HeldByMe");
    RLock_Acquire(&cvar_lock);
    EXPECT_TRUE(Com_ServerWorkerCollect(false)) << "polling under the lock is allowed";
    RLock_Release(&cvar_lock);
}
#endif

// The real frame, with cvar writes and reads on the worker's side as well.
std::atomic<uint32_t> worker_writes;

// The worker writes qa_worker_side and reads qa_main_side while the test's loop does the reverse,
// so each side reads a string that the other may be replacing.
void RealFrameWritingCvars(int, bool main_thread) {
    const uint32_t n = ++worker_writes;
    Cvar_Set("qa_worker_side", va("%u", n));
    char seen[64];
    // Copied into a local buffer at once, so that the whole text is read while the other thread
    // goes on writing.
    snprintf(seen, sizeof(seen), "%s", Cvar_String("qa_main_side", ""));
    SV_FrameInternal(100, main_thread);  // a game frame, and its packets, every time
}

class WorkerThreads : public WorkerLoop {};

TEST_F(WorkerThreads, LoopbackBothWaysAndCvarWritesOnBothThreads) {
    Cvar_Set("com_maxfps", "0");
    Com_MainLoopBegin(false);
    Com_ServerWorkerSetFrameForTest(RealFrameWritingCvars);
    const uint32_t frames0 = sv.framenum;
    // Cleared here so that a nonzero value at the end must come from a packet read during this
    // test.
    cl_last_packet_time = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Ends at 300 worker frames or after 20 seconds; on a timeout the ASSERT_GE below reports the
    // shortfall and the test does not hang.
    for (uint32_t i = 0; WorkerFrames() < 300 && std::chrono::steady_clock::now() < end; ++i) {
        Cvar_Set("qa_main_side", va("%u", i));
        char seen[64];
        snprintf(seen, sizeof(seen), "%s", Cvar_String("qa_worker_side", ""));
        Iterate(1);
    }
    // The last frame may still be running, and sv.framenum must not be read while the worker is
    // changing it.
    Com_ServerWorkerCollect(true);
    ASSERT_GE(WorkerFrames(), 300u);
    EXPECT_GE(sv.framenum - frames0, 300u);
    EXPECT_NE(cl_last_packet_time, 0u) << "the client read the server's frames from the ring";
    EXPECT_TRUE(ClientActive());
}

TEST(WorkerThreadsVa, TwoThreadsKeepTheirOwnText) {
    std::atomic<int> garbled{0};
    // The tags differ, so a buffer shared by the threads would show the other's text, such as
    // "server-frame-7" where "main-7" is expected. The expected text is built on the stack with
    // snprintf, independent of va.
    auto run = [&garbled](const char *tag) {
        char expected[64];
        for (int i = 0; i < 20000; ++i) {
            snprintf(expected, sizeof(expected), "%s-%d", tag, i);
            if (strcmp(va("%s-%d", tag, i), expected) != 0)
                ++garbled;
        }
    };
    // The string is only a text tag here; this thread is not the server's worker.
    std::thread worker(run, "server-frame");
    run("main");
    worker.join();
    EXPECT_EQ(garbled, 0);
}

}  // namespace
}  // namespace wktest
