// Several HTTP_Get calls at once, one cancelled from the main thread: each call keeps to its
// own state (run under ThreadSanitizer by tools/test.sh).
#include <atomic>
#include <thread>
#include <vector>

#include "tests/https/https_fixture.h"

namespace {

// Runs four slow downloads in parallel, each with its own request, buffer, error text and cancel
// flag, and cancels one midway. The other three must still finish with full bodies, which would
// fail if calls shared state. Results are checked on the main thread after the joins.
class HttpThreads : public HttpsFixture {};

TEST_F(HttpThreads, FourAtOnceOneCancelledFromTheMainThread) {
    constexpr int kThreads = 4, kCancelled = 2;
    struct Worker {
        SDL_atomic_t cancel{};
        std::atomic<uint64_t> received{0};
        std::vector<char> buffer = std::vector<char>(1 << 16);
        bool ok = false;
        char error[128] = "";
        uint64_t length = 0;
    };
    // Sized once and never grown: a Worker holds an atomic and cannot be moved, and the threads
    // keep references to the elements.
    std::vector<Worker> workers(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++) {
        // The index is captured by value because the loop goes on changing it.
        threads.emplace_back([&w = workers[i], i] {
            http_request_t r = Request(w.buffer.data(), w.buffer.size());
            r.cancel = &w.cancel;
            r.progress = [](uint64_t received, uint64_t, void *c) {
                static_cast<Worker *>(c)->received.store(received);
            };
            r.progress_context = &w;
            w.ok = HTTP_Get(Url("/slow/20/50", i % UPD_HOST_COUNT).c_str(), &r, w.error, sizeof w.error);
            w.length = r.length;
        });
    }
    while (workers[kCancelled].received.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The wait above ensures that the transfer has begun; with 20 chunks 50 ms apart it still has
    // most of a second to run.
    SDL_AtomicSet(&workers[kCancelled].cancel, 1);
    // ok, error and length are plain fields, so they may be read only after the join.
    for (std::thread &t : threads) t.join();

    for (int i = 0; i < kThreads; i++) {
        if (i == kCancelled) {
            EXPECT_FALSE(workers[i].ok);
            EXPECT_STREQ(workers[i].error, "cancelled");
            EXPECT_LT(workers[i].length, 20000u);
        } else {
            EXPECT_TRUE(workers[i].ok) << i << ": " << workers[i].error;
            EXPECT_EQ(workers[i].length, 20000u) << i;
        }
    }
}

}  // namespace
