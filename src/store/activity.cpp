#include "store/activity.hpp"

#include <array>

#include "base/enum_table.hpp"
#include "store/instant.hpp"

namespace qv {

namespace {

// The stored code of each activity event.
constexpr auto kActivityCodeNames = std::to_array<EnumName<ActivityCode>>({
    {ActivityCode::timer_started, "timer_started"},
    {ActivityCode::timer_paused, "timer_paused"},
    {ActivityCode::idle_paused, "idle_paused"},
    {ActivityCode::sleep_paused, "sleep_paused"},
    {ActivityCode::app_opened, "app_opened"},
    {ActivityCode::app_quit, "app_quit"},
    {ActivityCode::app_closed_running, "app_closed_running"},
    {ActivityCode::meal_break_started, "meal_break_started"},
    {ActivityCode::personal_break_started, "personal_break_started"},
    {ActivityCode::pomodoro_break_started, "pomodoro_break_started"},
    {ActivityCode::back_to_work, "back_to_work"},
    {ActivityCode::break_over_resumed, "break_over_resumed"},
    {ActivityCode::offline, "offline"},
    {ActivityCode::server_unavailable, "server_unavailable"},
    {ActivityCode::online, "online"},
    {ActivityCode::uploaded, "uploaded"},
});
static_assert(covers_in_order(kActivityCodeNames));

// The stored reason of an automatic stop, also its name to the UI.
constexpr auto kAutoStopReasonNames = std::to_array<EnumName<AutoStopReason>>({
    {AutoStopReason::idle, "idle"},
    {AutoStopReason::sleep, "sleep"},
    {AutoStopReason::closed, "closed"},
});
static_assert(covers_in_order(kAutoStopReasonNames));

std::expected<ActivityEvent, StoreError> activity_event_from_row(const Statement& st) {
    auto at = st.int64(0);
    if (!at) return std::unexpected(StoreError(at.error()));
    auto code = st.text(1);
    if (!code) return std::unexpected(StoreError(code.error()));
    auto idle = st.opt_integer<std::uint32_t>(2);
    if (!idle) return std::unexpected(StoreError(idle.error()));
    auto when = millis_to_datetime(*at);
    if (!when) return std::unexpected(when.error());
    auto c = value_named(kActivityCodeNames, *code);
    if (!c) return std::unexpected(StoreError::invalid_row());
    return ActivityEvent{*when, *c, *idle};
}

}  // namespace

std::string_view display(ActivityCode c) { return name_of(kActivityCodeNames, c); }

std::string_view display(AutoStopReason r) { return name_of(kAutoStopReasonNames, r); }

ActivityCode activity_code_for(AutoStopReason r) {
    switch (r) {
    case AutoStopReason::idle: return ActivityCode::idle_paused;
    case AutoStopReason::sleep: return ActivityCode::sleep_paused;
    case AutoStopReason::closed: return ActivityCode::app_closed_running;
    }
    return ActivityCode::app_closed_running;
}

std::expected<void, StoreError> insert_activity_event(Database& db, const ActivityEvent& event) {
    auto r = execute(db, "INSERT INTO activity_events (at, code, idle_minutes) VALUES (?1, ?2, ?3)", event.at,
                     display(event.code), event.idle_minutes);
    if (!r) return std::unexpected(StoreError(r.error()));
    return {};
}

std::expected<void, StoreError> upsert_auto_stop(Database& db, const AutoStop& stop) {
    auto r = execute(db,
                     "INSERT INTO auto_stop (id, reason, at, idle_minutes) VALUES (1, ?1, ?2, ?3) ON CONFLICT (id) DO "
                     "UPDATE SET reason = excluded.reason, at = excluded.at, idle_minutes = excluded.idle_minutes",
                     display(stop.reason), stop.at, stop.idle_minutes);
    if (!r) return std::unexpected(StoreError(r.error()));
    return {};
}

std::expected<void, StoreError> clear_auto_stop(Database& db) {
    auto r = execute(db, "DELETE FROM auto_stop");
    if (!r) return std::unexpected(StoreError(r.error()));
    return {};
}

std::expected<void, StoreError> record_auto_stop(Database& db, const AutoStop& stop) {
    auto tx = Transaction::begin(db);
    if (!tx) return std::unexpected(StoreError(tx.error()));
    if (auto r = insert_activity_event(db, {stop.at, activity_code_for(stop.reason), stop.idle_minutes}); !r) return r;
    if (auto r = upsert_auto_stop(db, stop); !r) return r;
    if (auto c = tx->commit(); !c) return std::unexpected(StoreError(c.error()));
    return {};
}

std::expected<std::optional<AutoStop>, StoreError> read_auto_stop(Database& db) {
    auto st = db.prepare("SELECT reason, at, idle_minutes FROM auto_stop WHERE id = 1");
    if (!st) return std::unexpected(StoreError(st.error()));
    auto has = st->step();
    if (!has) return std::unexpected(StoreError(has.error()));
    if (!*has) return std::optional<AutoStop>{};
    auto reason = st->text(0);
    if (!reason) return std::unexpected(StoreError(reason.error()));
    auto at = st->int64(1);
    if (!at) return std::unexpected(StoreError(at.error()));
    auto idle = st->opt_integer<std::uint32_t>(2);
    if (!idle) return std::unexpected(StoreError(idle.error()));
    auto r = value_named(kAutoStopReasonNames, *reason);
    if (!r) return std::unexpected(StoreError::invalid_row());
    auto when = millis_to_datetime(*at);
    if (!when) return std::unexpected(when.error());
    return std::optional<AutoStop>(AutoStop{*r, *when, *idle});
}

std::expected<std::optional<ActivityCode>, StoreError> latest_activity_code(Database& db,
                                                                            const std::array<ActivityCode, 3>& codes) {
    auto st = db.prepare("SELECT code FROM activity_events WHERE code IN (?, ?, ?) ORDER BY at DESC, id DESC LIMIT 1");
    if (!st) return std::unexpected(StoreError(st.error()));
    if (auto b = st->bind_all(display(codes[0]), display(codes[1]), display(codes[2])); !b)
        return std::unexpected(StoreError(b.error()));
    auto has = st->step();
    if (!has) return std::unexpected(StoreError(has.error()));
    if (!*has) return std::optional<ActivityCode>{};
    auto text = st->text(0);
    if (!text) return std::unexpected(StoreError(text.error()));
    auto c = value_named(kActivityCodeNames, *text);
    if (!c) return std::unexpected(StoreError::invalid_row());
    return std::optional<ActivityCode>(*c);
}

std::expected<std::vector<ActivityEvent>, StoreError> activity_events_in(Database& db, Millis from, Millis to) {
    auto st = db.prepare(
        "SELECT at, code, idle_minutes FROM activity_events WHERE at >= ?1 AND at < ?2 ORDER BY at DESC, id DESC");
    if (!st) return std::unexpected(StoreError(st.error()));
    if (auto b = st->bind_all(from, to); !b) return std::unexpected(StoreError(b.error()));
    std::vector<ActivityEvent> events;
    for (;;) {
        auto has = st->step();
        if (!has) return std::unexpected(StoreError(has.error()));
        if (!*has) break;
        auto e = activity_event_from_row(*st);
        if (!e) return std::unexpected(e.error());
        events.push_back(*e);
    }
    return events;
}

std::expected<void, StoreError> delete_activity_before(Database& db, Millis before) {
    auto r = execute(db, "DELETE FROM activity_events WHERE at < ?1", before);
    if (!r) return std::unexpected(StoreError(r.error()));
    return {};
}

}  // namespace qv
