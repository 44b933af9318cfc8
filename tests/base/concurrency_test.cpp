#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/guarded.hpp"
#include "base/single_flight.hpp"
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

namespace qv {
namespace {

// Threads start as jobs find none idle, up to the bound: that many blocked jobs run at once
// and the next one waits for a free worker.
TEST(WorkerPoolTest, GrowsToItsBoundAndNoFurther) {
    WorkerPool pool(3);
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> running{0}, done{0};
    auto blocked = [&] {
        ++running;
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return open; });
        ++done;
    };
    for (int i = 0; i < 4; ++i) pool.post(blocked);
    for (int i = 0; i < 200 && running.load() < 3; ++i) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(running.load(), 3);
    {
        std::lock_guard lock(m);
        open = true;
    }
    cv.notify_all();
    for (int i = 0; i < 200 && done.load() < 4; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(done.load(), 4);
    EXPECT_EQ(pool.max_threads(), 3u);
}

// Many threads racing for the gate: never two holders at once, and with resets racing the
// claims and their releases, the gate is never left held once every claim has ended.
TEST(SingleFlightTest, OneHolderAtATimeAndNeverLeftHeld) {
    for (const bool resets : {false, true}) {
        SingleFlight gate;
        std::atomic<int> inside{0}, most{0}, claims{0};
        std::atomic<bool> done{false};
        std::thread resetter([&] {
            while (resets && !done.load()) {
                gate.reset();
                std::this_thread::yield();
            }
        });
        std::vector<std::thread> racers;
        for (int t = 0; t < 6; ++t) {
            racers.emplace_back([&] {
                for (int i = 0; i < 3000; ++i) {
                    auto claim = gate.try_claim();
                    if (!claim) continue;
                    ++claims;
                    if (resets) continue;
                    const int now = ++inside;
                    int seen = most.load();
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {}
                    --inside;
                }
            });
        }
        for (auto& r : racers) r.join();
        done = true;
        resetter.join();
        EXPECT_GT(claims.load(), 0);
        if (!resets) {
            EXPECT_EQ(most.load(), 1);
        }
        EXPECT_FALSE(gate.busy()) << (resets ? "with resets" : "without resets");
        EXPECT_TRUE(gate.try_claim());
    }
}

}  // namespace
}  // namespace qv
