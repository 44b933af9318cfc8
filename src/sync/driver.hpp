#pragma once
// The sync driver: a long-lived task that runs one upload round after another, backs off
// while the server is away or failing, prunes old refused screenshots and reads the totals
// back once everything is uploaded. Every pass ends with "status-changed".
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <thread>

#include "api/commands.hpp"
#include "api/ports.hpp"
#include "base/clock.hpp"
#include "base/wake_signal.hpp"
#include "engine/context.hpp"
#include "sync/round.hpp"

namespace qv::sync {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds kFirstWait = 30s;
inline constexpr std::chrono::milliseconds kRoundWait = 30s;
inline constexpr std::chrono::milliseconds kLocalFailureWait = 120s;
inline constexpr std::chrono::milliseconds kRevokedWait = 300s;
inline constexpr std::array<std::chrono::milliseconds, 2> kUnreachableWaits = {15s, 30s};
inline constexpr std::array<std::chrono::milliseconds, 4> kServerFailureWaits = {15s, 30s, 60s, 120s};
// Refused screenshots, and those of entries refused before ever being accepted, go after a week.
inline constexpr Millis kOutboxRetentionMs = 604'800'000;

// The popover was shown: the next round reads totals at most 30 s old, and starts at once.
// For callers that hold AppState's slots and wake-up signal rather than the driver.
void request_fresh_totals(AppSlots& slots, WakeSignal& wake);

class SyncDriver {
public:
    // `engine` gives the core, the application slots (totals request, upload lock), the clock
    // and the event log; `port` the agent-client slot, the connection state and the
    // revoked-device handling (the shell's api::ApiContext port); `wake` is AppState's sync
    // wake-up signal.
    SyncDriver(EngineContext& engine, api::AgentPort& port, WakeSignal& wake,
               Sleeper& sleeper = RealSleeper::instance());
    // The same over the shell's server-flow context and its engine context.
    SyncDriver(api::ApiContext& api, WakeSignal& wake, Sleeper& sleeper = RealSleeper::instance())
        : SyncDriver(api.port.engine(), api.port, wake, sleeper) {}
    ~SyncDriver();
    SyncDriver(const SyncDriver&) = delete;
    SyncDriver& operator=(const SyncDriver&) = delete;

    // Spawns the task (once); its first round comes after 30 s or at the first wake-up.
    void start();
    // Asks the task to stop and joins it: a wait ends at once, a round before its next request.
    void stop();

    // The sync wake-up: ends the current wait at once, or the next one when no wait runs.
    void wake() { wake_.notify(); }
    void request_fresh_totals() { sync::request_fresh_totals(engine_.slots, wake_); }

    // The task's loop; start() runs it on its own thread.
    void run(std::stop_token stop);
    // One pass; the wait before the next one, or none when a stop request ended the round.
    std::optional<std::chrono::milliseconds> run_pass(std::stop_token stop = {});

    std::uint32_t failure_count() const { return failures_; }

private:
    enum class PassCode : std::uint8_t { Done, NoClient, Local, Api, Revoked };

    void prune_outbox_rows();
    void check_uploaded();
    void totals_step(bool pending_before);
    std::chrono::milliseconds choose_wait(PassCode code, const std::optional<ApiError>& error);

    EngineContext& engine_;
    api::AgentPort& port_;
    WakeSignal& wake_;
    Sleeper& sleeper_;
    std::uint32_t failures_ = 0;
    // Touched only by passes, which run one at a time.
    ScreenshotWaits screenshot_waits_;
    std::jthread thread_;
};

}  // namespace qv::sync
