#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "base/guarded.hpp"
#include "base/wake_signal.hpp"
#include "base/worker_pool.hpp"

using namespace qv;
using namespace std::chrono_literals;

TEST(GuardedTest, ExceptionWhileHeldPoisons) {
    Guarded<int> g(1);
    {
        auto a = g.lock();
        ASSERT_TRUE(a);
        **a = 2;
    }
    EXPECT_EQ(**g.lock(), 2);
    try {
        auto a = g.lock();
        **a = 3;
        throw std::runtime_error("half done");
    } catch (const std::runtime_error&) {}
    EXPECT_TRUE(g.is_poisoned());
    EXPECT_FALSE(g.lock().has_value());
}

TEST(WakeSignalTest, KeepsOnePermit) {
    WakeSignal w;
    std::stop_source stop;
    w.notify();
    w.notify();
    EXPECT_EQ(w.wait_for(1s, stop.get_token()), WaitResult::Woken);
    EXPECT_EQ(w.wait_for(10ms, stop.get_token()), WaitResult::TimedOut);  // only one was kept

    std::thread t([&] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
    });
    EXPECT_EQ(w.wait_for(10s, stop.get_token()), WaitResult::Stopped);
    t.join();
}

TEST(WorkerPoolTest, ExceptionsBecomeErrors) {
    WorkerPool pool(2);
    auto ok = pool.submit([] { return 42; });
    auto bad = pool.submit([]() -> int { throw std::runtime_error("capture broke"); });
    auto none = pool.submit([] {});
    EXPECT_EQ(ok.get().value(), 42);
    auto r = bad.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "capture broke");
    EXPECT_TRUE(none.get().has_value());

    std::atomic<int> n{0};
    {
        WorkerPool p(3);
        for (int i = 0; i < 50; ++i) p.post([&] { ++n; });
    }  // the destructor finishes what was queued
    EXPECT_EQ(n.load(), 50);
}
