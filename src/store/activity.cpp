#include "store/activity.hpp"

#include "store/instant.hpp"

namespace qv {

namespace {

constexpr std::array<std::string_view, 16> kCodes = {
    "timer_started",
    "timer_paused",
    "idle_paused",
    "sleep_paused",
    "app_opened",
    "app_quit",
    "app_closed_running",
    "meal_break_started",
    "personal_break_started",
    "pomodoro_break_started",
    "back_to_work",
    "break_over_resumed",
    "offline",
    "server_unavailable",
    "online",
    "uploaded",
};
constexpr std::array<std::string_view, 3> kReasons = {"idle", "sleep", "closed"};

std::expected<ActivityEvent, StoreError> activity_event_from_row(const Statement& st) {
    auto at = st.int64(0);
    if (!at) return std::unexpected(StoreError(at.error()));
    auto code = st.text(1);
    if (!code) return std::unexpected(StoreError(code.error()));
    auto idle = st.opt_integer<std::uint32_t>(2);
    if (!idle) return std::unexpected(StoreError(idle.error()));
    auto when = millis_to_datetime(*at);
    if (!when) return std::unexpected(when.error());
    auto c = activity_code_from_text(*code);
    if (!c) return std::unexpected(StoreError::invalid_row());
    return ActivityEvent{*when, *c, *idle};
}

}  // namespace

std::string_view display(ActivityCode c) { return kCodes[static_cast<std::size_t>(c)]; }

std::optional<ActivityCode> activity_code_from_text(std::string_view text) {
    for (std::size_t i = 0; i < kCodes.size(); ++i)
        if (kCodes[i] == text) return static_cast<ActivityCode>(i);
    return std::nullopt;
}

std::string_view display(AutoStopReason r) { return kReasons[static_cast<std::size_t>(r)]; }

std::optional<AutoStopReason> auto_stop_reason_from_text(std::string_view text) {
    for (std::size_t i = 0; i < kReasons.size(); ++i)
        if (kReasons[i] == text) return static_cast<AutoStopReason>(i);
    return std::nullopt;
}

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
    auto r = auto_stop_reason_from_text(*reason);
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
    auto c = activity_code_from_text(*text);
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
