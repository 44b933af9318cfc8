#pragma once
// One tick of the background loop: owner-window hints, activity retention, breaks that ran
// out, the running entry's heartbeat or automatic stop, the screenshot due check, then what
// the tick found, the preview lapse and "status-changed".
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/uuid.hpp"
#include "engine/context.hpp"
#include "engine/errors.hpp"
#include "idle/idle.hpp"

namespace qv {

// Sent to the owner window as "owner-lock" with the reason's text.
enum class OwnerLockReason : std::uint8_t { slept = 0, idle = 1, closed = 2 };
std::string_view display(OwnerLockReason r);

// What the loop needs from the shell beyond the engine's port.
struct LoopPort {
    virtual ~LoopPort() = default;
    // "owner-lock" to the window labelled "owner" with the reason as a JSON string.
    virtual std::expected<void, std::string> lock_owner_window(OwnerLockReason reason) = 0;
    // One desktop notification; the error is the notification service's text.
    virtual std::expected<void, std::string> show_notification(std::string_view title, std::string_view body) = 0;
    // Closes the window labelled "preview" when it is open (a closed one is no failure).
    virtual std::expected<void, std::string> close_preview_window() = 0;
};

// The screenshot step, run by the tick when a screenshot of the running entry fell due. It
// runs after the timekeeping and before the tick's closing steps, reports only through
// record_failure, and may wait (capture, preview window). Without one, due screenshots are
// passed over (the due time has already moved on).
struct ScreenshotStep {
    virtual ~ScreenshotStep() = default;
    virtual void run(const Uuid& entry_id) = 0;
};

struct TickOutcome {
    enum class Kind : std::uint8_t {
        IdleStopped = 0,
        SleepStopped = 1,
        CaptureDue = 2,
        BreakResumed = 3,
        BreakAnnounced = 4
    };
    Kind kind = Kind::SleepStopped;
    std::uint32_t idle_minutes = 0;  // IdleStopped
    Uuid entry_id;                   // CaptureDue
    friend bool operator==(const TickOutcome&, const TickOutcome&) = default;
};

struct LoopServices {
    EngineContext& engine;
    LoopPort& port;
    IdleSource& idle;
    ScreenshotStep* screenshot = nullptr;
};

// A gap of more than this since the previous tick, on the suspend-aware clock, means the
// computer slept with the timer running; the wall clock running ahead of that clock by more
// than this stops the entry the same way.
inline constexpr std::chrono::milliseconds kSleepGap{120'000};
// Wall time running ahead of monotonic time by more than this tells the owner window "slept".
inline constexpr std::chrono::milliseconds kSleptLockGap{30'000};
inline constexpr std::chrono::seconds kOwnerIdleLock{900};

// Keeps the readings of the previous tick. Made when the loop starts; the readings taken
// then stand in for a previous tick in the first clock-jump comparison.
class Ticker {
public:
    explicit Ticker(LoopServices services);

    // One whole tick; failures go to record_failure or the event log, never to the caller.
    void tick();

private:
    // What the rest of the tick acts on: breaks, the running entry's stop or heartbeat, a due
    // screenshot.
    std::expected<std::optional<TickOutcome>, EngineError> timekeeping();
    void owner_window_hints();
    void delete_old_activity();
    void act_on(const TickOutcome& outcome);
    void mark_tick_end();
    // False when the engine-state lock is poisoned: the preview window is then left alone.
    bool preview_lapse();
    void close_idle_preview_window();

    LoopServices s_;
    Millis previous_wall_;
    std::chrono::milliseconds previous_monotonic_;
    // The suspend-aware reading that goes with `last_tick_at`; none before the first tick.
    std::optional<std::chrono::milliseconds> last_tick_elapsed_;
    // The last heartbeat: which entry it extended, to when, at which suspend-aware reading.
    struct Heartbeat {
        Uuid entry_id;
        Millis ended_at = 0;
        std::chrono::milliseconds elapsed{0};
    };
    std::optional<Heartbeat> last_heartbeat_;
};

}  // namespace qv
