#include "base/clock.hpp"

#include <ctime>
#include <utility>

#include "base/wake_signal.hpp"

namespace qv {
namespace {
std::chrono::milliseconds read_clock(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return std::chrono::milliseconds{static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000};
}
}  // namespace

Millis SystemClock::now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}
std::chrono::milliseconds SystemClock::monotonic() { return read_clock(CLOCK_MONOTONIC); }
std::chrono::milliseconds SystemClock::elapsed_with_suspend() { return read_clock(CLOCK_BOOTTIME); }
SystemClock& SystemClock::instance() {
    static SystemClock clock;
    return clock;
}

WaitResult RealSleeper::wait(std::chrono::milliseconds duration, std::stop_token stop, WakeSignal* wake) {
    if (wake) return wake->wait_for(duration, stop);
    WakeSignal never;
    return never.wait_for(duration, stop);
}
RealSleeper& RealSleeper::instance() {
    static RealSleeper sleeper;
    return sleeper;
}

void WakeSignal::notify() {
    {
        std::lock_guard lock(mutex_);
        permit_ = true;
    }
    cv_.notify_one();
}

bool WakeSignal::try_take() {
    std::lock_guard lock(mutex_);
    return std::exchange(permit_, false);
}

WaitResult WakeSignal::wait_for(std::chrono::milliseconds duration, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    bool woke = cv_.wait_for(lock, stop, duration, [&] { return permit_; });
    if (woke) {
        permit_ = false;
        return WaitResult::Woken;
    }
    return stop.stop_requested() ? WaitResult::Stopped : WaitResult::TimedOut;
}

}  // namespace qv
