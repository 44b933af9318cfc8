#pragma once
// The local activity log of the day view and the last automatic stop of the timer.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "base/time.hpp"
#include "store/enrollment.hpp"
#include "store/errors.hpp"
#include "store/sqlite.hpp"

namespace qv {

enum class ActivityCode : std::uint8_t {
    timer_started = 0,
    timer_paused = 1,
    idle_paused = 2,
    sleep_paused = 3,
    app_opened = 4,
    app_quit = 5,
    app_closed_running = 6,
    meal_break_started = 7,
    personal_break_started = 8,
    pomodoro_break_started = 9,
    back_to_work = 10,
    break_over_resumed = 11,
    offline = 12,
    server_unavailable = 13,
    online = 14,
    uploaded = 15,
};
std::string_view display(ActivityCode c);

enum class AutoStopReason : std::uint8_t { idle = 0, sleep = 1, closed = 2 };
std::string_view display(AutoStopReason r);
ActivityCode activity_code_for(AutoStopReason r);

struct ActivityEvent {
    Millis at = 0;
    ActivityCode code = ActivityCode::timer_started;
    std::optional<std::uint32_t> idle_minutes;
    friend bool operator==(const ActivityEvent&, const ActivityEvent&) = default;
};

struct AutoStop {
    AutoStopReason reason = AutoStopReason::idle;
    Millis at = 0;
    std::optional<std::uint32_t> idle_minutes;
    friend bool operator==(const AutoStop&, const AutoStop&) = default;
};

std::expected<void, StoreError> insert_activity_event(Database& db, const ActivityEvent& event);
std::expected<void, StoreError> upsert_auto_stop(Database& db, const AutoStop& stop);
std::expected<void, StoreError> clear_auto_stop(Database& db);
// Both rows in one transaction: the matching event and the auto-stop row, or neither.
std::expected<void, StoreError> record_auto_stop(Database& db, const AutoStop& stop);
std::expected<std::optional<AutoStop>, StoreError> read_auto_stop(Database& db);
std::expected<std::optional<ActivityCode>, StoreError> latest_activity_code(Database& db,
                                                                            const std::array<ActivityCode, 3>& codes);
// Events with from <= at < to, newest first (ties: the later insert first).
std::expected<std::vector<ActivityEvent>, StoreError> activity_events_in(Database& db, Millis from, Millis to);
// Deletes events older than `before`.
std::expected<void, StoreError> delete_activity_before(Database& db, Millis before);

}  // namespace qv
