#include <gtest/gtest.h>

#include "fixture.hpp"
#include "store/activity.hpp"
#include "store/enrollment.hpp"
#include "store/entries.hpp"
#include "store/instant.hpp"

namespace qv {
namespace {

using test::exec_ok;
using test::scalar;

Uuid id_of(const char* text) { return *Uuid::parse(text); }
const Uuid kA = id_of("11111111-1111-4111-8111-111111111111");
const Uuid kB = id_of("22222222-2222-4222-8222-222222222222");

void insert_entry(Database& db, const std::string& values) {
    exec_ok(db,
            "INSERT INTO time_entries (id, started_at, ended_at, is_running, revision, synced_revision, "
            "rejected_reason) VALUES " +
                values);
}

std::string q(const Uuid& u) { return "'" + u.to_string() + "'"; }

TEST(Instants, StoredRangeAndEdges) {
    EXPECT_EQ(*millis_to_datetime(-1), -1);
    EXPECT_EQ(*millis_to_datetime(253402300799999), 253402300799999);
    EXPECT_EQ(*millis_to_datetime(-377705116800000), -377705116800000);
    EXPECT_EQ(millis_to_datetime(253402300800000).error().kind(), StoreError::Kind::InvalidRow);
    EXPECT_EQ(millis_to_datetime(-377705116800001).error().kind(), StoreError::Kind::InvalidRow);
}

TEST(TimeEntries, InsertAndReadBack) {
    auto db = test::memory_db();
    ASSERT_TRUE(insert_started_entry(db, kA, 1000, std::string("a \"note\"")).has_value());
    auto running = running_time_entry(db);
    ASSERT_TRUE(running && *running);
    EXPECT_EQ(**running, (TimeEntry{kA, 1000, 1000, true, std::string("a \"note\""), 1, std::nullopt}));
    EXPECT_EQ(scalar(db, "SELECT synced_revision FROM time_entries"), 0);
    // A second running row: the first found is returned, nothing fails.
    ASSERT_TRUE(insert_started_entry(db, kB, 2000, std::nullopt).has_value());
    EXPECT_TRUE(running_time_entry(db)->has_value());
}

TEST(TimeEntries, DamagedRowsFailTheWholeList) {
    struct Case {
        std::string values;
        StoreError::Kind kind;
    };
    const std::vector<Case> cases = {
        {"('not-a-uuid', 1, 2, 0, 1, 0, NULL)", StoreError::Kind::InvalidRow},
        {"(" + q(kB) + ", 253402300800000, 2, 0, 1, 0, NULL)", StoreError::Kind::InvalidRow},
        {"(" + q(kB) + ", 'text', 2, 0, 1, 0, NULL)", StoreError::Kind::Database},
        {"(" + q(kB) + ", 1, 2, 0, 1, 0, NULL); UPDATE time_entries SET app_usage = 'x' WHERE id = " + q(kB),
         StoreError::Kind::Database},
    };
    for (const auto& c : cases) {
        auto db = test::memory_db();
        insert_entry(db, "(" + q(kA) + ", 1, 2, 0, 1, 0, NULL)");
        insert_entry(db, c.values);
        auto rows = time_entries_where(db, "TRUE");
        ASSERT_FALSE(rows.has_value()) << c.values;
        EXPECT_EQ(rows.error().kind(), c.kind) << c.values;
    }
}

TEST(TimeEntries, SinceBoundsAndRejections) {
    auto db = test::memory_db();
    insert_entry(db, "(" + q(kA) + ", 100, 500, 0, 1, 0, NULL)");
    insert_entry(db, "(" + q(kB) + ", 50, 500, 0, 1, 0, 'time_entry_overlap')");
    EXPECT_TRUE(unrejected_time_entries(db, 500)->empty());
    EXPECT_EQ(unrejected_time_entries(db, 499)->size(), 1u);
    auto rejected = rejected_entries_since(db, 500);
    ASSERT_TRUE(rejected.has_value());
    ASSERT_EQ(rejected->size(), 1u);
    EXPECT_EQ((*rejected)[0].reason, RejectionReason::overlap);
    EXPECT_TRUE(rejected_entries_since(db, 501)->empty());
    // A fragment that lets an unrejected row through is a damaged read, not a crash.
    EXPECT_EQ(rejected_entries_where(db, "TRUE").error().kind(), StoreError::Kind::InvalidRow);
}

TEST(TimeEntries, RejectionCodes) {
    const std::vector<std::pair<std::string, RejectionReason>> cases = {
        {"time_entry_overlap", RejectionReason::overlap},
        {"time_entry_frozen", RejectionReason::closed_entry},
        {"time_entry_before_enrollment", RejectionReason::before_enrollment},
        {"time_entry_in_future", RejectionReason::in_future},
        {"time_entry_edited", RejectionReason::edited_in_panel},
        {"time_entry_deleted", RejectionReason::deleted_in_panel},
        {"time_entry_conflict", RejectionReason::other_device},
        {"invalid_interval", RejectionReason::invalid_times},
        {"time_entry_overlaps", RejectionReason::other},
        {"TIME_ENTRY_OVERLAP", RejectionReason::other},
        {"", RejectionReason::other},
    };
    for (const auto& [code, want] : cases) EXPECT_EQ(rejection_code(code), want) << code;
}

TEST(TimeEntries, PendingCounts) {
    auto db = test::memory_db();
    const Uuid c = id_of("33333333-3333-4333-8333-333333333333");
    const Uuid d = id_of("44444444-4444-4444-8444-444444444444");
    insert_entry(db, "(" + q(kA) + ", 1, 2, 0, 3, 3, NULL)");                 // synced
    insert_entry(db, "(" + q(kB) + ", 1, 2, 0, 2, 1, 'time_entry_frozen')");  // rejected after a sync
    insert_entry(db, "(" + q(c) + ", 1, 2, 0, 1, 0, 'time_entry_overlap')");  // rejected, never synced
    insert_entry(db, "(" + q(d) + ", 1, 2, 0, 2, 1, NULL)");                  // needs upload
    std::vector<std::uint8_t> bytes{1, 2, 3};
    auto shot = [&](const char* id, const Uuid& entry) {
        ASSERT_TRUE(queue_screenshot(db, entry, {id_of(id), 10, 1, bytes, bytes}, 0).has_value());
    };
    shot("55555555-5555-4555-8555-555555555555", c);  // can never be uploaded
    shot("66666666-6666-4666-8666-666666666666", kB);
    shot("77777777-7777-4777-8777-777777777777", kA);
    shot("77777777-7777-4777-8777-777777777777", kB);  // same id again: ignored
    auto counts = count_pending_uploads(db);
    ASSERT_TRUE(counts.has_value());
    EXPECT_EQ(counts->entries, 1u);
    EXPECT_EQ(counts->screenshots, 2u);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM screenshot_outbox WHERE time_entry_id = " + q(kA)), 1);

    auto query = db.prepare(
        "SELECT id, time_entry_id, captured_at, screen_count, image, thumbnail FROM "
        "screenshot_outbox ORDER BY id");
    auto first = read_outbox_row(*query);
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->time_entry_id, c);
    EXPECT_EQ((*first)->image, bytes);
}

TEST(TimeEntries, RunningEntryEditedAndAppUsage) {
    auto db = test::memory_db();
    insert_entry(db, "(" + q(kA) + ", 1, 2, 1, 3, 2, NULL)");
    EXPECT_TRUE(*running_entry_edited(db));
    std::vector<std::uint8_t> sealed{9, 9};
    ASSERT_TRUE(store_app_usage(db, kA, sealed).has_value());  // tracking off: nothing changes
    EXPECT_EQ(scalar(db, "SELECT app_usage IS NULL FROM time_entries"), 1);
    exec_ok(db, "INSERT INTO enrollment VALUES (1, 'https://x', 'd', 'o', 'm', x'00', 't', 5, 1)");
    ASSERT_TRUE(store_app_usage(db, kA, sealed).has_value());
    EXPECT_EQ((*running_time_entry(db))->app_usage, sealed);
    EXPECT_EQ(scalar(db, "SELECT revision FROM time_entries"), 3);
}

TEST(TimeEntries, GroupHexByFour) {
    EXPECT_EQ(group_hex_by_four(""), "");
    EXPECT_EQ(group_hex_by_four("abcde"), "abcd e");
    EXPECT_EQ(group_hex_by_four("0123456789abcdef0123456789abcdef"), "0123 4567 89ab cdef 0123 4567 89ab cdef");
}

class EnrollmentRows : public ::testing::Test {
protected:
    void put(const std::string& url, const std::string& device = "33333333-3333-4333-8333-333333333333",
             int key_bytes = 32, std::int64_t idle = 5) {
        exec_ok(db, "DELETE FROM enrollment");
        auto st = db.prepare("INSERT INTO enrollment VALUES (1, ?1, ?2, 'Org', 'Member', ?3, 'tpl', ?4, 1)");
        ASSERT_TRUE(st->bind_all(url, device, std::vector<std::uint8_t>(static_cast<std::size_t>(key_bytes), 1), idle));
        ASSERT_TRUE(st->run());
    }
    Database db = test::memory_db();
};

TEST_F(EnrollmentRows, ServerAddressRule) {
    struct Case {
        std::string url;
        std::optional<std::string> origin;
        StoreError::Kind error = StoreError::Kind::InvalidRow;
    };
    const std::vector<Case> cases = {
        {"  https://Time.Example.com:8443/path?q=1 ", "https://time.example.com:8443"},
        {"https://time.example.com:443/", "https://time.example.com"},
        {"http://time.example.com", std::nullopt, StoreError::Kind::ServerNotAllowed},
        {"ftp://time.example.com", std::nullopt, StoreError::Kind::ServerNotAllowed},
        {"https://user@time.example.com", std::nullopt, StoreError::Kind::InvalidEnrollment},
        {"https://user:pw@time.example.com", std::nullopt, StoreError::Kind::InvalidEnrollment},
        {"", std::nullopt, StoreError::Kind::InvalidEnrollment},
        {"time.example.com", std::nullopt, StoreError::Kind::InvalidEnrollment},
    };
    for (const auto& c : cases) {
        put(c.url);
        auto e = read_enrollment(db);
        if (c.origin) {
            ASSERT_TRUE(e && *e) << c.url;
            EXPECT_EQ((*e)->server_url, *c.origin);
        } else {
            ASSERT_FALSE(e.has_value()) << c.url;
            EXPECT_EQ(e.error().kind(), c.error) << c.url;
        }
    }
}

TEST_F(EnrollmentRows, FieldChecks) {
    EXPECT_FALSE(read_enrollment(db)->has_value());
    put("https://x.example", "33333333-3333-4333-8333-333333333333", 32, 4294967295);
    auto e = read_enrollment(db);
    ASSERT_TRUE(e && *e);
    EXPECT_EQ((*e)->idle_minutes, 4294967295u);
    EXPECT_EQ((*e)->organization_name, "Org");
    EXPECT_TRUE((*e)->track_app_usage);

    put("https://x.example", "33333333-3333-4333-8333-333333333333", 33);
    EXPECT_EQ(read_enrollment(db).error().kind(), StoreError::Kind::InvalidEnrollment);
    put("http://x.example", "not-a-uuid");  // the address is checked first
    EXPECT_EQ(read_enrollment(db).error().kind(), StoreError::Kind::ServerNotAllowed);
    put("https://x.example", "33333333-3333-4333-8333-333333333333", 32, -1);
    EXPECT_EQ(read_enrollment(db).error().kind(), StoreError::Kind::Database);
}

TEST(Notices, NameNoticeAndPrivacyVersion) {
    auto db = test::memory_db();
    EXPECT_EQ(*name_notice_state(db), NameNoticeState::Absent);
    ASSERT_TRUE(mark_name_notice_seen(db).has_value());
    EXPECT_EQ(*name_notice_state(db), NameNoticeState::Seen);
    exec_ok(db, "UPDATE notices SET state = 'due'");
    EXPECT_EQ(*name_notice_state(db), NameNoticeState::Due);

    EXPECT_EQ(*notice_state(db), std::nullopt);
    ASSERT_TRUE(save_privacy_notice_state(db, kPrivacyNoticeVersion).has_value());
    EXPECT_EQ(*notice_state(db), std::string(kPrivacyNoticeVersion));
    EXPECT_EQ(*name_notice_state(db), NameNoticeState::Due);  // the two notices are rows of their own
    const std::vector<std::pair<std::string, bool>> versions = {
        {"2026-12-14", true},  {"2026-12-15", true}, {"2027-01-01", true},
        {"2026-12-13", false}, {"2026-12-1", false}, {"2026-12-140", true},
    };
    for (const auto& [v, want] : versions) EXPECT_EQ(privacy_version_accepted(v), want) << v;
}

TEST(Preferences, TotalsPeriodAndServerTotals) {
    auto db = test::memory_db();
    EXPECT_EQ(*read_totals_period(db), TotalsPeriod::Week);
    ASSERT_TRUE(write_totals_period(db, TotalsPeriod::Week).has_value());
    ASSERT_TRUE(write_totals_period(db, TotalsPeriod::Month).has_value());
    auto st = db.prepare("SELECT totals_period FROM preferences");
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(*st->text(0), "month");
    EXPECT_EQ(*read_totals_period(db), TotalsPeriod::Month);
    EXPECT_FALSE(read_server_totals(db)->has_value());
    exec_ok(db, "INSERT INTO server_totals VALUES (1, 10, 20, 30, 40, 50, NULL)");
    EXPECT_EQ(**read_server_totals(db), (ServerTotals{10, 20, 30, 40, 50, std::nullopt}));
    exec_ok(db, "UPDATE server_totals SET as_of = 253402300800000, day_seconds = 7");
    EXPECT_EQ(read_server_totals(db).error().kind(), StoreError::Kind::InvalidRow);
}

TEST(Activity, OrderingTiesAndLatestCode) {
    auto db = test::memory_db();
    ASSERT_TRUE(insert_activity_event(db, {100, ActivityCode::online, std::nullopt}));
    ASSERT_TRUE(insert_activity_event(db, {100, ActivityCode::offline, std::nullopt}));
    ASSERT_TRUE(insert_activity_event(db, {200, ActivityCode::uploaded, std::nullopt}));
    ASSERT_TRUE(insert_activity_event(db, {50, ActivityCode::idle_paused, 5u}));
    auto events = activity_events_in(db, 50, 200);
    ASSERT_TRUE(events.has_value());
    ASSERT_EQ(events->size(), 3u);
    EXPECT_EQ((*events)[0].code, ActivityCode::offline);
    EXPECT_EQ((*events)[1].code, ActivityCode::online);
    EXPECT_EQ((*events)[2], (ActivityEvent{50, ActivityCode::idle_paused, 5u}));
    EXPECT_TRUE(activity_events_in(db, 100, 100)->empty());

    using C = ActivityCode;
    EXPECT_EQ(*latest_activity_code(db, {C::online, C::offline, C::server_unavailable}), C::offline);
    EXPECT_EQ(*latest_activity_code(db, {C::offline, C::server_unavailable, C::uploaded}), C::uploaded);
    EXPECT_EQ(*latest_activity_code(db, {C::app_quit, C::app_opened, C::back_to_work}), std::nullopt);

    exec_ok(db, "INSERT INTO activity_events (at, code) VALUES (60, 'Timer_started')");
    EXPECT_EQ(activity_events_in(db, 0, 1000).error().kind(), StoreError::Kind::InvalidRow);
    ASSERT_TRUE(delete_activity_before(db, 100));
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM activity_events"), 3);
}

TEST(Activity, AutoStopRows) {
    auto db = test::memory_db();
    EXPECT_FALSE(read_auto_stop(db)->has_value());
    ASSERT_TRUE(record_auto_stop(db, {AutoStopReason::sleep, 1234, std::nullopt}));
    EXPECT_EQ(**read_auto_stop(db), (AutoStop{AutoStopReason::sleep, 1234, std::nullopt}));
    EXPECT_EQ((*activity_events_in(db, 0, 2000))[0], (ActivityEvent{1234, ActivityCode::sleep_paused, std::nullopt}));
    ASSERT_TRUE(record_auto_stop(db, {AutoStopReason::idle, 2000, 10u}));
    EXPECT_EQ(**read_auto_stop(db), (AutoStop{AutoStopReason::idle, 2000, 10u}));

    // A failure inside leaves neither row changed.
    exec_ok(db, "CREATE TRIGGER no_stop BEFORE UPDATE ON auto_stop BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_FALSE(record_auto_stop(db, {AutoStopReason::closed, 3000, std::nullopt}).has_value());
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM activity_events"), 2);
    EXPECT_FALSE(db.in_transaction());

    exec_ok(db, "DROP TRIGGER no_stop; UPDATE auto_stop SET reason = 'Idle'");
    EXPECT_EQ(read_auto_stop(db).error().kind(), StoreError::Kind::InvalidRow);
    ASSERT_TRUE(clear_auto_stop(db));
    EXPECT_FALSE(read_auto_stop(db)->has_value());
}

}  // namespace
}  // namespace qv
