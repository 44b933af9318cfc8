// One round against the fake organization server over a real store.
#include "sync/fixture.hpp"

#include <thread>

#include "store/schema.hpp"
#include "store/sent.hpp"
#include "store/sync_rows.hpp"

namespace qv::sync::test {
namespace {

using qv::test::at;

const Uuid kEntry = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid kRejected = *Uuid::parse("22222222-2222-4222-8222-222222222222");
const Uuid kCut = *Uuid::parse("33333333-3333-4333-8333-333333333333");
const Uuid kDiscard = *Uuid::parse("44444444-4444-4444-8444-444444444444");
const Uuid kDiscardShot = *Uuid::parse("55555555-5555-4555-8555-555555555555");
const Uuid kShot = *Uuid::parse("66666666-6666-4666-8666-666666666666");
const Uuid kBreak = *Uuid::parse("77777777-7777-4777-8777-777777777777");
const Uuid kBlock = *Uuid::parse("88888888-8888-4888-8888-888888888888");

class Round : public SyncTest {};

TEST_F(Round, SendsEveryKindInOrderAndRecordsEachAnswer) {
    accept_privacy_notice();
    pending_discard(kDiscard, kDiscardShot, kCut, at("2026-12-14T07:00:00Z"), at("2026-12-14T07:50:00Z"),
                    at("2026-12-14T08:00:00Z"));
    entry(kEntry, at("2026-12-14T09:00:00Z"), 2, 0, "review");
    entry(kRejected, at("2026-12-13T09:00:00Z"), 1, 1);
    exec("UPDATE time_entries SET rejected_reason = 'time_entry_overlap' WHERE id = '" + kRejected.to_string() + "'");
    screenshot(kShot, kEntry, at("2026-12-14T08:07:00Z"));
    screenshot(Uuid::random_v4(), kEntry, at("2026-12-14T09:59:00Z"), clock.now + 60'000);  // still held back
    {
        auto db = core->database.lock();
        Block work = work_block(kBlock, 540, 600, "Focus");
        ASSERT_TRUE(
            upsert_day_plan(**db, {2026, 12, 14}, 3600, std::span<const Block>(&work, 1), PlanOrigin::edited()));
        ASSERT_TRUE(
            insert_break(**db, kBreak, BreakKind::meal, at("2026-12-14T11:00:00Z"), at("2026-12-14T11:30:00Z")));
    }
    server.reply("POST", "/v1/agent/screenshot-discards", json_reply(200, R"({"seconds_removed":600})"));
    server.reply("PUT", "/v1/agent/time-entries/*", json_reply(204, ""));
    server.reply("POST", "/v1/agent/rejected-entries", json_reply(201, "{}"));
    server.reply("PUT", "/v1/agent/day-plan", json_reply(200, "{}"));
    server.reply("PUT", "/v1/agent/breaks/*", json_reply(200, "{}"));
    server.reply("POST", "/v1/agent/screenshots", json_reply(201, "garbage is fine here"));

    auto outcome = round();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().text();
    EXPECT_EQ(outcome->kind, SyncOutcome::Kind::Done);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[0].path, "/v1/agent/screenshot-discards");
    EXPECT_EQ(requests[1].path, "/v1/agent/time-entries/" + kEntry.to_string());
    EXPECT_EQ(requests[1].body,
              R"({"revision":2,"started_at":"2026-12-14T08:00:00Z","ended_at":"2026-12-14T09:00:00Z",)"
              R"("is_running":false,"note":"review"})");
    EXPECT_EQ(requests[1].header("content-type"), "application/json");
    EXPECT_EQ(requests[1].header("authorization"), "Bearer device-token");
    EXPECT_EQ(requests[2].path, "/v1/agent/rejected-entries");
    EXPECT_NE(requests[2].body.find(R"("reason":"time_entry_overlap")"), std::string::npos);
    EXPECT_EQ(requests[3].path, "/v1/agent/day-plan");
    EXPECT_EQ(requests[3].body,
              R"({"day":"2026-12-14","blocks":[{"id":")" + kBlock.to_string() +
                  R"(","name":"Focus","starts_at":"2026-12-14T09:00:00+01:00",)"
                  R"("ends_at":"2026-12-14T10:00:00+01:00","placement":"flexible","pomodoro":null}]})");
    EXPECT_EQ(requests[4].path, "/v1/agent/breaks/" + kBreak.to_string());
    EXPECT_EQ(requests[4].body, R"({"started_at":"2026-12-14T11:00:00Z","ended_at":null})");
    EXPECT_EQ(requests[5].path, "/v1/agent/screenshots");
    ASSERT_EQ(requests[5].parts.size(), 3u);
    auto part = [&](const std::string& name) {
        for (const auto& p : requests[5].parts)
            if (p.name == name) return p;
        return qv::testing::RecordedRequest::Part{};
    };
    EXPECT_EQ(part("metadata").content, R"({"id":")" + kShot.to_string() + R"(","time_entry_id":")" +
                                            kEntry.to_string() +
                                            R"(","captured_at":"2026-12-14T08:07:00Z","screen_count":1})");
    EXPECT_EQ(part("metadata").file_name, "");
    EXPECT_EQ(part("image").content_type, "");
    EXPECT_EQ(part("image").file_name, "image.bin");
    EXPECT_EQ(part("image").content, std::string("\x00\x01\x02\xff", 4));
    EXPECT_EQ(part("thumbnail").file_name, "thumbnail.bin");
    EXPECT_EQ(part("thumbnail").content, std::string("\x09\x08", 2));

    EXPECT_EQ(count("pending_discards"), 0);
    EXPECT_EQ(scalar("SELECT synced_revision FROM time_entries WHERE id = '" + kEntry.to_string() + "'"), 2);
    EXPECT_EQ(scalar("SELECT rejection_reported FROM time_entries WHERE id = '" + kRejected.to_string() + "'"), 1);
    EXPECT_EQ(count("day_plans", "synced_revision = revision"), 1);
    EXPECT_EQ(count("breaks", "synced_revision = revision"), 1);
    // every_5_min covers 420 s back from 08:07, which is after the entry's 08:00 start.
    EXPECT_EQ(scalar("SELECT interval_start FROM sent_screenshots WHERE id = '" + kShot.to_string() + "'"),
              at("2026-12-14T08:00:00Z"));
    EXPECT_EQ(count("screenshot_outbox"), 1);  // the held-back one
    EXPECT_GE(port.status_changed, 2);
}

TEST_F(Round, NotEnrolledSendsNothing) {
    entry(kEntry, at("2026-12-14T09:00:00Z"));
    install_client(std::chrono::milliseconds(3000), Uuid::random_v4());
    EXPECT_EQ(round()->kind, SyncOutcome::Kind::NotEnrolled);
    exec("DELETE FROM enrollment");
    install_client();
    EXPECT_EQ(round()->kind, SyncOutcome::Kind::NotEnrolled);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Round, PrivacyNoticeGatesPlansAndBreaks) {
    {
        auto db = core->database.lock();
        for (std::uint32_t d : {10u, 11u, 12u}) {
            Block work = work_block(Uuid::random_v4(), 540, 600);
            ASSERT_TRUE(
                upsert_day_plan(**db, {2026, 12, d}, 0, std::span<const Block>(&work, 1), PlanOrigin::edited()));
        }
        ASSERT_TRUE(
            insert_break(**db, kBreak, BreakKind::meal, at("2026-12-14T11:00:00Z"), at("2026-12-14T11:30:00Z")));
    }
    server.reply("PUT", "/v1/agent/day-plan", json_reply(200, "{}"));
    server.reply("PUT", "/v1/agent/breaks/*", json_reply(200, "{}"));
    for (const char* old : {"", "2026-12-13", "2026-12"}) {
        if (*old) accept_privacy_notice(old);
        EXPECT_EQ(round()->kind, SyncOutcome::Kind::Done);
        EXPECT_TRUE(server.requests().empty()) << old;
    }

    // The server says the notice is outdated at the second plan: the step ends there, the
    // round does not fail, and the first plan stays recorded.
    accept_privacy_notice("2026-12-14a");
    entry(kEntry, at("2026-12-14T09:00:00Z"), 1, 1);
    screenshot(kShot, kEntry, at("2026-12-14T08:07:00Z"));
    server.reply("POST", "/v1/agent/screenshots", json_reply(201, "{}"));
    server.reply_once("PUT", "/v1/agent/day-plan", json_reply(400, R"({"error":{"code":"some_fault","message":"m"}})"));
    server.reply_once("PUT", "/v1/agent/day-plan",
                      json_reply(409, R"({"error":{"code":"privacy_notice_outdated","message":"m"}})"));
    EXPECT_EQ(round()->kind, SyncOutcome::Kind::Done);
    EXPECT_EQ(server.requests_to("PUT", "/v1/agent/day-plan").size(), 2u);
    EXPECT_TRUE(server.requests_to("PUT", "/v1/agent/breaks/" + kBreak.to_string()).empty());
    EXPECT_EQ(count("day_plans", "synced_revision = revision"), 0);
}

TEST_F(Round, HeldRefusalsMakeTheOutcome) {
    accept_privacy_notice();
    pending_discard(kDiscard, kDiscardShot, kCut, at("2026-12-14T07:00:00Z"), at("2026-12-14T07:50:00Z"),
                    at("2026-12-14T08:00:00Z"));
    {
        auto db = core->database.lock();
        ASSERT_TRUE(
            insert_break(**db, kBreak, BreakKind::meal, at("2026-12-14T11:00:00Z"), at("2026-12-14T11:30:00Z")));
    }
    server.reply("POST", "/v1/agent/screenshot-discards",
                 json_reply(400, R"({"error":{"code":"too_late","message":"A"}})"));
    server.reply("PUT", "/v1/agent/breaks/*", json_reply(422, R"({"error":{"code":"overlap","message":"B"}})"));
    auto outcome = round();
    ASSERT_EQ(outcome->kind, SyncOutcome::Kind::Api);
    EXPECT_EQ(outcome->error->detail().message, "B");
    // The refused discard undid its cut.
    EXPECT_EQ(count("pending_discards"), 0);
    EXPECT_EQ(scalar("SELECT ended_at FROM time_entries WHERE id = '" + kCut.to_string() + "'"),
              at("2026-12-14T08:00:00Z"));

    server.reply("PUT", "/v1/agent/breaks/*", json_reply(200, "{}"));
    EXPECT_EQ(round()->kind, SyncOutcome::Kind::Done);
}

TEST_F(Round, UnwritableEntryIsRefusedNotRetriedForever) {
    entry(kEntry, at("0000-01-01T00:30:00Z"));
    auto outcome = round();
    EXPECT_EQ(outcome->kind, SyncOutcome::Kind::Done);
    EXPECT_EQ(text("SELECT rejected_reason FROM time_entries"), "other");
    EXPECT_TRUE(server.requests_to("PUT", "/v1/agent/time-entries/" + kEntry.to_string()).empty());
}

TEST_F(Round, ScreenshotsWaitingForTheirEntryCostOneUploadAndWaitForItsAcceptance) {
    const Uuid known = Uuid::random_v4();
    entry(kEntry, at("2026-12-14T09:00:00Z"), 1, 1);
    entry(known, at("2026-12-14T10:00:00Z"), 1, 1);
    // 60 screenshots of an entry the server does not know, then 5 of one it knows.
    for (int i = 0; i < 60; ++i) screenshot(Uuid::random_v4(), kEntry, at("2026-12-14T08:00:00Z") + i * 1000);
    for (int i = 0; i < 5; ++i) screenshot(Uuid::random_v4(), known, at("2026-12-14T09:30:00Z") + i * 1000);
    auto shots_sent = [&] {
        server.clear_requests();
        EXPECT_EQ(round()->kind, SyncOutcome::Kind::Done);
        return server.requests_to("POST", "/v1/agent/screenshots").size();
    };
    server.reply_once("POST", "/v1/agent/screenshots",
                      json_reply(409, R"({"error":{"code":"time_entry_missing","message":"m"}})"));
    server.reply("POST", "/v1/agent/screenshots", json_reply(201, "{}"));
    std::vector<std::size_t> per_round;
    for (int i = 0; i < 5; ++i) per_round.push_back(shots_sent());
    // One upload in vain, the entry's other screenshots not sent while it waits, and the ones
    // behind them not held back.
    EXPECT_EQ(per_round, (std::vector<std::size_t>{6, 0, 0, 0, 0}));
    EXPECT_EQ(count("sent_screenshots"), 5);
    EXPECT_EQ(count("screenshot_outbox", "rejected_reason IS NULL"), 60);

    // Once the server accepts the entry again, its screenshots go.
    exec("UPDATE time_entries SET revision = 2 WHERE id = '" + kEntry.to_string() + "'");
    server.reply("PUT", "/v1/agent/time-entries/*", json_reply(204, ""));
    EXPECT_EQ(shots_sent(), 60u);
    EXPECT_EQ(count("screenshot_outbox"), 0);
}

TEST_F(Round, AScreenshotOfAnAcceptedEntryAnsweredMissingGoesAfterItsBackOff) {
    // The server accepted the stopped entry already: it is never sent again, so only the
    // back-off lets its screenshot go.
    entry(kEntry, at("2026-12-14T09:00:00Z"), 1, 1);
    screenshot(kShot, kEntry, at("2026-12-14T08:30:00Z"));
    server.reply_once("POST", "/v1/agent/screenshots",
                      json_reply(409, R"({"error":{"code":"time_entry_missing","message":"m"}})"));
    server.reply("POST", "/v1/agent/screenshots", json_reply(201, "{}"));
    std::vector<std::size_t> per_round;
    for (int i = 0; i < 4; ++i) {
        server.clear_requests();
        EXPECT_EQ(round()->kind, SyncOutcome::Kind::Done);
        per_round.push_back(server.requests_to("POST", "/v1/agent/screenshots").size());
        clock.now += 30'000;
    }
    EXPECT_EQ(per_round, (std::vector<std::size_t>{1, 0, 1, 0}));
    EXPECT_EQ(count("sent_screenshots", "id = '" + kShot.to_string() + "'"), 1);
    auto db = core->database.lock();
    auto pending = count_pending_uploads(**db);
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(pending->screenshots, 0u);
    EXPECT_TRUE(screenshot_waits.entries.empty());
}

TEST_F(Round, AnEntryAlwaysAnsweredMissingBacksOffToAnHourAndHoldsNothingBack) {
    entry(kEntry, at("2026-12-14T09:00:00Z"), 1, 1);
    screenshot(kShot, kEntry, at("2026-12-14T08:30:00Z"));
    screenshot(Uuid::random_v4(), kEntry, at("2026-12-14T08:40:00Z"));
    server.reply("POST", "/v1/agent/screenshots",
                 json_reply(409, R"({"error":{"code":"time_entry_missing","message":"m"}})"));
    const Millis start = clock.now;
    std::vector<Millis> sent_at;  // of the entry's screenshots, seconds after the first round
    std::size_t later_sent = 0;
    // A round every 30 s for three and a half hours; a screenshot of a known entry comes in
    // now and then and goes in its own round.
    for (Millis t = 0; t <= 12'600; t += 30) {
        clock.now = start + t * 1000;
        const bool later = t % 1'500 == 15 * 30;
        if (later) {
            const Uuid other = Uuid::random_v4();
            entry(other, clock.now, 1, 1);
            screenshot(Uuid::random_v4(), other, clock.now - 60'000);
            server.reply_once("POST", "/v1/agent/screenshots", json_reply(201, "{}"));
        }
        server.clear_requests();
        ASSERT_EQ(round()->kind, SyncOutcome::Kind::Done);
        for (const auto& r : server.requests_to("POST", "/v1/agent/screenshots")) {
            const bool ours = std::any_of(r.parts.begin(), r.parts.end(), [](const auto& p) {
                return p.name == "metadata" && p.content.find(kEntry.to_string()) != std::string::npos;
            });
            if (ours) {
                sent_at.push_back(t);
            } else {
                ++later_sent;
            }
        }
    }
    EXPECT_EQ(sent_at, (std::vector<Millis>{0, 60, 180, 420, 900, 1'860, 3'780, 7'380, 10'980}));
    EXPECT_EQ(later_sent, 9u);
    EXPECT_EQ(count("screenshot_outbox", "time_entry_id = '" + kEntry.to_string() + "' AND rejected_reason IS NULL"),
              2);
}

TEST_F(Round, ADiscardWhoseAnswerDoesNotReadUndoesTheCutAndHoldsNothingBack) {
    for (const FakeReply& reply : {json_reply(200, "<html>"), json_reply(204, "")}) {
        SCOPED_TRACE(reply.status);
        exec(
            "DELETE FROM pending_discards; DELETE FROM sent_screenshots; DELETE FROM screenshot_outbox; "
            "DELETE FROM time_entries");
        server.clear_requests();
        pending_discard(kDiscard, kDiscardShot, kCut, at("2026-12-14T07:00:00Z"), at("2026-12-14T07:50:00Z"),
                        at("2026-12-14T08:00:00Z"));
        screenshot(kShot, kCut, at("2026-12-14T07:40:00Z"));
        server.reply("POST", "/v1/agent/screenshot-discards", reply);
        server.reply("PUT", "/v1/agent/time-entries/*", json_reply(204, ""));
        server.reply("POST", "/v1/agent/screenshots", json_reply(201, "{}"));

        auto first = round();
        ASSERT_TRUE(first.has_value());
        ASSERT_EQ(first->kind, SyncOutcome::Kind::Api);
        EXPECT_EQ(first->error->kind(), ApiError::Kind::UnexpectedResponse);
        EXPECT_EQ(count("pending_discards"), 0);
        EXPECT_EQ(scalar("SELECT ended_at FROM time_entries WHERE id = '" + kCut.to_string() + "'"),
                  at("2026-12-14T08:00:00Z"));
        // The entry and its screenshot go in the same round.
        EXPECT_EQ(server.requests_to("PUT", "/v1/agent/time-entries/" + kCut.to_string()).size(), 1u);
        EXPECT_EQ(count("time_entries", "synced_revision = revision"), 1);
        EXPECT_EQ(count("sent_screenshots", "id = '" + kShot.to_string() + "'"), 1);

        EXPECT_EQ(round()->kind, SyncOutcome::Kind::Done);
        EXPECT_EQ(server.requests_to("POST", "/v1/agent/screenshot-discards").size(), 1u);
    }
}

TEST_F(Round, ADiscardRefusedAfterAQuitBringsNoEntryBackRunning) {
    // The cut entry was running and its continuation is gone: the refusal brings it back
    // running, unless the quit has decided; then it ends where the quit stopped the timer.
    const Millis quit = at("2026-12-14T09:30:00Z");
    for (const std::optional<Millis> quit_at : {std::optional<Millis>{}, std::optional<Millis>{quit}}) {
        SCOPED_TRACE(quit_at ? "after the quit" : "no quit");
        exec("DELETE FROM pending_discards; DELETE FROM sent_screenshots; DELETE FROM time_entries");
        server.clear_requests();
        set_state([&](EngineState& st) {
            st.quitting = quit_at.has_value();
            st.quit_at = quit_at.value_or(0);
        });
        pending_discard(kDiscard, kDiscardShot, kCut, at("2026-12-14T07:00:00Z"), at("2026-12-14T07:50:00Z"),
                        at("2026-12-14T08:00:00Z"));
        exec("UPDATE pending_discards SET original = '" + original_entry_json({at("2026-12-14T08:00:00Z"), true, 2}) +
             "'");
        server.reply("POST", "/v1/agent/screenshot-discards",
                     json_reply(400, R"({"error":{"code":"too_late","message":"A"}})"));
        server.reply("PUT", "/v1/agent/time-entries/*", json_reply(204, ""));
        ASSERT_EQ(round()->kind, SyncOutcome::Kind::Api);
        const std::string where = "id = '" + kCut.to_string() + "'";
        EXPECT_EQ(scalar("SELECT is_running FROM time_entries WHERE " + where), quit_at ? 0 : 1);
        EXPECT_EQ(scalar("SELECT ended_at FROM time_entries WHERE " + where),
                  quit_at.value_or(at("2026-12-14T08:00:00Z")));
        auto put = server.requests_to("PUT", "/v1/agent/time-entries/" + kCut.to_string());
        ASSERT_EQ(put.size(), 1u);
        EXPECT_NE(put[0].body.find(quit_at ? R"("is_running":false)" : R"("is_running":true)"), std::string::npos);
    }
}

TEST_F(Round, RevokedAtTheFirstDiscardSendsNothingElse) {
    const Uuid second_cut = Uuid::random_v4();
    pending_discard(kDiscard, kDiscardShot, kCut, at("2026-12-14T07:00:00Z"), at("2026-12-14T07:50:00Z"),
                    at("2026-12-14T08:00:00Z"));
    pending_discard(Uuid::random_v4(), Uuid::random_v4(), second_cut, at("2026-12-14T08:10:00Z"),
                    at("2026-12-14T08:40:00Z"), at("2026-12-14T08:50:00Z"));
    entry(kEntry, at("2026-12-14T09:30:00Z"), 2, 1);
    screenshot(kShot, kEntry, at("2026-12-14T09:10:00Z"));
    server.reply("POST", "/v1/agent/screenshot-discards", json_reply(401, ""));
    server.reply("PUT", "/v1/agent/time-entries/*", json_reply(204, ""));
    server.reply("POST", "/v1/agent/screenshots", json_reply(201, "{}"));
    EXPECT_EQ(round()->kind, SyncOutcome::Kind::Revoked);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(count("pending_discards"), 2);
    EXPECT_EQ(scalar("SELECT ended_at FROM time_entries WHERE id = '" + kCut.to_string() + "'"),
              at("2026-12-14T07:50:00Z"));
    EXPECT_EQ(count("time_entries", "synced_revision = revision"), 0);
    EXPECT_EQ(count("screenshot_outbox"), 1);
}

TEST_F(Round, FortyFiveScreenshotsGoInBatchesUntilNoneIsLeft) {
    entry(kEntry, at("2026-12-14T09:00:00Z"), 1, 1);
    for (int i = 0; i < 45; ++i) screenshot(Uuid::random_v4(), kEntry, at("2026-12-14T08:00:00Z") + i * 1000);
    server.reply("POST", "/v1/agent/screenshots", json_reply(201, "{}"));
    EXPECT_EQ(round()->kind, SyncOutcome::Kind::Done);
    EXPECT_EQ(count("sent_screenshots"), 45);
    EXPECT_EQ(server.requests().size(), 45u);
}

TEST_F(Round, NoticeOutdatedAtABreakDropsTheHeldPlanRefusal) {
    accept_privacy_notice();
    {
        auto db = core->database.lock();
        Block work = work_block(kBlock, 540, 600);
        ASSERT_TRUE(upsert_day_plan(**db, {2026, 12, 14}, 0, std::span<const Block>(&work, 1), PlanOrigin::edited()));
        ASSERT_TRUE(
            insert_break(**db, kBreak, BreakKind::meal, at("2026-12-14T11:00:00Z"), at("2026-12-14T11:30:00Z")));
        ASSERT_TRUE(insert_break(**db, Uuid::random_v4(), BreakKind::meal, at("2026-12-14T12:00:00Z"),
                                 at("2026-12-14T12:30:00Z")));
    }
    server.reply("PUT", "/v1/agent/day-plan", json_reply(400, R"({"error":{"code":"x","message":"m"}})"));
    server.reply("PUT", "/v1/agent/breaks/*",
                 json_reply(409, R"({"error":{"code":"privacy_notice_outdated","message":"m"}})"));
    EXPECT_EQ(round()->kind, SyncOutcome::Kind::Done);
    EXPECT_EQ(server.requests().size(), 2u) << "the second break waits for the new notice";
}

TEST_F(Round, ScreenshotRulesOfTheQuery) {
    const Uuid refused_entry = Uuid::random_v4();
    const Uuid accepted_once = Uuid::random_v4();
    entry(refused_entry, at("2026-12-14T09:00:00Z"), 1, 0);
    entry(accepted_once, at("2026-12-14T09:00:00Z"), 2, 1);
    exec("UPDATE time_entries SET rejected_reason = 'other', rejection_reported = 1");
    screenshot(Uuid::random_v4(), refused_entry, at("2026-12-14T08:10:00Z"));
    screenshot(kShot, accepted_once, at("2026-12-14T08:20:00Z"));
    server.reply("POST", "/v1/agent/screenshots", json_reply(400, R"({"error":{"code":"Bad_Image","message":"m"}})"));
    EXPECT_EQ(round()->kind, SyncOutcome::Kind::Done);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(text("SELECT rejected_reason FROM screenshot_outbox WHERE id = '" + kShot.to_string() + "'"),
              "Bad_Image");
}

TEST_F(Round, AStopRequestEndsTheRoundBeforeItsNextRequest) {
    entry(kEntry, at("2026-12-14T09:00:00Z"));
    std::stop_source stop;
    stop.request_stop();
    auto client = api::current_agent_client(clients);
    RoundContext rc{*core, *client, api.port, stop.get_token()};
    EXPECT_EQ(sync_round(rc)->kind, SyncOutcome::Kind::Stopped);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(count("time_entries", "synced_revision = 0"), 1);
}

TEST_F(Round, UsageSummaryStaysUntilTheStoppedEntrysLatestRevisionIsAccepted) {
    entry(kEntry, at("2026-12-14T09:00:00Z"), 5, 4);
    exec("UPDATE time_entries SET is_running = 1, app_usage = x'0102'");
    server.reply("PUT", "/v1/agent/time-entries/*", json_reply(204, ""));
    EXPECT_EQ(round()->kind, SyncOutcome::Kind::Done);
    EXPECT_NE(server.requests().back().body.find(R"("app_usage":"AQI=")"), std::string::npos);
    EXPECT_EQ(scalar("SELECT synced_revision FROM time_entries"), 5);
    EXPECT_EQ(scalar("SELECT app_usage IS NOT NULL FROM time_entries"), 1);
    exec("UPDATE time_entries SET is_running = 0, revision = 6");
    EXPECT_EQ(round()->kind, SyncOutcome::Kind::Done);
    EXPECT_EQ(scalar("SELECT app_usage IS NULL FROM time_entries"), 1);
}

TEST_F(Round, AnEditWhileTheRequestIsInFlightIsSentNextRound) {
    entry(kEntry, at("2026-12-14T09:00:00Z"), 2, 1);
    FakeReply slow = json_reply(204, "");
    slow.delay = std::chrono::milliseconds(400);
    server.reply_once("PUT", "/v1/agent/time-entries/*", slow);
    server.reply("PUT", "/v1/agent/time-entries/*", json_reply(204, ""));
    std::thread editor([&] {
        while (server.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        exec("UPDATE time_entries SET revision = 3, ended_at = ended_at + 60000");
    });
    EXPECT_EQ(round()->kind, SyncOutcome::Kind::Done);
    editor.join();
    EXPECT_EQ(scalar("SELECT synced_revision FROM time_entries"), 2);
    EXPECT_EQ(round()->kind, SyncOutcome::Kind::Done);
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_NE(server.requests()[1].body.find(R"("revision":3)"), std::string::npos);
    EXPECT_EQ(scalar("SELECT synced_revision FROM time_entries"), 3);
}

TEST_F(Round, AnEnrollmentReplacedMidRoundStopsItAtTheNextStep) {
    entry(kEntry, at("2026-12-14T09:00:00Z"), 2, 1);
    entry(kRejected, at("2026-12-13T09:00:00Z"), 1, 1);
    exec("UPDATE time_entries SET rejected_reason = 'other' WHERE id = '" + kRejected.to_string() + "'");
    FakeReply slow = json_reply(204, "");
    slow.delay = std::chrono::milliseconds(300);
    server.reply("PUT", "/v1/agent/time-entries/*", slow);
    std::thread enroller([&] {
        while (server.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        exec("UPDATE enrollment SET device_id = '" + Uuid::random_v4().to_string() + "'");
    });
    EXPECT_EQ(round()->kind, SyncOutcome::Kind::NotEnrolled);
    enroller.join();
    EXPECT_EQ(scalar("SELECT synced_revision FROM time_entries WHERE id = '" + kEntry.to_string() + "'"), 2);
    EXPECT_TRUE(server.requests_to("POST", "/v1/agent/rejected-entries").empty());
}

TEST(CaptureInterval, LatestOfStartPreviousCaptureAndWindow) {
    auto db = open_memory_database();
    ASSERT_TRUE(db.has_value());
    const Uuid e = Uuid::random_v4();
    auto start = [&](const char* started) {
        EXPECT_TRUE(execute(*db, "DELETE FROM sent_screenshots; "));
        EXPECT_TRUE(execute(*db, "DELETE FROM time_entries"));
        EXPECT_TRUE(execute(*db,
                            "INSERT INTO time_entries (id, started_at, ended_at, is_running) VALUES (?1, ?2, ?2, 1)",
                            e.to_string(), at(started)));
    };
    start("2026-12-14T09:30:00Z");
    EXPECT_EQ(*capture_interval_start(*db, e, at("2026-12-14T10:07:00Z"), 420), at("2026-12-14T10:00:00Z"));
    start("2026-12-14T10:03:00Z");
    EXPECT_EQ(*capture_interval_start(*db, e, at("2026-12-14T10:07:00Z"), 420), at("2026-12-14T10:03:00Z"));
    start("2026-12-14T09:30:00Z");
    EXPECT_TRUE(execute(
        *db, "INSERT INTO sent_screenshots (id, time_entry_id, captured_at, interval_start) VALUES (?1, ?2, ?3, ?3)",
        Uuid::random_v4().to_string(), e.to_string(), at("2026-12-14T10:02:00Z")));
    EXPECT_EQ(*capture_interval_start(*db, e, at("2026-12-14T10:07:00Z"), 420), at("2026-12-14T10:02:00Z"));
    // A later capture does not count, and an unknown entry leaves the window.
    EXPECT_EQ(*capture_interval_start(*db, e, at("2026-12-14T10:01:00Z"), 420), at("2026-12-14T09:54:00Z"));
    EXPECT_EQ(*capture_interval_start(*db, Uuid::random_v4(), at("2026-12-14T10:07:00Z"), 0),
              at("2026-12-14T10:07:00Z"));
}

}  // namespace
}  // namespace qv::sync::test
