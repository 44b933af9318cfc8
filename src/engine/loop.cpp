#include "engine/loop.hpp"

namespace qv {

void run_on_interval(std::chrono::milliseconds period, Clock& clock, Sleeper& sleeper, std::stop_token stop,
                     const std::function<void()>& step) {
    auto due = clock.monotonic();
    while (!stop.stop_requested()) {
        const auto left = due - clock.monotonic();
        if (left > std::chrono::milliseconds{0} && sleeper.wait(left, stop) == WaitResult::Stopped) return;
        if (stop.stop_requested()) return;
        step();
        due += period;
    }
}

void BackgroundLoop::start() {
    if (thread_.joinable()) return;
    thread_ = std::jthread([this](std::stop_token stop) { run(services_, sleeper_, std::move(stop)); });
}

void BackgroundLoop::stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
}

void BackgroundLoop::run(LoopServices services, Sleeper& sleeper, std::stop_token stop) {
    Ticker ticker(services);
    run_on_interval(kTickInterval, services.engine.clock, sleeper, std::move(stop), [&] { ticker.tick(); });
}

}  // namespace qv
