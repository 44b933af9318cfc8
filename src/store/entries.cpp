#include "store/entries.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "store/instant.hpp"

namespace qv {

namespace {

std::expected<TimeEntryRow, StoreError> time_entry_from_row(const Statement& st) {
    TimeEntryRow row;
    auto id = uuid_column(st, 0);
    if (!id) return std::unexpected(id.error());
    row.entry.id = *id;
    auto started = instant_column(st, 1);
    if (!started) return std::unexpected(started.error());
    row.entry.started_at = *started;
    auto ended = instant_column(st, 2);
    if (!ended) return std::unexpected(ended.error());
    row.entry.ended_at = *ended;
    auto running = st.int64(3);
    if (!running) return std::unexpected(StoreError(running.error()));
    row.entry.is_running = *running != 0;
    auto note = st.opt_text(4);
    if (!note) return std::unexpected(StoreError(note.error()));
    row.entry.note = std::move(*note);
    auto revision = st.int64(5);
    if (!revision) return std::unexpected(StoreError(revision.error()));
    row.entry.revision = *revision;
    auto reason = st.opt_text(6);
    if (!reason) return std::unexpected(StoreError(reason.error()));
    row.rejected_reason = std::move(*reason);
    auto usage = st.opt_blob(7);
    if (!usage) return std::unexpected(StoreError(usage.error()));
    row.entry.app_usage = std::move(*usage);
    return row;
}

}  // namespace

std::string_view display(RejectionReason r) { return name_of(kRejectionReasonNames, r); }

RejectionReason rejection_code(std::string_view code) {
    return value_named(kRejectionServerCodes, code).value_or(RejectionReason::other);
}

std::expected<void, StoreError> insert_started_entry(Database& db, const Uuid& id, Millis started_at,
                                                     const std::optional<std::string>& note) {
    auto r =
        execute(db, "INSERT INTO time_entries (id, started_at, ended_at, is_running, note) VALUES (?1, ?2, ?2, 1, ?3)",
                id.to_string(), started_at, note);
    if (!r) return std::unexpected(StoreError(r.error()));
    return {};
}

std::expected<std::vector<TimeEntryRow>, StoreError> select_time_entries(Database& db, std::string_view where) {
    std::string sql = fmt::format(
        "SELECT id, started_at, ended_at, is_running, note, revision, rejected_reason, app_usage FROM time_entries "
        "WHERE {}",
        where);
    auto st = db.prepare(sql);
    if (!st) return std::unexpected(StoreError(st.error()));
    std::vector<TimeEntryRow> rows;
    for (;;) {
        auto has = st->step();
        if (!has) return std::unexpected(StoreError(has.error()));
        if (!*has) break;
        auto row = time_entry_from_row(*st);
        if (!row) return std::unexpected(row.error());
        rows.push_back(std::move(*row));
    }
    return rows;
}

std::expected<void, StoreError> check_time_entries(Database& db) {
    auto st = db.prepare(
        "SELECT id, started_at, ended_at, is_running, note, revision, rejected_reason, app_usage FROM time_entries "
        "WHERE TRUE");
    if (!st) return std::unexpected(StoreError(st.error()));
    for (;;) {
        auto has = st->step();
        if (!has) return std::unexpected(StoreError(has.error()));
        if (!*has) return {};
        if (auto row = time_entry_from_row(*st); !row) return std::unexpected(row.error());
    }
}

std::expected<std::vector<TimeEntry>, StoreError> time_entries_where(Database& db, std::string_view where) {
    auto rows = select_time_entries(db, where);
    if (!rows) return std::unexpected(rows.error());
    std::vector<TimeEntry> out;
    out.reserve(rows->size());
    for (auto& r : *rows) out.push_back(std::move(r.entry));
    return out;
}

std::expected<std::optional<TimeEntry>, StoreError> running_time_entry(Database& db) {
    auto rows = time_entries_where(db, "is_running = 1 LIMIT 1");
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) return std::optional<TimeEntry>{};
    return std::optional<TimeEntry>(std::move(rows->front()));
}

std::expected<std::vector<TimeEntry>, StoreError> unrejected_time_entries(Database& db, Millis since) {
    auto rows = time_entries_where(db, "rejected_reason IS NULL ORDER BY started_at");
    if (!rows) return std::unexpected(rows.error());
    std::vector<TimeEntry> out;
    for (auto& e : *rows)
        if (e.ended_at > since) out.push_back(std::move(e));
    return out;
}

std::expected<std::vector<RejectedTimeEntry>, StoreError> rejected_entries_where(Database& db, std::string_view where) {
    auto rows = select_time_entries(db, where);
    if (!rows) return std::unexpected(rows.error());
    std::vector<RejectedTimeEntry> out;
    out.reserve(rows->size());
    for (auto& r : *rows) {
        if (!r.rejected_reason) return std::unexpected(StoreError::invalid_row());
        out.push_back({std::move(r.entry), rejection_code(*r.rejected_reason)});
    }
    return out;
}

std::expected<std::vector<RejectedTimeEntry>, StoreError> rejected_entries_since(Database& db, Millis since) {
    // The bound is a number this program computed, not outside text.
    return rejected_entries_where(
        db, fmt::format("rejected_reason IS NOT NULL AND ended_at >= {} ORDER BY started_at", since));
}

std::expected<PendingCounts, StoreError> count_pending_uploads(Database& db) {
    std::string sql = fmt::format(
        "SELECT (SELECT COUNT(*) FROM time_entries WHERE revision > synced_revision AND rejected_reason IS NULL), "
        "(SELECT COUNT(*) FROM screenshot_outbox WHERE rejected_reason IS NULL AND NOT EXISTS ({}))",
        NEVER_SYNCED_REJECTED_ENTRY);
    auto st = db.prepare(sql);
    if (!st) return std::unexpected(StoreError(st.error()));
    auto has = st->step();
    if (!has) return std::unexpected(StoreError(has.error()));
    if (!*has) return std::unexpected(StoreError(DatabaseError::access(DatabaseError::Kind::NoRow)));
    auto entries = st->integer<std::uint32_t>(0);
    if (!entries) return std::unexpected(StoreError(entries.error()));
    auto shots = st->integer<std::uint32_t>(1);
    if (!shots) return std::unexpected(StoreError(shots.error()));
    return PendingCounts{*entries, *shots};
}

std::expected<std::vector<EntryRevision>, StoreError> unsent_entry_revisions(Database& db) {
    auto st = db.prepare(
        "SELECT id, revision FROM time_entries WHERE revision > synced_revision AND rejected_reason IS NULL ORDER BY "
        "id");
    if (!st) return std::unexpected(StoreError(st.error()));
    std::vector<EntryRevision> out;
    for (;;) {
        auto has = st->step();
        if (!has) return std::unexpected(StoreError(has.error()));
        if (!*has) break;
        auto id = uuid_column(*st, 0);
        if (!id) return std::unexpected(id.error());
        auto revision = st->int64(1);
        if (!revision) return std::unexpected(StoreError(revision.error()));
        out.push_back(EntryRevision{*id, *revision});
    }
    return out;
}

std::expected<PendingCounts, StoreError> count_pending_uploads_except(Database& db,
                                                                      std::span<const EntryRevision> own) {
    auto counts = count_pending_uploads(db);
    if (!counts || own.empty()) return counts;
    auto unsent = unsent_entry_revisions(db);
    if (!unsent) return std::unexpected(unsent.error());
    std::uint32_t others = 0;
    for (const EntryRevision& e : *unsent)
        if (std::find(own.begin(), own.end(), e) == own.end()) ++others;
    counts->entries = others;
    return counts;
}

std::expected<void, StoreError> stop_running_entry_row(Database& db, const Uuid& id, Millis at) {
    auto r = execute(db,
                     "UPDATE time_entries SET ended_at = MAX(started_at, ?2), is_running = 0, revision = revision + 1 "
                     "WHERE id = ?1 AND is_running = 1",
                     id.to_string(), at);
    if (!r) return std::unexpected(StoreError(r.error()));
    return {};
}

std::expected<void, StoreError> extend_running_entry_row(Database& db, const Uuid& id, Millis at) {
    auto r = execute(db,
                     "UPDATE time_entries SET ended_at = ?2, revision = revision + 1 WHERE id = ?1 AND is_running = 1 "
                     "AND ended_at < ?2",
                     id.to_string(), at);
    if (!r) return std::unexpected(StoreError(r.error()));
    return {};
}

std::expected<void, StoreError> clear_all_app_usage(Database& db) {
    auto r = execute(db, "UPDATE time_entries SET app_usage = NULL");
    if (!r) return std::unexpected(StoreError(r.error()));
    return {};
}

std::expected<bool, StoreError> release_outbox_screenshot(Database& db, const Uuid& id) {
    auto r = execute(db, "UPDATE screenshot_outbox SET send_after = 0 WHERE id = ?1", id.to_string());
    if (!r) return std::unexpected(StoreError(r.error()));
    return db.changes() > 0;
}

std::expected<std::int64_t, StoreError> local_seconds_after(Database& db, Millis from) {
    auto st = db.prepare(
        "SELECT COALESCE(SUM(MAX(0, (ended_at - MAX(started_at, ?1)) / 1000)), 0) FROM time_entries "
        "WHERE rejected_reason IS NULL AND ended_at > ?1");
    if (!st) return std::unexpected(StoreError(st.error()));
    if (auto b = st->bind_all(from); !b) return std::unexpected(StoreError(b.error()));
    auto row = st->step();
    if (!row) return std::unexpected(StoreError(row.error()));
    if (!*row) return 0;
    auto v = st->int64(0);
    if (!v) return std::unexpected(StoreError(v.error()));
    return *v;
}

std::expected<bool, StoreError> running_entry_edited(Database& db) {
    auto st = db.prepare(
        "SELECT EXISTS (SELECT 1 FROM time_entries WHERE is_running = 1 AND synced_revision > 0 AND revision > "
        "synced_revision AND rejected_reason IS NULL)");
    if (!st) return std::unexpected(StoreError(st.error()));
    auto has = st->step();
    if (!has) return std::unexpected(StoreError(has.error()));
    if (!*has) return std::unexpected(StoreError(DatabaseError::access(DatabaseError::Kind::NoRow)));
    auto v = st->int64(0);
    if (!v) return std::unexpected(StoreError(v.error()));
    return *v != 0;
}

std::expected<void, StoreError> store_app_usage(Database& db, const Uuid& entry_id,
                                                std::span<const std::uint8_t> sealed) {
    auto r = execute(db,
                     "UPDATE time_entries SET app_usage = ?2 WHERE id = ?1 AND rejected_reason IS NULL AND EXISTS "
                     "(SELECT 1 FROM enrollment WHERE track_app_usage = 1)",
                     entry_id.to_string(), sealed);
    if (!r) return std::unexpected(StoreError(r.error()));
    return {};
}

std::expected<void, StoreError> queue_screenshot(Database& db, const Uuid& time_entry_id, const QueuedScreenshot& shot,
                                                 Millis send_after) {
    auto r = execute(db,
                     "INSERT OR IGNORE INTO screenshot_outbox (id, time_entry_id, captured_at, screen_count, image, "
                     "thumbnail, send_after) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                     shot.id.to_string(), time_entry_id.to_string(), shot.captured_at, shot.screen_count, shot.image,
                     shot.thumbnail, send_after);
    if (!r) return std::unexpected(StoreError(r.error()));
    return {};
}

std::expected<std::optional<OutboxItem>, StoreError> read_outbox_row(Statement& query) {
    auto has = query.step();
    if (!has) return std::unexpected(StoreError(has.error()));
    if (!*has) return std::optional<OutboxItem>{};
    OutboxItem item;
    auto id = uuid_column(query, 0);
    if (!id) return std::unexpected(id.error());
    item.id = *id;
    auto entry = uuid_column(query, 1);
    if (!entry) return std::unexpected(entry.error());
    item.time_entry_id = *entry;
    auto at = instant_column(query, 2);
    if (!at) return std::unexpected(at.error());
    item.captured_at = *at;
    auto count = query.integer<std::uint32_t>(3);
    if (!count) return std::unexpected(StoreError(count.error()));
    item.screen_count = *count;
    auto image = query.blob(4);
    if (!image) return std::unexpected(StoreError(image.error()));
    item.image = std::move(*image);
    auto thumb = query.blob(5);
    if (!thumb) return std::unexpected(StoreError(thumb.error()));
    item.thumbnail = std::move(*thumb);
    return std::optional<OutboxItem>(std::move(item));
}

std::string group_hex_by_four(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        if (i) out += ' ';
        out += text.substr(i, 4);
    }
    return out;
}

}  // namespace qv
