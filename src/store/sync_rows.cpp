#include "store/sync_rows.hpp"

#include <fmt/format.h>

#include "base/json.hpp"

namespace qv {

namespace {

std::expected<void, StoreError> run(Database& db, std::string_view sql, const auto&... args) {
    if (auto r = execute(db, sql, args...); !r) return std::unexpected(StoreError(r.error()));
    return {};
}

}  // namespace

std::expected<void, StoreError> prune_outbox(Database& db, Millis cutoff) {
    const std::string sql = fmt::format(
        "DELETE FROM screenshot_outbox WHERE (rejected_reason IS NOT NULL AND captured_at < ?1) OR EXISTS ({} AND "
        "rejected.ended_at < ?1)",
        NEVER_SYNCED_REJECTED_ENTRY);
    return run(db, sql, cutoff);
}

std::expected<std::vector<TimeEntry>, StoreError> entries_to_upload(Database& db) {
    const std::string where =
        fmt::format("revision > synced_revision AND rejected_reason IS NULL AND id NOT IN ({}) ORDER BY started_at",
                    PENDING_DISCARD_ENTRIES);
    return time_entries_where(db, where);
}

std::expected<void, StoreError> mark_entry_accepted(Database& db, const Uuid& id, std::int64_t revision) {
    return run(
        db,
        "UPDATE time_entries SET synced_revision = MAX(synced_revision, ?2), app_usage = CASE WHEN is_running = 0 "
        "AND revision <= ?2 THEN NULL ELSE app_usage END WHERE id = ?1",
        id.to_string(), revision);
}

std::expected<std::optional<std::int64_t>, StoreError> entry_synced_revision(Database& db, const Uuid& id) {
    auto st = db.prepare("SELECT synced_revision FROM time_entries WHERE id = ?1");
    if (!st) return std::unexpected(StoreError(st.error()));
    if (auto b = st->bind_all(id.to_string()); !b) return std::unexpected(StoreError(b.error()));
    auto has = st->step();
    if (!has) return std::unexpected(StoreError(has.error()));
    if (!*has) return std::nullopt;
    auto revision = st->int64(0);
    if (!revision) return std::unexpected(StoreError(revision.error()));
    return *revision;
}

std::expected<void, StoreError> mark_entry_refused(Database& db, const Uuid& id, std::string_view reason) {
    return run(db,
               "UPDATE time_entries SET rejected_reason = ?2, is_running = 0, rejection_reported = 0, app_usage = NULL "
               "WHERE id = ?1",
               id.to_string(), reason);
}

std::expected<std::vector<RejectedTimeEntry>, StoreError> unreported_rejections(Database& db) {
    return rejected_entries_where(db, "rejected_reason IS NOT NULL AND rejection_reported = 0 ORDER BY started_at");
}

std::expected<void, StoreError> mark_rejection_reported(Database& db, const Uuid& id) {
    return run(db, "UPDATE time_entries SET rejection_reported = 1 WHERE id = ?1", id.to_string());
}

std::expected<std::vector<OutboxItem>, StoreError> ready_screenshots(Database& db, Millis now, std::int64_t limit,
                                                                     const std::vector<Uuid>& skipped) {
    const std::string sql = fmt::format(
        "SELECT id, time_entry_id, captured_at, screen_count, image, thumbnail FROM screenshot_outbox WHERE "
        "rejected_reason IS NULL AND send_after <= ?2 AND NOT EXISTS ({}) AND time_entry_id NOT IN ({}) AND id NOT IN "
        "(SELECT value FROM json_each(?3)) ORDER BY captured_at LIMIT ?1",
        NEVER_SYNCED_REJECTED_ENTRY, PENDING_DISCARD_ENTRIES);
    json::Value ids = json::Value::array();
    for (const auto& id : skipped) ids.push_back(id.to_string());
    auto st = db.prepare(sql);
    if (!st) return std::unexpected(StoreError(st.error()));
    if (auto b = st->bind_all(limit, now, json::write(ids)); !b) return std::unexpected(StoreError(b.error()));
    std::vector<OutboxItem> out;
    for (;;) {
        auto row = read_outbox_row(*st);
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        out.push_back(std::move(**row));
    }
    return out;
}

std::expected<void, StoreError> mark_screenshot_refused(Database& db, const Uuid& id, std::string_view reason) {
    return run(db, "UPDATE screenshot_outbox SET rejected_reason = ?2 WHERE id = ?1", id.to_string(), reason);
}

std::expected<void, StoreError> record_sent_screenshot(Database& db, const OutboxItem& item, Millis interval_start) {
    const std::string id = item.id.to_string();
    if (auto r =
            run(db,
                "INSERT OR IGNORE INTO sent_screenshots (id, time_entry_id, captured_at, interval_start) VALUES (?1, "
                "?2, ?3, ?4)",
                id, item.time_entry_id.to_string(), item.captured_at, interval_start);
        !r)
        return r;
    return run(db, "DELETE FROM screenshot_outbox WHERE id = ?1", id);
}

std::expected<void, StoreError> write_server_totals(Database& db, const ServerTotals& t) {
    return run(db,
               "INSERT OR REPLACE INTO server_totals (id, week_start, month_start, week_seconds, month_seconds, as_of, "
               "day_seconds) VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6)",
               t.week_start, t.month_start, t.week_seconds, t.month_seconds, t.as_of, t.day_seconds);
}

}  // namespace qv
