// test_host_callchain.cpp -- the names a host reads for messages: current function and call chain.
#include <cstring>
#include <string>

#include "vesk_test_host.h"

namespace {

using vesk_test::VeskTest;

class CallChainTest : public VeskTest {
protected:
    void SetUp() override {
        VeskTest::SetUp();
        state_ = vesk_newstate();
        inner_.name = "inner";
        outer_.name = "outer";
        thread_.name = "thread";
        // A running coroutine with a block frame between two call frames.
        frames_[0] = vesk_frame_t{&frames_[1], 0, &inner_, nullptr, nullptr, nullptr, 0, 0, 0, 0};
        frames_[1] = vesk_frame_t{&frames_[2], 1, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0};
        frames_[2] = vesk_frame_t{nullptr, 0, &outer_, nullptr, nullptr, nullptr, 0, 0, 0, 0};
        coroutine_.frames = &frames_[0];
    }
    void TearDown() override {
        state_->running = nullptr;
        vesk_close(state_);
        VeskTest::TearDown();
    }
    std::string Chain(size_t size) {
        char buffer[64];
        std::memset(buffer, 'X', sizeof buffer);
        size_t length = vesk_formatcallchain(state_, buffer, size);
        EXPECT_EQ(length, std::strlen(buffer));
        return buffer;
    }
    vesk_state_t *state_ = nullptr;
    vesk_function_t inner_{}, outer_{}, thread_{};
    vesk_frame_t frames_[3]{};
    vesk_coroutine_t coroutine_{};
};

TEST_F(CallChainTest, ThreadFunctionStandsInWithoutFrames) {
    EXPECT_EQ(vesk_currentfunctionname(state_), nullptr);
    EXPECT_EQ(vesk_formatcallchain(state_, nullptr, 10), 0u);
    char untouched = 'X';
    EXPECT_EQ(vesk_formatcallchain(state_, &untouched, 0), 0u);
    EXPECT_EQ(untouched, 'X');
    EXPECT_EQ(Chain(10), "");
    state_->context.thread_function = &thread_;
    EXPECT_STREQ(vesk_currentfunctionname(state_), "thread");
    EXPECT_EQ(Chain(64), "thread");
    EXPECT_EQ(Chain(4), "thr");
}

TEST_F(CallChainTest, CoroutineFramesFromTheInnermostOut) {
    state_->context.thread_function = &thread_;
    state_->running = &coroutine_;
    EXPECT_STREQ(vesk_currentfunctionname(state_), "inner");
    EXPECT_EQ(Chain(64), "inner <- outer");
    EXPECT_EQ(Chain(9), "inner <-");   // the separator is cut and ends the chain
    EXPECT_EQ(Chain(4), "thr");        // no name fitted whole: the thread function instead
    inner_.name = "";                  // frames with empty names are skipped
    EXPECT_EQ(Chain(64), "outer");
}

}  // namespace
