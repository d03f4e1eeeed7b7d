// WorkerThread: a thread of the platform's service (its handle and queue), joined by its holder, moved, left.
#include "platform/WorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <chrono>
#include <thread>

namespace {

constexpr unsigned kHello = 0x0900;

// Waits for a state with a deadline.
template <typename Ready>
bool WaitUntil(Ready ready, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The worker knows itself by the holder's handle and hears a thread message posted to it at once
// after the start: the download's cancel request is one.
TEST(WorkerThreadTest, ItsHandleAndQueueAreThereFromTheStart) {
    std::atomic<ThreadHandle> seen{nullptr};
    std::atomic<bool> heard{false};
    WorkerThread worker;
    EXPECT_TRUE(worker.Done());
    ASSERT_TRUE(worker.Start([&] {
        seen = CurrentWorkerThread();
        heard = WaitUntil([] { return PeekWorkerMessage(kHello); });
    }));
    ASSERT_TRUE(worker.Held());
    ASSERT_TRUE(PostWorkerMessage(worker.Handle(), kHello));
    ASSERT_TRUE(WaitUntil([&] { return worker.Done(); }));
    EXPECT_EQ(seen.load(), worker.Handle());
    EXPECT_TRUE(heard);
    worker.Join();
    EXPECT_FALSE(worker.Held());
    EXPECT_EQ(CurrentWorkerThread(), nullptr);   // the test's own thread is none of them
}

// A holder that goes joins first, wherever the thread was moved to; a moved-from one holds none.
TEST(WorkerThreadTest, TheLastHolderJoins) {
    std::atomic<bool> go{false}, ended{false};
    {
        WorkerThread first;
        ASSERT_TRUE(first.Start([&] {
            WaitUntil([&] { return go.load(); });
            ended = true;
        }));
        WorkerThread second(std::move(first));
        EXPECT_FALSE(first.Held());
        WorkerThread third;
        third = std::move(second);
        EXPECT_TRUE(third.Held());
        EXPECT_FALSE(third.Done());
        go = true;
    }
    EXPECT_TRUE(ended);
}

// A thread left runs on by itself to its end, and a body's captures go with it.
TEST(WorkerThreadTest, ALeftThreadEndsByItself) {
    std::atomic<bool> go{false};
    auto ended = std::make_shared<std::atomic<bool>>(false);
    WorkerThread worker;
    ASSERT_TRUE(worker.Start([&go, ended] {
        WaitUntil([&] { return go.load(); });
        *ended = true;
    }));
    worker.Leave();
    EXPECT_FALSE(worker.Held());
    go = true;
    EXPECT_TRUE(WaitUntil([&] { return ended.use_count() == 1; }));
    EXPECT_TRUE(*ended);
}

}   // namespace
