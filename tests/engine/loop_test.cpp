// The loop's interval: the first tick at once, one wait per interval, overrun ticks caught up
// without waiting, and a stop that ends a wait at once.
#include "engine/loop.hpp"

#include <atomic>

#include "loop_fixture.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;
using LoopTest = test::LoopTest;

// Waiting moves the clock by the whole wait.
class AdvancingSleeper final : public Sleeper {
public:
    explicit AdvancingSleeper(test::LoopClock& clock) : clock_(clock) {}
    std::vector<std::chrono::milliseconds> waits;
    WaitResult wait(std::chrono::milliseconds d, std::stop_token stop, WakeSignal*) override {
        waits.push_back(d);
        clock_.pass(d.count());
        return stop.stop_requested() ? WaitResult::Stopped : WaitResult::TimedOut;
    }

private:
    test::LoopClock& clock_;
};

TEST(Interval, FirstStepAtOnceThenOneWaitPerPeriodAndOverrunsCaughtUp) {
    test::LoopClock clock;
    AdvancingSleeper sleeper(clock);
    std::stop_source stop;
    std::vector<std::chrono::milliseconds> at;
    const auto start = clock.monotonic();
    run_on_interval(15s, clock, sleeper, stop.get_token(), [&] {
        at.push_back(clock.monotonic() - start);
        if (at.size() == 2) clock.pass(40'000);  // a long screenshot step
        if (at.size() == 6) stop.request_stop();
    });
    EXPECT_EQ(at, (std::vector<std::chrono::milliseconds>{0s, 15s, 55s, 55s, 60s, 75s}));
    EXPECT_EQ(sleeper.waits, (std::vector<std::chrono::milliseconds>{15s, 5s, 15s}));
}

TEST_F(LoopTest, BackgroundLoopTicksAtOnceAndStopsOutOfItsWait) {
    enroll("time_only");
    BackgroundLoop loop(LoopServices{loop_ctx, shell, idle, &step}, RealSleeper::instance());
    loop.start();
    for (int i = 0; i < 500 && read_state([](EngineState& s) { return !s.last_tick_at; }); ++i)
        std::this_thread::sleep_for(10ms);
    const auto before = std::chrono::steady_clock::now();
    loop.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_EQ(read_state([](EngineState& s) { return s.last_tick_at; }), loop_clock.wall);
    EXPECT_GE(port.status_changed, 1);
}

}  // namespace
}  // namespace qv
