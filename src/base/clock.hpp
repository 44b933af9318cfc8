#pragma once
// Time comes from an injected clock so that loops and timekeeping run instantly in tests.
#include <chrono>
#include <cstdint>
#include <stop_token>

#include "base/time.hpp"

namespace qv {

class WakeSignal;

class Clock {
public:
    virtual ~Clock() = default;
    // Wall time, Unix milliseconds.
    virtual Millis now_ms() = 0;
    // Monotonic time that stops while the computer sleeps.
    virtual std::chrono::milliseconds monotonic() = 0;
    // Monotonic time that goes on while the computer sleeps.
    virtual std::chrono::milliseconds elapsed_with_suspend() = 0;
};

class SystemClock final : public Clock {
public:
    Millis now_ms() override;
    std::chrono::milliseconds monotonic() override;
    std::chrono::milliseconds elapsed_with_suspend() override;
    static SystemClock& instance();
};

enum class WaitResult { TimedOut, Woken, Stopped };

// How a long-lived task waits: for a time, ended early by a stop request or (when given) by a
// wake-up signal.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual WaitResult wait(std::chrono::milliseconds duration, std::stop_token stop, WakeSignal* wake = nullptr) = 0;
};

class RealSleeper final : public Sleeper {
public:
    WaitResult wait(std::chrono::milliseconds duration, std::stop_token stop, WakeSignal* wake = nullptr) override;
    static RealSleeper& instance();
};

}  // namespace qv
