// What the server reads from us and what we read from it.
#include <gtest/gtest.h>

#include "sync/bodies.hpp"

namespace qv::sync {
namespace {

Millis at(const char* text) { return *parse_rfc3339_millis(text); }

api::HttpResponse reply(std::string body, bool complete = true) {
    api::HttpResponse r;
    r.status = 200;
    r.body = std::move(body);
    r.body_complete = complete;
    return r;
}

const Uuid kId = *Uuid::parse("0a0a0a0a-0a0a-4a0a-8a0a-0a0a0a0a0a0a");

Block block(std::string name, BlockKind kind, std::uint32_t start, std::uint32_t end) {
    Block b;
    b.id = kId;
    b.name = std::move(name);
    b.kind = kind;
    b.start = start;
    b.end = end;
    return b;
}

TEST(SyncBodies, TimeEntryLeavesOutAbsentUsageAndWritesNull) {
    TimeEntry e{kId, at("2026-12-14T09:00:00Z"), at("2026-12-14T10:15:30.250Z"), false, std::nullopt, 4, std::nullopt};
    EXPECT_EQ(*time_entry_body(e),
              R"({"revision":4,"started_at":"2026-12-14T09:00:00Z","ended_at":"2026-12-14T10:15:30.25Z",)"
              R"("is_running":false,"note":null})");
    e.is_running = true;
    e.note = "say \"hi\"";
    e.app_usage = std::vector<std::uint8_t>{0xfb, 0xff};
    EXPECT_EQ(*time_entry_body(e),
              R"({"revision":4,"started_at":"2026-12-14T09:00:00Z","ended_at":"2026-12-14T10:15:30.25Z",)"
              R"("is_running":true,"note":"say \"hi\"","app_usage":"+/8="})");
    // Year -1 cannot be written as RFC 3339: the body is not prepared, nothing is sent.
    e.started_at = at("0000-01-01T00:00:00Z") - 1000;
    ASSERT_FALSE(time_entry_body(e).has_value());
    EXPECT_EQ(time_entry_body(e).error().kind(), ApiError::Kind::RequestNotPrepared);
}

TEST(SyncBodies, RefusalReasonsKeepOnlyTheKnownCodes) {
    auto server = [](std::string code) { return ApiError::server({std::move(code), "m"}); };
    EXPECT_EQ(entry_refusal_reason(server("time_entry_frozen")), "time_entry_frozen");
    EXPECT_EQ(entry_refusal_reason(server("invalid_interval")), "invalid_interval");
    EXPECT_EQ(entry_refusal_reason(server("TIME_ENTRY_FROZEN")), "other");
    EXPECT_EQ(entry_refusal_reason(server("time_entry_missing")), "other");
    EXPECT_EQ(entry_refusal_reason(ApiError::unexpected_response()), "other");
    EXPECT_EQ(screenshot_refusal_reason(server("Image_Too_Big")), "Image_Too_Big");
    EXPECT_EQ(screenshot_refusal_reason(ApiError::request_not_prepared()), "rejected");
    for (auto r : {RejectionReason::overlap, RejectionReason::closed_entry, RejectionReason::before_enrollment,
                   RejectionReason::in_future, RejectionReason::edited_in_panel, RejectionReason::deleted_in_panel,
                   RejectionReason::other_device, RejectionReason::invalid_times, RejectionReason::other})
        EXPECT_EQ(rejection_code(rejection_server_code(r)), r);
}

TEST(SyncBodies, RejectionReport) {
    RejectedTimeEntry r{{kId, at("2026-12-14T09:00:00Z"), at("2026-12-14T10:00:00Z"), false, "n", 2, std::nullopt},
                        RejectionReason::other_device};
    EXPECT_EQ(*rejection_report_body(r),
              R"({"entry_id":"0a0a0a0a-0a0a-4a0a-8a0a-0a0a0a0a0a0a","revision":2,"started_at":"2026-12-14T09:00:00Z",)"
              R"("ended_at":"2026-12-14T10:00:00Z","note":"n","reason":"time_entry_conflict"})");
}

TEST(SyncBodies, DayPlanSendsWorkBlocksInThePlansOffset) {
    Block meal = block("Lunch", BlockKind::meal, 720, 780);
    Block work = block("Deep work", BlockKind::work, 540, 720);
    work.placement = Placement::fixed;
    work.pomodoro = Pomodoro{25, 5};
    Block empty = block("x", BlockKind::work, 600, 600);
    Block backwards = block("y", BlockKind::work, 700, 600);
    DayPlanRow plan{{2026, 3, 7}, 7200, {meal, work, empty, backwards}, 3};
    EXPECT_EQ(*day_plan_body(plan),
              R"({"day":"2026-03-07","blocks":[{"id":"0a0a0a0a-0a0a-4a0a-8a0a-0a0a0a0a0a0a","name":"Deep work",)"
              R"("starts_at":"2026-03-07T09:00:00+02:00","ends_at":"2026-03-07T12:00:00+02:00","placement":"fixed",)"
              R"("pomodoro":{"work_minutes":25,"break_minutes":5}}]})");
    DayPlanRow late{{2026, 3, 7}, 0, {block("Late", BlockKind::work, 1380, 1440)}, 1};
    auto wire = day_plan_to_wire(late.blocks, late.day, late.offset_seconds);
    ASSERT_EQ(wire.size(), 1u);
    EXPECT_EQ(wire[0].ends_at, at("2026-03-08T00:00:00Z"));
    DayPlanRow none{{2026, 3, 7}, -3600, {meal}, 1};
    EXPECT_EQ(*day_plan_body(none), R"({"day":"2026-03-07","blocks":[]})");
}

TEST(SyncBodies, BreakAndScreenshotMetadata) {
    BreakRow open{kId, BreakKind::meal, at("2026-12-14T12:00:00Z"), at("2026-12-14T12:30:00Z"), std::nullopt, 1};
    EXPECT_EQ(*break_body(open), R"({"started_at":"2026-12-14T12:00:00Z","ended_at":null})");
    open.ended_at = at("2026-12-14T12:20:00.5Z");
    EXPECT_EQ(*break_body(open), R"({"started_at":"2026-12-14T12:00:00Z","ended_at":"2026-12-14T12:20:00.5Z"})");
    OutboxItem item{kId, kId, at("2026-12-14T10:07:00Z"), 2, {}, {}};
    EXPECT_EQ(*screenshot_metadata(item),
              R"({"id":"0a0a0a0a-0a0a-4a0a-8a0a-0a0a0a0a0a0a","time_entry_id":"0a0a0a0a-0a0a-4a0a-8a0a-0a0a0a0a0a0a",)"
              R"("captured_at":"2026-12-14T10:07:00Z","screen_count":2})");
}

TEST(SyncBodies, DiscardResultReadsStrictly) {
    EXPECT_EQ(*parse_discard_result(reply(R"({"seconds_removed":120,"extra":1})")), 120);
    EXPECT_EQ(*parse_discard_result(reply(" [300] ")), 300);
    for (const char* bad : {"{}", "not json", R"({"seconds_removed":1.5})", R"({"seconds_removed":"5"})",
                            R"({"seconds_removed":1,"seconds_removed":2})", R"({"seconds_removed":1} x)", "[1,2]"})
        EXPECT_FALSE(parse_discard_result(reply(bad)).has_value()) << bad;
    EXPECT_FALSE(parse_discard_result(reply(R"({"seconds_removed":120})", false)).has_value());
}

TEST(SyncBodies, TotalsReadStrictly) {
    auto t = parse_totals_body(
        reply(R"({"week_seconds":36000,"month_seconds":90000,"as_of":"2026-12-14T10:00:00+01:00","x":[]})"));
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->day_seconds, std::nullopt);
    auto null_day = parse_totals_body(
        reply(R"({"day_seconds":null,"week_seconds":1,"month_seconds":2,"as_of":"2026-12-14T10:00:00Z"})"));
    ASSERT_TRUE(null_day.has_value());
    EXPECT_EQ(null_day->day_seconds, std::nullopt);
    EXPECT_EQ(t->week_seconds, 36000);
    EXPECT_EQ(t->as_of, at("2026-12-14T09:00:00Z"));
    EXPECT_EQ(parse_totals_body(
                  reply(R"({"day_seconds":5,"week_seconds":1,"month_seconds":2,"as_of":"2026-12-14T10:00:00Z"})"))
                  ->day_seconds,
              5);
    for (const char* bad : {R"({"week_seconds":1,"as_of":"2026-12-14T10:00:00Z"})",
                            R"({"week_seconds":1e3,"month_seconds":2,"as_of":"2026-12-14T10:00:00Z"})",
                            R"({"week_seconds":1,"month_seconds":99999999999999999999,"as_of":"2026-12-14T10:00:00Z"})",
                            R"({"week_seconds":1,"month_seconds":2,"as_of":"yesterday"})"})
        EXPECT_FALSE(parse_totals_body(reply(bad)).has_value()) << bad;
}

}  // namespace
}  // namespace qv::sync
