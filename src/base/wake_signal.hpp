#pragma once
// Notify-one wake-up: a notification given while nobody waits is kept (one at most) for the
// next wait.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "base/clock.hpp"

namespace qv {

class WakeSignal {
public:
    void notify();
    // Takes a kept permit at once when there is one.
    WaitResult wait_for(std::chrono::milliseconds duration, std::stop_token stop);
    // Takes the permit if one is kept, without waiting.
    bool try_take();

private:
    std::mutex mutex_;
    std::condition_variable_any cv_;
    bool permit_ = false;
};

}  // namespace qv
