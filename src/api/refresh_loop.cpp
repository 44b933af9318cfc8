#include "api/refresh_loop.hpp"

#include "engine/loop.hpp"

namespace qv::api {

void CaptureStatusLoop::start() {
    if (thread_.joinable()) return;
    thread_ = std::jthread([this](std::stop_token stop) { run(api_, clock_, sleeper_, std::move(stop)); });
}

void CaptureStatusLoop::stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
}

void CaptureStatusLoop::run(ApiContext& api, Clock& clock, Sleeper& sleeper, std::stop_token stop) {
    run_on_interval(kCaptureStatusInterval, clock, sleeper, std::move(stop), [&] { refresh_capture_status_task(api); });
}

}  // namespace qv::api
