#include <gtest/gtest.h>

#include "fixture.hpp"
#include "store/discards.hpp"
#include "store/entries.hpp"
#include "store/plans.hpp"
#include "store/sent.hpp"

namespace qv {
namespace {

using test::exec_ok;
using test::scalar;

const Uuid kDiscard = *Uuid::parse("d1d1d1d1-d1d1-4d1d-8d1d-d1d1d1d1d1d1");
const Uuid kEntry = *Uuid::parse("e1e1e1e1-e1e1-4e1e-8e1e-e1e1e1e1e1e1");
const Uuid kCont = *Uuid::parse("c1c1c1c1-c1c1-4c1c-8c1c-c1c1c1c1c1c1");
const Uuid kShot = *Uuid::parse("5a5a5a5a-5a5a-4a5a-8a5a-5a5a5a5a5a5a");
const Uuid kOther = *Uuid::parse("0e0e0e0e-0e0e-4e0e-8e0e-0e0e0e0e0e0e");

constexpr Millis k0900 = 1772874000000;  // 2026-03-07T09:00:00Z
constexpr Millis kMin = 60000;

DiscardBody body_with_continuation() {
    return {kDiscard,
            {kEntry, k0900, std::string("say \"hi\""), 4},
            k0900 + 50 * kMin,
            k0900 + 60 * kMin + 120,
            Continuation{kCont, k0900 + 70 * kMin, true, std::nullopt, 1}};
}

TEST(DiscardJson, WritesEveryMember) {
    EXPECT_EQ(*discard_body_json(body_with_continuation()),
              R"({"id":"d1d1d1d1-d1d1-4d1d-8d1d-d1d1d1d1d1d1","entry":{"id":"e1e1e1e1-e1e1-4e1e-8e1e-e1e1e1e1e1e1",)"
              R"("started_at":"2026-03-07T09:00:00Z","note":"say \"hi\"","revision":4},)"
              R"("interval_start":"2026-03-07T09:50:00Z","captured_at":"2026-03-07T10:00:00.12Z",)"
              R"("continuation":{"id":"c1c1c1c1-c1c1-4c1c-8c1c-c1c1c1c1c1c1","ended_at":"2026-03-07T10:10:00Z",)"
              R"("is_running":true,"note":null,"revision":1}})");
    DiscardBody plain = body_with_continuation();
    plain.continuation.reset();
    plain.entry.note.reset();
    auto text = discard_body_json(plain);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find(R"("note":null,"revision":4})"), std::string::npos);
    EXPECT_NE(text->find(R"("continuation":null})"), std::string::npos);
    EXPECT_EQ(original_entry_json({k0900, true, 3}),
              R"({"ended_at":1772874000000,"is_running":true,"synced_revision":3})");
    // A time outside the years 0 to 9999 cannot be written.
    plain.captured_at = 253402300800000;
    EXPECT_FALSE(discard_body_json(plain).has_value());
}

TEST(DiscardJson, ReadsBackAndRefusesDamage) {
    auto text = *discard_body_json(body_with_continuation());
    EXPECT_EQ(*parse_discard_body(text), body_with_continuation());
    DiscardBody plain = body_with_continuation();
    plain.continuation.reset();
    const std::string no_cont = *discard_body_json(plain);
    std::string left_out = no_cont;
    left_out.replace(left_out.find(R"(,"continuation":null)"), 20, "");
    EXPECT_EQ(*parse_discard_body(left_out), plain);
    // Array form, other order and white space.
    EXPECT_EQ(*parse_discard_body(
                  R"( { "captured_at":"2026-03-07T10:00:00.12Z", "interval_start":"2026-03-07T09:50:00Z", "x":1,)"
                  R"("entry":["e1e1e1e1-e1e1-4e1e-8e1e-e1e1e1e1e1e1","2026-03-07T09:00:00Z","say \"hi\"",4],)"
                  R"("id":"d1d1d1d1-d1d1-4d1d-8d1d-d1d1d1d1d1d1"} )"),
              (DiscardBody{kDiscard,
                           {kEntry, k0900, std::string("say \"hi\""), 4},
                           k0900 + 50 * kMin,
                           k0900 + 60 * kMin + 120,
                           std::nullopt}));
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = no_cont;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    for (const std::string& bad : {
             replaced(R"(,"revision":4)", ""),
             replaced(R"("revision":4)", R"("revision":4,"revision":5)"),
             replaced(R"("revision":4)", R"("revision":9223372036854775808)"),
             replaced(R"("revision":4)", R"("revision":"4")"),
             replaced(R"("2026-03-07T09:50:00Z")", R"("yesterday")"),
             replaced(R"("id":"d1d1d1d1-d1d1-4d1d-8d1d-d1d1d1d1d1d1")", R"("id":"d1")"),
             no_cont + " {}",
         }) {
        EXPECT_FALSE(parse_discard_body(bad).has_value()) << bad;
    }
    EXPECT_FALSE(parse_original_entry(R"({"ended_at":1,"is_running":true})").has_value());
    EXPECT_EQ(*parse_original_entry("[5,false,2]"), (OriginalEntry{5, false, 2}));
}

class Settle : public ::testing::Test {
protected:
    void entry(const Uuid& id, Millis start, Millis end, bool running, std::int64_t rev, std::int64_t synced) {
        auto st = db.prepare(
            "INSERT INTO time_entries (id, started_at, ended_at, is_running, revision, synced_revision) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        ASSERT_TRUE(st->bind_all(id.to_string(), start, end, running, rev, synced));
        ASSERT_TRUE(st->run());
    }
    void queued(const Uuid& entry_id) {
        std::vector<std::uint8_t> b{1};
        ASSERT_TRUE(queue_screenshot(db, entry_id, {Uuid::random_v4(), k0900 + 65 * kMin, 1, b, b}, 0));
    }
    // The state a discard command leaves: the entry cut at interval_start, the continuation
    // running on, the sent record and the pending row.
    void discard(const DiscardBody& body, const OriginalEntry& original) {
        entry(kEntry, body.entry.started_at, body.interval_start, false, body.entry.revision, original.synced_revision);
        if (body.continuation)
            entry(kCont, body.captured_at, body.continuation->ended_at, body.continuation->is_running, 1, 0);
        auto st = db.prepare(
            "INSERT INTO sent_screenshots (id, time_entry_id, captured_at, interval_start, removal, "
            "seconds_removed, removed_at) VALUES (?1, ?2, ?3, ?4, 'discarded', 600, ?3)");
        ASSERT_TRUE(st->bind_all(kShot.to_string(), kEntry.to_string(), body.captured_at, body.interval_start));
        ASSERT_TRUE(st->run());
        auto pd = db.prepare(
            "INSERT INTO pending_discards (id, screenshot_id, entry_id, continuation_id, original, body) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        std::optional<std::string> cont;
        if (body.continuation) cont = body.continuation->id.to_string();
        ASSERT_TRUE(pd->bind_all(body.id.to_string(), kShot.to_string(), kEntry.to_string(), cont,
                                 original_entry_json(original), *discard_body_json(body)));
        ASSERT_TRUE(pd->run());
    }
    PendingDiscard only_pending() {
        auto list = list_pending_discards(db);
        EXPECT_TRUE(list.has_value());
        EXPECT_EQ(list->size(), 1u);
        return list->front();
    }
    std::int64_t col(const Uuid& id, const std::string& column) {
        return scalar(db, "SELECT " + column + " FROM time_entries WHERE id = '" + id.to_string() + "'");
    }
    std::int64_t count(const std::string& table) { return scalar(db, "SELECT COUNT(*) FROM " + table); }
    Database db = test::memory_db();
};

TEST_F(Settle, AcceptedKeepsWhatIsLeft) {
    discard(body_with_continuation(), {k0900 + 70 * kMin, true, 3});
    exec_ok(db, "UPDATE time_entries SET synced_revision = 7 WHERE id = '" + kEntry.to_string() + "'");
    ASSERT_TRUE(apply_discard_result(db, only_pending(), DiscardOutcome::accepted(600)));
    EXPECT_EQ(col(kEntry, "synced_revision"), 7);  // never lowered to the body's 4
    EXPECT_EQ(col(kCont, "synced_revision"), 1);
    EXPECT_EQ(scalar(db, "SELECT seconds_removed FROM sent_screenshots"), 600);
    EXPECT_EQ(count("pending_discards"), 0);
}

TEST_F(Settle, AcceptedWithNothingLeftDeletesTheEntry) {
    DiscardBody body = body_with_continuation();
    body.interval_start = body.entry.started_at;
    body.continuation.reset();
    discard(body, {k0900 + 70 * kMin, false, 3});
    queued(kEntry);
    ASSERT_TRUE(apply_discard_result(db, only_pending(), DiscardOutcome::accepted(3600)));
    EXPECT_EQ(count("time_entries"), 0);
    EXPECT_EQ(count("screenshot_outbox"), 0);
}

TEST_F(Settle, RejectedRestoresTheEntryFromTheContinuation) {
    DiscardBody body = body_with_continuation();
    discard(body, {k0900 + 60 * kMin, false, 3});
    queued(kCont);
    exec_ok(db, "UPDATE time_entries SET ended_at = " + std::to_string(k0900 + 80 * kMin) + " WHERE id = '" +
                    kCont.to_string() + "'");
    ASSERT_TRUE(apply_discard_result(db, only_pending(), DiscardOutcome::rejected()));
    EXPECT_EQ(col(kEntry, "ended_at"), k0900 + 80 * kMin);
    EXPECT_EQ(col(kEntry, "is_running"), 1);
    EXPECT_EQ(col(kEntry, "revision"), 5);
    EXPECT_EQ(col(kEntry, "synced_revision"), 3);
    EXPECT_EQ(count("time_entries"), 1);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM screenshot_outbox WHERE time_entry_id = '" + kEntry.to_string() + "'"),
              1);
    EXPECT_EQ(count("sent_screenshots"), 0);
    EXPECT_EQ(count("pending_discards"), 0);
}

TEST_F(Settle, RejectedWithContinuationGone) {
    discard(body_with_continuation(), {k0900 + 60 * kMin, true, 3});
    exec_ok(db, "DELETE FROM time_entries WHERE id = '" + kCont.to_string() + "'");
    ASSERT_TRUE(apply_discard_result(db, only_pending(), DiscardOutcome::rejected()));
    EXPECT_EQ(col(kEntry, "ended_at"), k0900 + 60 * kMin);
    EXPECT_EQ(col(kEntry, "is_running"), 1);
}

TEST_F(Settle, RejectedNeverLeavesTwoEntriesRunning) {
    DiscardBody body = body_with_continuation();
    body.continuation.reset();
    discard(body, {k0900 + 60 * kMin, true, 3});
    entry(kOther, k0900 + 90 * kMin, k0900 + 95 * kMin, true, 1, 0);  // started meanwhile
    ASSERT_TRUE(apply_discard_result(db, only_pending(), DiscardOutcome::rejected()));
    EXPECT_EQ(col(kEntry, "is_running"), 0);
    EXPECT_EQ(col(kEntry, "ended_at"), k0900 + 60 * kMin);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM time_entries WHERE is_running = 1"), 1);
}

TEST_F(Settle, RejectedWhileABreakIsOpenEndsWhereTheBreakBegan) {
    discard(body_with_continuation(), {k0900 + 60 * kMin, true, 3});
    exec_ok(db, "DELETE FROM time_entries WHERE id = '" + kCont.to_string() + "'");
    ASSERT_TRUE(insert_break(db, kOther, BreakKind::meal, k0900 + 80 * kMin, k0900 + 110 * kMin));
    ASSERT_TRUE(apply_discard_result(db, only_pending(), DiscardOutcome::rejected()));
    EXPECT_EQ(col(kEntry, "is_running"), 0);
    EXPECT_EQ(col(kEntry, "ended_at"), k0900 + 80 * kMin);
    EXPECT_EQ(col(kEntry, "revision"), 5);
}

TEST_F(Settle, FailureRollsEverythingBack) {
    discard(body_with_continuation(), {k0900 + 60 * kMin, false, 3});
    exec_ok(db, "CREATE TRIGGER refuse BEFORE DELETE ON sent_screenshots BEGIN SELECT RAISE(ABORT, 'no'); END");
    EXPECT_FALSE(apply_discard_result(db, only_pending(), DiscardOutcome::rejected()).has_value());
    EXPECT_FALSE(db.in_transaction());
    EXPECT_EQ(count("pending_discards"), 1);
    EXPECT_EQ(count("time_entries"), 2);
    EXPECT_EQ(col(kEntry, "revision"), 4);
}

// The cut, the continuation, the pending row and the sent record land together or not at all.
TEST_F(Settle, DiscardOfAHeldScreenshotIsAllOrNothing) {
    const Millis captured = k0900 + 60 * kMin;
    entry(kEntry, k0900, k0900 + 70 * kMin, true, 3, 3);
    std::vector<std::uint8_t> b{1};
    ASSERT_TRUE(queue_screenshot(db, kEntry, {kShot, captured, 1, b, b}, captured + kMin));
    EXPECT_EQ(*discard_held_screenshot(db, kShot, captured + kMin, 300), std::nullopt);  // no longer held back

    exec_ok(db, "CREATE TRIGGER refuse BEFORE INSERT ON sent_screenshots BEGIN SELECT RAISE(ABORT, 'no'); END");
    EXPECT_FALSE(discard_held_screenshot(db, kShot, captured + 1000, 300).has_value());
    EXPECT_FALSE(db.in_transaction());
    EXPECT_EQ(count("screenshot_outbox"), 1);
    EXPECT_EQ(count("time_entries"), 1);
    EXPECT_EQ(count("pending_discards"), 0);
    EXPECT_EQ(col(kEntry, "is_running"), 1);
    EXPECT_EQ(col(kEntry, "revision"), 3);

    exec_ok(db, "DROP TRIGGER refuse");
    auto done = discard_held_screenshot(db, kShot, captured + 1000, 300);
    ASSERT_TRUE(done.has_value() && done->has_value());
    EXPECT_EQ((**done).covers_from, captured - 300'000);
    EXPECT_EQ((**done).captured_at, captured);
    EXPECT_EQ(count("screenshot_outbox"), 0);
    EXPECT_EQ(count("time_entries"), 2);
    EXPECT_EQ(col(kEntry, "ended_at"), captured - 300'000);
    EXPECT_EQ(col(kEntry, "revision"), 4);
    EXPECT_EQ(scalar(db, "SELECT seconds_removed FROM sent_screenshots WHERE removal = 'discarded'"), 300);
    const PendingDiscard pending = only_pending();
    EXPECT_EQ(pending.original, (OriginalEntry{k0900 + 70 * kMin, true, 3}));
    ASSERT_TRUE(pending.body.continuation.has_value());
    EXPECT_EQ(pending.body.continuation->is_running, true);
}

TEST_F(Settle, DamagedRowFailsTheList) {
    discard(body_with_continuation(), {k0900, false, 3});
    exec_ok(db, R"(UPDATE pending_discards SET body = replace(body, ',"revision":4', ''))");
    auto list = list_pending_discards(db);
    ASSERT_FALSE(list.has_value());
    EXPECT_EQ(list.error().kind(), StoreError::Kind::InvalidRow);
    exec_ok(db, "UPDATE pending_discards SET original = x'7b7d'");
    EXPECT_EQ(list_pending_discards(db).error().kind(), StoreError::Kind::Database);
}

}  // namespace
}  // namespace qv
