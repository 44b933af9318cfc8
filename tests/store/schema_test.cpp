#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "store/schema.hpp"

namespace qv {
namespace {

using test::exec_ok;
using test::scalar;

// The columns of each table at version 12, in table order.
const std::map<std::string, std::vector<std::string>> kFinalColumns = {
    {"enrollment",
     {"id", "server_url", "device_id", "organization_name", "member_name", "public_key", "capture_template",
      "idle_minutes", "track_app_usage"}},
    {"time_entries",
     {"id", "started_at", "ended_at", "is_running", "note", "revision", "synced_revision", "rejected_reason",
      "rejection_reported", "app_usage"}},
    {"screenshot_outbox",
     {"id", "time_entry_id", "captured_at", "screen_count", "image", "thumbnail", "rejected_reason", "send_after"}},
    {"server_totals", {"id", "week_start", "month_start", "week_seconds", "month_seconds", "as_of", "day_seconds"}},
    {"preferences", {"id", "totals_period"}},
    {"notices", {"name", "state"}},
    {"day_plans", {"day", "offset_minutes", "blocks", "revision", "synced_revision", "routine_id", "edited"}},
    {"breaks", {"id", "kind", "started_at", "ends_at", "ended_at", "revision", "synced_revision", "announced"}},
    {"routines", {"id", "name", "days", "blocks", "exchange"}},
    {"sent_screenshots",
     {"id", "time_entry_id", "captured_at", "interval_start", "removal", "seconds_removed", "removed_at"}},
    {"pending_discards", {"id", "screenshot_id", "entry_id", "continuation_id", "original", "body"}},
    {"activity_events", {"id", "at", "code", "idle_minutes"}},
    {"auto_stop", {"id", "reason", "at", "idle_minutes"}},
};

// Older files as earlier builds left them, written independently of the migration code:
// kHistory[v] is what version v added on top of version v - 1 (index 0: the first tables).
const std::vector<std::string> kHistory = {
    "CREATE TABLE enrollment (id INTEGER PRIMARY KEY CHECK (id = 1), server_url TEXT NOT NULL, device_id TEXT NOT "
    "NULL, organization_name TEXT NOT NULL, member_name TEXT NOT NULL, public_key BLOB NOT NULL, capture_template "
    "TEXT NOT NULL, idle_minutes INTEGER NOT NULL);"
    "CREATE TABLE time_entries (id TEXT PRIMARY KEY, started_at INTEGER NOT NULL, ended_at INTEGER NOT NULL, "
    "is_running INTEGER NOT NULL, note TEXT, revision INTEGER NOT NULL DEFAULT 1, synced_revision INTEGER NOT NULL "
    "DEFAULT 0, rejected_reason TEXT);"
    "CREATE TABLE screenshot_outbox (id TEXT PRIMARY KEY, time_entry_id TEXT NOT NULL REFERENCES time_entries(id), "
    "captured_at INTEGER NOT NULL, screen_count INTEGER NOT NULL, image BLOB NOT NULL, thumbnail BLOB NOT NULL, "
    "rejected_reason TEXT);"
    "INSERT INTO time_entries (id, started_at, ended_at, is_running) VALUES "
    "('0b7e9a57-1f55-4d7c-9a3e-6f2f3c1d2e01', 1000, 2000, 0);"
    "INSERT INTO screenshot_outbox VALUES ('0b7e9a57-1f55-4d7c-9a3e-6f2f3c1d2e02', "
    "'0b7e9a57-1f55-4d7c-9a3e-6f2f3c1d2e01', 1500, 1, x'01', x'02', NULL);",
    "ALTER TABLE time_entries ADD COLUMN rejection_reported INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE enrollment ADD COLUMN track_app_usage INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE time_entries ADD COLUMN app_usage BLOB;",
    "CREATE TABLE server_totals (id INTEGER PRIMARY KEY CHECK (id = 1), week_start INTEGER NOT NULL, month_start "
    "INTEGER NOT NULL, week_seconds INTEGER NOT NULL, month_seconds INTEGER NOT NULL, as_of INTEGER NOT NULL);"
    "CREATE TABLE preferences (id INTEGER PRIMARY KEY CHECK (id = 1), totals_period TEXT NOT NULL);",
    "CREATE TABLE notices (name TEXT PRIMARY KEY, state TEXT NOT NULL);",
    "CREATE TABLE day_plans (day TEXT PRIMARY KEY, offset_minutes INTEGER NOT NULL, blocks TEXT NOT NULL, revision "
    "INTEGER NOT NULL, synced_revision INTEGER NOT NULL);"
    "CREATE TABLE breaks (id TEXT PRIMARY KEY, kind TEXT NOT NULL, started_at INTEGER NOT NULL, ends_at INTEGER NOT "
    "NULL, ended_at INTEGER, revision INTEGER NOT NULL, synced_revision INTEGER NOT NULL);"
    "CREATE TABLE routines (id TEXT PRIMARY KEY, name TEXT NOT NULL, days INTEGER NOT NULL, blocks TEXT NOT NULL);"
    "INSERT INTO day_plans VALUES ('2026-03-07', 60, '[]', 1, 0);"
    "INSERT INTO breaks VALUES ('0b7e9a57-1f55-4d7c-9a3e-6f2f3c1d2e03', 'meal', 1, 2, NULL, 1, 0);",
    "CREATE TABLE sent_screenshots (id TEXT PRIMARY KEY, time_entry_id TEXT NOT NULL, captured_at INTEGER NOT NULL, "
    "interval_start INTEGER NOT NULL, removal TEXT, seconds_removed INTEGER, removed_at INTEGER);",
    "ALTER TABLE screenshot_outbox ADD COLUMN send_after INTEGER NOT NULL DEFAULT 0;"
    "CREATE TABLE pending_discards (id TEXT PRIMARY KEY, screenshot_id TEXT NOT NULL, entry_id TEXT NOT NULL, "
    "continuation_id TEXT, original TEXT NOT NULL, body TEXT NOT NULL);",
    "ALTER TABLE day_plans ADD COLUMN routine_id TEXT;"
    "ALTER TABLE day_plans ADD COLUMN edited INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE server_totals ADD COLUMN day_seconds INTEGER;",
    "ALTER TABLE breaks ADD COLUMN announced INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE routines ADD COLUMN exchange TEXT;",
};

Database raw_file(const std::filesystem::path& file) {
    auto db = Database::open(file.string());
    if (!db) throw std::runtime_error(db.error().diagnostic());
    return std::move(*db);
}

void make_version(Database& db, int version) {
    for (int v = 0; v <= version && v < static_cast<int>(kHistory.size()); ++v) exec_ok(db, kHistory[v]);
    exec_ok(db, "PRAGMA user_version = " + std::to_string(version));
}

std::vector<std::string> columns(Database& db, const std::string& table) {
    std::vector<std::string> out;
    auto st = db.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
    EXPECT_TRUE(st.has_value());
    EXPECT_TRUE(st->bind_all(table).has_value());
    while (*st->step()) out.push_back(*st->text(0));
    return out;
}

void expect_final_schema(Database& db) {
    EXPECT_EQ(scalar(db, "PRAGMA user_version"), 12);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 13);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'activity_events_at'"), 1);
    for (const auto& [table, cols] : kFinalColumns) EXPECT_EQ(columns(db, table), cols) << table;
}

TEST(Migration, NewFileGetsWholeSchema) {
    test::TempDir dir;
    auto db = migrate_database(raw_file(dir.path() / "new.sqlite3"));
    ASSERT_TRUE(db.has_value()) << db.error().diagnostic();
    expect_final_schema(*db);
    auto mode = db->prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode && *mode->step());
    EXPECT_EQ(*mode->text(0), "wal");
    EXPECT_EQ(scalar(*db, "PRAGMA foreign_keys"), 1);
}

TEST(Migration, FromEveryOlderVersionKeepsRows) {
    for (int v = 0; v <= 12; ++v) {
        SCOPED_TRACE("from version " + std::to_string(v));
        test::TempDir dir;
        const auto file = dir.path() / "old.sqlite3";
        {
            auto db = raw_file(file);
            make_version(db, v);
            if (v == 12) {
                exec_ok(db,
                        "CREATE TABLE activity_events (id INTEGER PRIMARY KEY, at INTEGER NOT NULL, code TEXT NOT "
                        "NULL, idle_minutes INTEGER); CREATE INDEX activity_events_at ON activity_events (at); "
                        "CREATE TABLE auto_stop (id INTEGER PRIMARY KEY CHECK (id = 1), reason TEXT NOT NULL, at "
                        "INTEGER NOT NULL, idle_minutes INTEGER);");
            }
        }
        auto db = migrate_database(raw_file(file));
        ASSERT_TRUE(db.has_value()) << db.error().diagnostic();
        expect_final_schema(*db);
        EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM time_entries"), 1);
        EXPECT_EQ(scalar(*db, "SELECT send_after FROM screenshot_outbox"), 0);
        if (v >= 5) {
            EXPECT_EQ(scalar(*db, "SELECT edited FROM day_plans"), 0);
            EXPECT_EQ(scalar(*db, "SELECT announced FROM breaks"), 0);
        }
        // A second open changes nothing.
        auto again = migrate_database(std::move(*db));
        ASSERT_TRUE(again.has_value());
        expect_final_schema(*again);
    }
}

TEST(Migration, LaterVersionIsUsedUnchanged) {
    test::TempDir dir;
    const auto file = dir.path() / "later.sqlite3";
    {
        auto db = raw_file(file);
        make_version(db, 11);
        exec_ok(db, "PRAGMA user_version = 13");
    }
    auto db = migrate_database(raw_file(file));
    ASSERT_TRUE(db.has_value());
    EXPECT_EQ(scalar(*db, "PRAGMA user_version"), 13);
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'activity_events'"), 0);
}

TEST(Migration, NegativeVersionFails) {
    test::TempDir dir;
    const auto file = dir.path() / "neg.sqlite3";
    {
        auto db = raw_file(file);
        exec_ok(db, "PRAGMA user_version = -1");
    }
    auto db = migrate_database(raw_file(file));
    ASSERT_FALSE(db.has_value());
    EXPECT_EQ(db.error().kind, DatabaseError::Kind::OutOfRange);
}

TEST(Migration, FailedStepLeavesLastCompletedVersion) {
    test::TempDir dir;
    const auto file = dir.path() / "half.sqlite3";
    {
        auto db = raw_file(file);
        make_version(db, 6);
        exec_ok(db, "CREATE TABLE pending_discards (x INTEGER)");
    }
    auto failed = migrate_database(raw_file(file));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, DatabaseError::Kind::Sqlite);
    auto db = raw_file(file);
    EXPECT_EQ(scalar(db, "PRAGMA user_version"), 6);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM pragma_table_info('screenshot_outbox') WHERE name = 'send_after'"), 0);
}

TEST(Migration, MemoryDatabaseAndForeignKeys) {
    auto db = test::memory_db();
    expect_final_schema(db);
    auto mode = db.prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode && *mode->step());
    EXPECT_EQ(*mode->text(0), "memory");
    auto r = db.exec(
        "INSERT INTO screenshot_outbox (id, time_entry_id, captured_at, screen_count, image, thumbnail) VALUES "
        "('a', 'missing', 1, 1, x'00', x'00')");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().primary_code(), 19);  // SQLITE_CONSTRAINT
    EXPECT_EQ(r.error().code, 787);           // SQLITE_CONSTRAINT_FOREIGNKEY: extended codes are on
}

}  // namespace
}  // namespace qv
