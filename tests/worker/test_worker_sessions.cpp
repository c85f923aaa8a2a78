// Session requests made inside a server frame on the worker: they are only recorded there (the
// worker never waits for itself), and the main thread takes them once the frame is collected.
#include "worker_fixture.h"

#include "server/sv_session.h"

#include <atomic>
#include <cstdio>

namespace wktest {
namespace {

std::atomic<int> requesting_frames;
std::atomic<int> frames_on_main;

void RequestingFrame(int, bool main_thread) {
    if (main_thread) {
        ++frames_on_main;
        return;
    }
    char name[32];
    snprintf(name, sizeof(name), "movie%d", requesting_frames.load());
    SV_RequestSession(SESSION_MOVIE, name);
    SV_RequestSession(SESSION_MAP, svtest::kTestMap);
    ++requesting_frames;
}

class WorkerThreadsSessions : public WorkerLoop {};

TEST_F(WorkerThreadsSessions, RequestsFromAWorkerFrameAreTakenAfterItsCollection) {
    SV_ClearSessionRequests();
    requesting_frames = 0;
    frames_on_main = 0;
    Com_ServerWorkerSetFrameForTest(RequestingFrame);
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(Com_ServerWorkerStep()) << "frame " << i << " is handed to the worker";
        ASSERT_TRUE(Com_ServerWorkerCollect(true));
        pending_session_t got{};
        ASSERT_TRUE(SV_TakeSessionPresentation(&got)) << i;
        EXPECT_EQ(got.kind, SESSION_MOVIE);
        EXPECT_EQ(std::string(got.name), "movie" + std::to_string(i));
        EXPECT_FALSE(SV_TakeSessionPresentation(&got));
        ASSERT_TRUE(SV_TakeSessionTransition(&got)) << i;
        EXPECT_EQ(got.kind, SESSION_MAP);
        EXPECT_STREQ(got.name, svtest::kTestMap);
    }
    EXPECT_EQ(requesting_frames, 50);
    EXPECT_EQ(frames_on_main, 0);
}

}  // namespace
}  // namespace wktest
