#include "engine/store_access.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

#include "store/schema.hpp"

namespace qv {
namespace {

Database memory_db() {
    auto db = open_memory_database();
    if (!db) throw std::runtime_error(db.error().diagnostic());
    return std::move(*db);
}

void exec_ok(DatabaseSlot& slot, const char* sql) {
    auto db = slot.lock();
    ASSERT_TRUE(db.has_value());
    auto r = (*db)->exec(sql);
    ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().diagnostic();
}

constexpr const char* kEnroll =
    "INSERT INTO enrollment VALUES (1, 'https://x.example', '33333333-3333-4333-8333-333333333333', 'o', 'm', "
    "zeroblob(32), 't', 5, 0)";

TEST(StoreAccess, NameNoticeIsMarkedOnceAndNeedsAReadableEnrollment) {
    DatabaseSlot slot(memory_db());
    ASSERT_TRUE(ensure_name_notice(slot).has_value());
    EXPECT_EQ(*name_notice_state(**slot.lock()), NameNoticeState::Seen);
    exec_ok(slot, "UPDATE notices SET state = 'due'");
    ASSERT_TRUE(ensure_name_notice(slot).has_value());
    EXPECT_EQ(*name_notice_state(**slot.lock()), NameNoticeState::Due);

    // A damaged enrollment leaves the notice unrecorded, to be shown once it reads again.
    exec_ok(slot, "DELETE FROM notices");
    exec_ok(slot,
            "INSERT INTO enrollment VALUES (1, 'https://x.example', 'not-a-uuid', 'o', 'm', zeroblob(32), 't', 5, 0)");
    auto damaged = ensure_name_notice(slot);
    ASSERT_FALSE(damaged.has_value());
    EXPECT_EQ(damaged.error().diagnostic(), "Store(InvalidEnrollment)");
    EXPECT_EQ(*name_notice_state(**slot.lock()), NameNoticeState::Absent);
}

TEST(StoreAccess, PrivacyAcceptance) {
    DatabaseSlot slot(memory_db());
    EXPECT_EQ(*read_privacy_notice_state(slot), std::nullopt);
    EXPECT_FALSE(*privacy_notice_accepted(slot));
    ASSERT_TRUE(store_privacy_acceptance(slot).has_value());
    EXPECT_EQ(*read_privacy_notice_state(slot), std::string(kPrivacyNoticeVersion));
    EXPECT_TRUE(*privacy_notice_accepted(slot));
    exec_ok(slot, "UPDATE notices SET state = '2026-12-13' WHERE name = 'privacy_notice'");
    EXPECT_FALSE(*privacy_notice_accepted(slot));
}

TEST(StoreAccess, TotalsPeriodAndSyncedEntries) {
    DatabaseSlot slot(memory_db());
    ASSERT_TRUE(save_totals_period(slot, TotalsPeriod::Month).has_value());
    EXPECT_EQ(*read_totals_period(**slot.lock()), TotalsPeriod::Month);
    ASSERT_TRUE(save_totals_period(slot, TotalsPeriod::Week).has_value());
    EXPECT_EQ(*read_totals_period(**slot.lock()), TotalsPeriod::Week);

    EXPECT_TRUE(*all_entries_synced(slot));
    exec_ok(slot,
            "INSERT INTO time_entries (id, started_at, ended_at, is_running, revision, synced_revision) VALUES "
            "('11111111-1111-4111-8111-111111111111', 1000, 2000, 0, 1, 0)");
    EXPECT_FALSE(*all_entries_synced(slot));
}

TEST(StoreAccess, ActivityNeedsEnrollment) {
    DatabaseSlot slot(memory_db());
    EXPECT_EQ(activity_events_between(slot, 0, 10).error().kind(), EngineError::Kind::NotEnrolled);
    exec_ok(slot, kEnroll);
    exec_ok(slot, "INSERT INTO activity_events (at, code) VALUES (5, 'online'), (10, 'offline')");
    auto events = activity_events_between(slot, 0, 10);
    ASSERT_TRUE(events.has_value());
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ((*events)[0].at, 5);
}

template <class T>
std::optional<EngineError::Kind> failure_kind(const std::expected<T, EngineError>& r) {
    return r ? std::nullopt : std::optional(r.error().kind());
}

// Every wrapper reports a poisoned lock as the engine's Poisoned, never as success.
TEST(StoreAccess, PoisonedLock) {
    DatabaseSlot slot(memory_db());
    exec_ok(slot, kEnroll);
    slot.mark_poisoned();
    const std::vector<std::pair<const char*, std::optional<EngineError::Kind>>> cases = {
        {"read_enrollment_locked", failure_kind(read_enrollment_locked(slot))},
        {"ensure_name_notice", failure_kind(ensure_name_notice(slot))},
        {"read_privacy_notice_state", failure_kind(read_privacy_notice_state(slot))},
        {"store_privacy_acceptance", failure_kind(store_privacy_acceptance(slot))},
        {"privacy_notice_accepted", failure_kind(privacy_notice_accepted(slot))},
        {"save_totals_period", failure_kind(save_totals_period(slot, TotalsPeriod::Week))},
        {"all_entries_synced", failure_kind(all_entries_synced(slot))},
        {"activity_events_between", failure_kind(activity_events_between(slot, 0, 10))},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(kind, EngineError::Kind::Poisoned) << name;
}

}  // namespace
}  // namespace qv
