#pragma once
// The capture-status loop: a refresh of the organization's settings and the capture-status
// report at start-up and every 600 s after, each followed by "status-changed".
#include <chrono>
#include <thread>

#include "api/commands.hpp"
#include "base/clock.hpp"

namespace qv::api {

inline constexpr std::chrono::milliseconds kCaptureStatusInterval{600'000};

// Started once by the shell beside the background loop; the destructor stops the thread and
// waits for a refresh in progress (bounded by the HTTP timeout).
class CaptureStatusLoop {
public:
    CaptureStatusLoop(ApiContext& api, Clock& clock, Sleeper& sleeper) : api_(api), clock_(clock), sleeper_(sleeper) {}
    CaptureStatusLoop(const CaptureStatusLoop&) = delete;
    CaptureStatusLoop& operator=(const CaptureStatusLoop&) = delete;
    ~CaptureStatusLoop() { stop(); }

    void start();
    void stop();

    static void run(ApiContext& api, Clock& clock, Sleeper& sleeper, std::stop_token stop);

private:
    ApiContext& api_;
    Clock& clock_;
    Sleeper& sleeper_;
    std::jthread thread_;
};

}  // namespace qv::api
