#pragma once
// The background loop against a real store, with clocks that move apart the way wall time,
// monotonic time and suspend-aware time do, an idle source the test sets, and a shell that
// records what it was asked.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/tick.hpp"
#include "engine/timer.hpp"
#include "fixture.hpp"

namespace qv::test {

class LoopClock final : public Clock {
public:
    Millis wall = 0;
    std::chrono::milliseconds mono{1'000'000};
    std::chrono::milliseconds boot{2'000'000};
    Millis now_ms() override { return wall; }
    std::chrono::milliseconds monotonic() override { return mono; }
    std::chrono::milliseconds elapsed_with_suspend() override { return boot; }
    // Time passing while the computer is awake.
    void pass(Millis ms) {
        wall += ms;
        mono += std::chrono::milliseconds(ms);
        boot += std::chrono::milliseconds(ms);
    }
};

class FakeIdle final : public IdleSource {
public:
    std::optional<std::chrono::milliseconds> value{0};
    std::optional<std::chrono::milliseconds> idle_time() override { return value; }
};

class RecordingShell final : public LoopPort {
public:
    std::vector<OwnerLockReason> locks;
    std::vector<std::pair<std::string, std::string>> notifications;
    int preview_closes = 0;
    std::optional<std::string> notification_error;
    std::function<void()> on_lock;  // what happens while the tick asks for the lock

    std::expected<void, std::string> lock_owner_window(OwnerLockReason reason) override {
        locks.push_back(reason);
        if (on_lock) on_lock();
        return {};
    }
    std::expected<void, std::string> show_notification(std::string_view title, std::string_view body) override {
        if (notification_error) return std::unexpected(*notification_error);
        notifications.emplace_back(title, body);
        return {};
    }
    std::expected<void, std::string> close_preview_window() override {
        ++preview_closes;
        return {};
    }
};

class RecordingStep final : public ScreenshotStep {
public:
    std::vector<Uuid> entries;
    std::function<void()> during;  // what happens while the step runs
    void run(const Uuid& entry_id) override {
        entries.push_back(entry_id);
        if (during) during();
    }
};

class LoopTest : public EngineTest {
protected:
    LoopTest() : loop_ctx{core, port, slots, loop_clock, dir() / "log"} {
        loop_clock.wall = at("2026-12-14T10:00:00Z");
    }

    // The loop starts now: its first readings are taken here.
    void start_loop() { ticker.emplace(LoopServices{loop_ctx, shell, idle, &step}); }
    void tick() { ticker->tick(); }

    void start_entry_at(Millis t) { ASSERT_TRUE(start_time_entry(*core, t, thread_capture_rng())); }
    std::optional<TimeEntry> running() {
        auto db = core->database.lock();
        auto r = running_time_entry(**db);
        if (!r) throw std::runtime_error("running entry unreadable");
        return *r;
    }
    std::int64_t ended_at() { return scalar("SELECT ended_at FROM time_entries ORDER BY started_at DESC LIMIT 1"); }
    std::optional<std::string> failure() {
        return read_state([](EngineState& s) { return s.last_failure; });
    }

    LoopClock loop_clock;
    EngineContext loop_ctx;
    FakeIdle idle;
    RecordingShell shell;
    RecordingStep step;
    std::optional<Ticker> ticker;
};

}  // namespace qv::test
