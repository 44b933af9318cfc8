#include "store/schema.hpp"

#include <array>
#include <string>

#include <fmt/format.h>

namespace qv {

namespace {

constexpr const char* kBaseBatch =
    "CREATE TABLE IF NOT EXISTS enrollment (id INTEGER PRIMARY KEY CHECK (id = 1), server_url TEXT NOT NULL, "
    "device_id TEXT NOT NULL, organization_name TEXT NOT NULL, member_name TEXT NOT NULL, public_key BLOB NOT NULL, "
    "capture_template TEXT NOT NULL, idle_minutes INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS time_entries (id TEXT PRIMARY KEY, started_at INTEGER NOT NULL, "
    "ended_at INTEGER NOT NULL, is_running INTEGER NOT NULL, note TEXT, revision INTEGER NOT NULL DEFAULT 1, "
    "synced_revision INTEGER NOT NULL DEFAULT 0, rejected_reason TEXT);"
    "CREATE TABLE IF NOT EXISTS screenshot_outbox (id TEXT PRIMARY KEY, time_entry_id TEXT NOT NULL REFERENCES "
    "time_entries(id), captured_at INTEGER NOT NULL, screen_count INTEGER NOT NULL, image BLOB NOT NULL, "
    "thumbnail BLOB NOT NULL, rejected_reason TEXT);";

// Step N is entry N - 1.
constexpr std::array<const char*, kSchemaVersion> kSteps = {
    // 1
    "ALTER TABLE time_entries ADD COLUMN rejection_reported INTEGER NOT NULL DEFAULT 0;",
    // 2
    "ALTER TABLE enrollment ADD COLUMN track_app_usage INTEGER NOT NULL DEFAULT 0; "
    "ALTER TABLE time_entries ADD COLUMN app_usage BLOB;",
    // 3
    "CREATE TABLE server_totals (id INTEGER PRIMARY KEY CHECK (id = 1), week_start INTEGER NOT NULL, "
    "month_start INTEGER NOT NULL, week_seconds INTEGER NOT NULL, month_seconds INTEGER NOT NULL, "
    "as_of INTEGER NOT NULL); "
    "CREATE TABLE preferences (id INTEGER PRIMARY KEY CHECK (id = 1), totals_period TEXT NOT NULL);",
    // 4
    "CREATE TABLE notices (name TEXT PRIMARY KEY, state TEXT NOT NULL);",
    // 5
    "CREATE TABLE day_plans (day TEXT PRIMARY KEY, offset_minutes INTEGER NOT NULL, blocks TEXT NOT NULL, "
    "revision INTEGER NOT NULL, synced_revision INTEGER NOT NULL); "
    "CREATE TABLE breaks (id TEXT PRIMARY KEY, kind TEXT NOT NULL, started_at INTEGER NOT NULL, "
    "ends_at INTEGER NOT NULL, ended_at INTEGER, revision INTEGER NOT NULL, synced_revision INTEGER NOT NULL); "
    "CREATE TABLE routines (id TEXT PRIMARY KEY, name TEXT NOT NULL, days INTEGER NOT NULL, blocks TEXT NOT NULL);",
    // 6
    "CREATE TABLE sent_screenshots (id TEXT PRIMARY KEY, time_entry_id TEXT NOT NULL, captured_at INTEGER NOT NULL, "
    "interval_start INTEGER NOT NULL, removal TEXT, seconds_removed INTEGER, removed_at INTEGER);",
    // 7
    "ALTER TABLE screenshot_outbox ADD COLUMN send_after INTEGER NOT NULL DEFAULT 0; "
    "CREATE TABLE pending_discards (id TEXT PRIMARY KEY, screenshot_id TEXT NOT NULL, entry_id TEXT NOT NULL, "
    "continuation_id TEXT, original TEXT NOT NULL, body TEXT NOT NULL);",
    // 8
    "ALTER TABLE day_plans ADD COLUMN routine_id TEXT; "
    "ALTER TABLE day_plans ADD COLUMN edited INTEGER NOT NULL DEFAULT 0;",
    // 9
    "ALTER TABLE server_totals ADD COLUMN day_seconds INTEGER;",
    // 10
    "ALTER TABLE breaks ADD COLUMN announced INTEGER NOT NULL DEFAULT 0;",
    // 11
    "ALTER TABLE routines ADD COLUMN exchange TEXT;",
    // 12
    "CREATE TABLE activity_events (id INTEGER PRIMARY KEY, at INTEGER NOT NULL, code TEXT NOT NULL, "
    "idle_minutes INTEGER); "
    "CREATE INDEX activity_events_at ON activity_events (at); "
    "CREATE TABLE auto_stop (id INTEGER PRIMARY KEY CHECK (id = 1), reason TEXT NOT NULL, at INTEGER NOT NULL, "
    "idle_minutes INTEGER);",
};

constexpr const char* kLookupIndexes =
    "CREATE INDEX IF NOT EXISTS time_entries_ended_at ON time_entries (ended_at); "
    "CREATE INDEX IF NOT EXISTS time_entries_running ON time_entries (is_running) WHERE is_running = 1; "
    "CREATE INDEX IF NOT EXISTS time_entries_unsynced ON time_entries (is_running) "
    "WHERE revision > synced_revision AND rejected_reason IS NULL;";

}  // namespace

std::expected<Database, DatabaseError> migrate_database(Database db) {
    if (auto r = db.exec("PRAGMA journal_mode = WAL"); !r) return std::unexpected(r.error());
    if (auto r = db.exec("PRAGMA foreign_keys = ON"); !r) return std::unexpected(r.error());
    if (auto r = db.exec(kBaseBatch); !r) return std::unexpected(r.error());

    std::uint32_t version = 0;
    {
        auto st = db.prepare("PRAGMA user_version");
        if (!st) return std::unexpected(st.error());
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::unexpected(DatabaseError::access(DatabaseError::Kind::NoRow));
        auto v = st->integer<std::uint32_t>(0);
        if (!v) return std::unexpected(v.error());
        version = *v;
    }
    for (std::uint32_t n = version + 1; version < kSchemaVersion && n <= kSchemaVersion; ++n) {
        std::string batch = fmt::format("BEGIN; {} PRAGMA user_version = {}; COMMIT;", kSteps[n - 1], n);
        // On failure the connection is dropped with the step's transaction open: closing rolls it back.
        if (auto r = db.exec(batch.c_str()); !r) return std::unexpected(r.error());
    }
    // The status and totals read after every action look up running, unsent and recent
    // entries; without these every read scans a year of history. They change no stored
    // format (older versions ignore them), and a file they cannot be added to still opens.
    if (version <= kSchemaVersion) (void)db.exec(kLookupIndexes);
    return db;
}

std::expected<Database, DatabaseError> open_memory_database() {
    auto db = Database::open(":memory:");
    if (!db) return std::unexpected(db.error());
    return migrate_database(std::move(*db));
}

}  // namespace qv
