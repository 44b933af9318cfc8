#pragma once
// The background loop: one tick every 15 s on its own thread, and the interval it keeps.
#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>

#include "base/clock.hpp"
#include "engine/tick.hpp"

namespace qv {

inline constexpr std::chrono::milliseconds kTickInterval{15'000};

// Runs `step` at once, then once per period on the monotonic clock until a stop is requested.
// Steps that fell due while one overran follow one another without waiting (none is
// skipped); in between it only waits, so the thread sleeps through each whole interval.
void run_on_interval(std::chrono::milliseconds period, Clock& clock, Sleeper& sleeper, std::stop_token stop,
                     const std::function<void()>& step);

// What the shell starts once at start-up. `services` must outlive the loop; the destructor
// stops the thread and waits for the tick in progress to end.
class BackgroundLoop {
public:
    BackgroundLoop(LoopServices services, Sleeper& sleeper) : services_(services), sleeper_(sleeper) {}
    BackgroundLoop(const BackgroundLoop&) = delete;
    BackgroundLoop& operator=(const BackgroundLoop&) = delete;
    ~BackgroundLoop() { stop(); }

    void start();
    void stop();

    // The loop body, on the caller's thread, until `stop` is requested.
    static void run(LoopServices services, Sleeper& sleeper, std::stop_token stop);

private:
    LoopServices services_;
    Sleeper& sleeper_;
    std::jthread thread_;
};

}  // namespace qv
