// Today's plan, saving a plan, the break commands and working through a break block, over a
// real store on a fake clock. The fixture's clock starts at 2026-12-14T10:00Z: 11:00 on a
// Monday in Berlin (+60), minute 660.
#include <fmt/format.h>

#include "engine/breaks.hpp"
#include "engine/commands.hpp"
#include "engine/plan_commands.hpp"
#include "engine/timer.hpp"
#include "fixture.hpp"
#include "plan/commands.hpp"
#include "store/enrollment.hpp"

namespace qv {
namespace {

using test::at;

constexpr const char* kDeep = "d0000000-0000-4000-8000-000000000001";
constexpr const char* kLunch = "d0000000-0000-4000-8000-000000000002";
constexpr const char* kMail = "d0000000-0000-4000-8000-000000000003";
constexpr const char* kRoutine = "e0000000-0000-4000-8000-000000000001";
const Millis kMidnight = at("2026-12-13T23:00:00Z");  // local midnight of 2026-12-14

std::string block(const char* id, const char* kind, int start, int end, const char* placement = "flexible") {
    return fmt::format(
        R"({{"id":"{}","name":"{}","kind":"{}","start":{},"end":{},"placement":"{}","shortened":false}})", id,
        kind == std::string("work") ? "Deep" : "Lunch", kind, start, end, placement);
}

class PlanCommands : public test::EngineTest {
protected:
    plan::PlanContext plan_ctx{core->database};

    std::string local(std::uint32_t minute = 660, const char* day = "2026-12-14", int offset = 60) {
        return fmt::format(R"("local":{{"day":"{}","weekday":0,"offsetMinutes":{},"minute":{}}})", day, offset, minute);
    }
    CommandResult run(CommandResult (*cmd)(EngineContext&, const json::Value&), const std::string& args) {
        return cmd(*ctx, json::parse_strict(args).value());
    }
    json::Value ok(CommandResult (*cmd)(EngineContext&, const json::Value&), const std::string& args) {
        auto r = run(cmd, args);
        if (!r) ADD_FAILURE() << args << ": " << r.error();
        return r.value_or(nullptr);
    }
    json::Value today(std::uint32_t minute = 660) {
        return ok(today_plan_command, "{" + local(minute) + fmt::format(R"(,"dayStartMs":{}}})", kMidnight));
    }
    void save_plan(const std::string& blocks) {
        ok(save_day_plan_command, "{" + local() + R"(,"blocks":[)" + blocks + "]}");
    }
    void minute(std::uint32_t m) { clock.now = kMidnight + std::int64_t{m} * 60'000; }
    std::vector<std::string> activity() {
        std::vector<std::string> codes;
        auto db = core->database.lock();
        auto st = (*db)->prepare("SELECT code FROM activity_events ORDER BY id");
        while (st->step().value()) codes.push_back(st->text(0).value());
        return codes;
    }
    std::int64_t count(const std::string& where) { return scalar("SELECT COUNT(*) FROM " + where); }
};

TEST_F(PlanCommands, EmptyDayRepliesEveryMemberInOrder) {
    auto t = today();
    std::vector<std::string> keys;
    for (const auto& [k, v] : t.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"blocks", "routineId", "edited", "openBreak", "minimum", "noticeAccepted",
                                              "breakSecondsToday", "loggedSeconds"}));
    EXPECT_EQ(json::write(t), R"({"blocks":[],"routineId":null,"edited":false,"openBreak":null,"minimum":null,)"
                              R"("noticeAccepted":false,"breakSecondsToday":0,"loggedSeconds":{}})");
    EXPECT_EQ(count("day_plans"), 0);
    EXPECT_EQ(port.status_changed, 0);
}

TEST_F(PlanCommands, RoutineCopyThenEditThenApplyingARoutine) {
    auto saved = plan::save_routine_command(
        plan_ctx,
        json::parse_strict(fmt::format(R"({{"routine":{{"id":"{}","name":"Weekdays","days":31,"blocks":[{}]}}}})",
                                       kRoutine, block(kDeep, "work", 540, 720)))
            .value());
    ASSERT_TRUE(saved) << saved.error();
    auto t = today();
    EXPECT_EQ(t["routineId"], kRoutine);
    EXPECT_EQ(t["edited"], false);

    save_plan(block(kDeep, "work", 600, 700));
    EXPECT_EQ(port.wakes, 1);
    EXPECT_EQ(port.status_changed, 1);
    t = today();
    EXPECT_EQ(t["routineId"], nullptr);
    EXPECT_EQ(t["edited"], true);
    EXPECT_EQ(t["blocks"][0]["start"], 600);
    EXPECT_EQ(scalar("SELECT revision FROM day_plans"), 2);

    ok(save_day_plan_command, "{" + local() + R"(,"blocks":[],"routineId":")" + kRoutine + "\"}");
    t = today();
    EXPECT_EQ(t["routineId"], kRoutine);
    EXPECT_EQ(t["edited"], false);
}

TEST_F(PlanCommands, SaveRefusesBeforeStoring) {
    const std::string cases[] = {
        "{" + local() + R"(,"blocks":[],"routineId":"not-a-uuid"})",
        "{" + local() + R"(,"blocks":[{"id":"x"}]})",
        "{" + local(660, "2026-12-14", 1560) + R"(,"blocks":[]})",
        "{" + local(660, "2026-02-30") + R"(,"blocks":[]})",
        R"({"blocks":[]})",
    };
    for (const auto& args : cases) EXPECT_FALSE(run(save_day_plan_command, args)) << args;
    EXPECT_EQ(run(save_day_plan_command, cases[2]).error(), "the time zone offset is not valid");
    EXPECT_TRUE(run(save_day_plan_command, cases[0]).error().find("UUID parsing failed: ") != std::string::npos);
    EXPECT_EQ(count("day_plans"), 0);
    EXPECT_EQ(port.wakes + port.status_changed, 0);
}

// Blocks loaded for one day and saved after midnight never replace the next day's plan.
TEST_F(PlanCommands, SaveForThePlanOfAnotherDayIsRefused) {
    save_plan(block(kDeep, "work", 540, 600));
    const std::string yesterday = block(kLunch, "meal", 720, 780);
    const std::string after_midnight = "{" + local(5, "2026-12-15") + R"(,"blocks":[)" + yesterday + "]";
    auto r = run(save_day_plan_command, after_midnight + R"(,"loadedDay":"2026-12-14"})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "This plan is for another day. It has been reloaded.");
    r = run(save_day_plan_command, after_midnight + R"(,"loadedDay":"2026-13-01"})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the day is not a valid date");
    EXPECT_FALSE(run(save_day_plan_command, after_midnight + R"(,"loadedDay":14})"));
    EXPECT_EQ(count("day_plans"), 1);
    EXPECT_EQ(port.status_changed, 1);

    // The day it was loaded for, or no day named (null too): stored.
    ok(save_day_plan_command, after_midnight + R"(,"loadedDay":"2026-12-15"})");
    ok(save_day_plan_command, "{" + local() + R"(,"blocks":[],"loadedDay":null})");
    EXPECT_EQ(count("day_plans"), 2);
}

TEST_F(PlanCommands, InvalidOffsetFailsTodayEvenWithAStoredPlan) {
    save_plan("");
    auto r = run(today_plan_command, "{" + local(660, "2026-12-14", 1560) + R"(,"dayStartMs":0})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the time zone offset is not valid");
}

TEST_F(PlanCommands, ProgressBreaksMinimumAndNotice) {
    enroll();
    save_plan(block(kDeep, "work", 540, 720) + "," + block(kLunch, "meal", 720, 780) + "," +
              block(kMail, "work", 780, 840, "fixed"));
    // A running entry started yesterday counts up to its stored end; a rejected one never.
    exec(
        fmt::format("INSERT INTO time_entries (id, started_at, ended_at, is_running, revision) VALUES "
                    "('a0000000-0000-4000-8000-000000000001', {}, {}, 1, 1)",
                    kMidnight - 3'600'000, kMidnight + 600 * 60'000 + 900));
    exec(
        fmt::format("INSERT INTO time_entries (id, started_at, ended_at, is_running, revision, rejected_reason) "
                    "VALUES ('a0000000-0000-4000-8000-000000000002', {}, {}, 0, 1, 'other')",
                    kMidnight + 780 * 60'000, kMidnight + 840 * 60'000));
    // An open break that began before the day counts from the day's start to now.
    exec(
        fmt::format("INSERT INTO breaks (id, kind, started_at, ends_at, ended_at, revision, synced_revision) VALUES "
                    "('b0000000-0000-4000-8000-000000000001', 'pomodoro', {}, {}, NULL, 1, 0)",
                    kMidnight - 60'000, kMidnight + 60'000));
    set_state([](EngineState& s) { s.work_minimum = WorkMinimum{WorkMinimum::Mode::Week, 2400, 0b11111}; });
    exec("INSERT INTO notices (name, state) VALUES ('privacy_notice', '2026-12-31')");

    auto t = today();
    EXPECT_EQ(t["loggedSeconds"][kDeep], 3600);
    EXPECT_EQ(t["loggedSeconds"][kMail], 0);
    EXPECT_FALSE(t["loggedSeconds"].contains(kLunch));
    EXPECT_EQ(t["breakSecondsToday"], (clock.now - kMidnight) / 1000);
    EXPECT_EQ(json::write(t["openBreak"]), fmt::format(R"({{"kind":"pomodoro","startedAtMs":{},"endsAtMs":{}}})",
                                                       kMidnight - 60'000, kMidnight + 60'000));
    EXPECT_EQ(json::write(t["minimum"]), R"({"mode":"week","minutes":2400,"workDays":31})");
    EXPECT_EQ(t["noticeAccepted"], true);

    exec("UPDATE notices SET state = '2026-01-01' WHERE name = 'privacy_notice'");
    EXPECT_EQ(today()["noticeAccepted"], false);

    // A day start beyond the year 9999 counts from now on.
    auto far = ok(today_plan_command, "{" + local() + R"(,"dayStartMs":9000000000000000})");
    EXPECT_EQ(far["breakSecondsToday"], 0);
    EXPECT_EQ(far["loggedSeconds"][kDeep], 0);
}

TEST_F(PlanCommands, PoisonedLocksGiveTheirTexts) {
    core->state.mark_poisoned();
    EXPECT_EQ(run(today_plan_command, "{" + local() + R"(,"dayStartMs":0})").error(),
              "internal state lock is poisoned");
    core->database.mark_poisoned();
    EXPECT_EQ(run(today_plan_command, "{" + local() + R"(,"dayStartMs":0})").error(),
              "the local database lock is poisoned");
    EXPECT_EQ(run(save_day_plan_command, "{" + local() + R"(,"blocks":[]})").error(),
              "the local database lock is poisoned");
}

// ---- breaks ----

class Breaks : public PlanCommands {
protected:
    Breaks() {
        enroll();
        minute(600);
    }
    json::Value open_break() {
        return today(static_cast<std::uint32_t>((clock.now - kMidnight) / 60'000))["openBreak"];
    }
    std::string start_args(std::uint32_t m, const char* kind, int minutes) {
        return "{" + local(m) + fmt::format(R"(,"kind":"{}","minutes":{}}})", kind, minutes);
    }
};

TEST_F(Breaks, StartWhileTheTimerRunsStopsItAndRefitsThePlan) {
    save_plan(block(kDeep, "work", 540, 720) + "," + block(kMail, "work", 720, 780));
    ASSERT_TRUE(start_timer_command(*ctx, json::Value::object()));
    const int emitted = port.status_changed, woken = port.wakes;
    ok(start_break_command, start_args(600, "meal", 30));

    EXPECT_EQ(count("time_entries WHERE is_running = 1"), 0);
    EXPECT_EQ(scalar("SELECT ended_at FROM time_entries"), clock.now);
    EXPECT_EQ(json::write(open_break()),
              fmt::format(R"({{"kind":"meal","startedAtMs":{},"endsAtMs":{}}})", clock.now, clock.now + 1'800'000));
    EXPECT_EQ(scalar("SELECT revision FROM breaks"), 1);
    auto blocks = today(600)["blocks"];
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[1]["name"], "Meal");
    EXPECT_EQ(blocks[3]["start"], 750);
    EXPECT_EQ(scalar("SELECT edited FROM day_plans"), 1);  // the refit keeps the plan's marks
    EXPECT_EQ(activity().back(), "meal_break_started");
    EXPECT_EQ(port.status_changed, emitted + 1);
    EXPECT_EQ(port.wakes, woken + 1);
}

TEST_F(Breaks, OutsideWorkOrWithAWorkKindTheAskedLengthAndNoPlanChange) {
    ok(start_break_command, start_args(600, "meal", 30));
    EXPECT_EQ(open_break()["endsAtMs"], clock.now + 1'800'000);
    EXPECT_EQ(count("day_plans"), 0);
    EXPECT_EQ(count("time_entries"), 0);
    ok(back_to_work_command, "{}");

    save_plan(block(kDeep, "work", 540, 720));
    ok(start_break_command, start_args(600, "work", 20));
    EXPECT_EQ(open_break()["kind"], "personal");
    EXPECT_EQ(open_break()["endsAtMs"], clock.now + 1'200'000);
    EXPECT_EQ(scalar("SELECT revision FROM day_plans"), 1);
}

TEST_F(Breaks, AFixedBlockShortensTheBreak) {
    save_plan(block(kDeep, "work", 540, 720) + "," + block(kMail, "work", 620, 640, "fixed"));
    ok(start_break_command, start_args(600, "personal", 45));
    EXPECT_EQ(open_break()["endsAtMs"], clock.now + 20 * 60'000);
    EXPECT_EQ(open_break()["kind"], "personal");
}

TEST_F(Breaks, ASecondBreakStartsNothing) {
    save_plan(block(kDeep, "work", 540, 720));
    ok(start_pomodoro_break_command, R"({"minutes":5})");
    const Millis first_end = clock.now + 300'000;
    minute(601);
    ok(start_break_command, start_args(601, "meal", 30));
    EXPECT_EQ(scalar("SELECT revision FROM day_plans"), 1);  // no plan shows a break not taken
    ok(start_pomodoro_break_command, R"({"minutes":25})");
    EXPECT_EQ(count("breaks"), 1);
    EXPECT_EQ(open_break()["kind"], "pomodoro");
    EXPECT_EQ(open_break()["endsAtMs"], first_end);
    EXPECT_EQ(activity(), (std::vector<std::string>{"pomodoro_break_started"}));
}

TEST_F(Breaks, LengthsOutsideOneMinuteToADayAreRefused) {
    for (const char* m : {"0", "1441"}) {
        EXPECT_EQ(run(start_pomodoro_break_command, fmt::format(R"({{"minutes":{}}})", m)).error(),
                  "a break lasts from 1 minute to 24 hours");
        EXPECT_EQ(run(add_break_time_command, fmt::format(R"({{"minutes":{}}})", m)).error(),
                  "a break lasts from 1 minute to 24 hours");
        EXPECT_EQ(run(start_break_command, start_args(600, "meal", std::stoi(m))).error(),
                  "a break lasts from 1 minute to 24 hours");
    }
    EXPECT_FALSE(run(add_break_time_command, R"({"minutes":-1})"));
    EXPECT_EQ(count("breaks"), 0);
}

TEST_F(Breaks, ExtendMovesOnlyThePlannedEnd) {
    ok(add_break_time_command, R"({"minutes":10})");  // nothing open: nothing changes, still an event
    EXPECT_EQ(port.status_changed, 1);
    ok(start_pomodoro_break_command, R"({"minutes":5})");
    const int woken = port.wakes;
    ok(add_break_time_command, R"({"minutes":10})");
    EXPECT_EQ(open_break()["endsAtMs"], clock.now + 15 * 60'000);
    EXPECT_EQ(scalar("SELECT revision FROM breaks"), 1);
    EXPECT_EQ(port.wakes, woken);  // the planned end is never sent
}

TEST_F(Breaks, BackToWorkEndsTheBreakAndStartsTheTimer) {
    ok(start_break_command, start_args(600, "meal", 30));
    minute(610);
    ok(back_to_work_command, "{}");
    EXPECT_EQ(open_break(), nullptr);
    EXPECT_EQ(scalar("SELECT ended_at FROM breaks"), clock.now);
    EXPECT_EQ(scalar("SELECT revision FROM breaks"), 2);
    EXPECT_EQ(scalar("SELECT started_at FROM time_entries WHERE is_running = 1"), clock.now);
    EXPECT_EQ(read_state([](EngineState& s) { return s.next_capture_at; }), clock.now + 300'000);
    EXPECT_EQ(activity(), (std::vector<std::string>{"meal_break_started", "back_to_work"}));

    // While the timer runs it starts nothing, but schedules the next screenshot afresh.
    minute(620);
    ok(back_to_work_command, "{}");
    EXPECT_EQ(count("time_entries"), 1);
    EXPECT_EQ(read_state([](EngineState& s) { return s.next_capture_at; }), clock.now + 300'000);
    EXPECT_EQ(activity().back(), "back_to_work");
}

TEST_F(Breaks, TheLoopResumesAfterThePlannedEndAndStartTimerEndsABreak) {
    ok(start_break_command, start_args(600, "personal", 15));
    minute(616);
    auto open = read_open_break_locked(*core);
    ASSERT_TRUE(open && *open);
    ASSERT_LT((*open)->ends_at, clock.now);
    ASSERT_TRUE(resume_work(*core, clock.now, thread_capture_rng()));
    EXPECT_EQ(scalar("SELECT ended_at FROM breaks"), clock.now);
    EXPECT_EQ(count("time_entries WHERE is_running = 1"), 1);

    ASSERT_TRUE(pause_timer_command(*ctx, json::Value::object()));
    ok(start_pomodoro_break_command, R"({"minutes":5})");
    minute(700);  // long past its end: a pomodoro break stays open until work resumes
    EXPECT_NE(open_break(), nullptr);
    ASSERT_TRUE(start_timer_command(*ctx, json::Value::object()));
    EXPECT_EQ(open_break(), nullptr);
    EXPECT_EQ(count("breaks WHERE ended_at IS NULL"), 0);
}

TEST_F(Breaks, NotEnrolledRefusesAndLeavesThePlan) {
    exec("DELETE FROM enrollment");
    save_plan(block(kDeep, "work", 540, 720));
    auto r = run(start_break_command, start_args(600, "meal", 30));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Enroll this computer before starting the timer.");
    EXPECT_EQ(scalar("SELECT revision FROM day_plans"), 1);
    EXPECT_EQ(count("breaks"), 0);
    EXPECT_EQ(run(back_to_work_command, "{}").error(), "Enroll this computer before starting the timer.");
}

TEST_F(Breaks, PlanStopAndBreakRowLandTogether) {
    save_plan(block(kDeep, "work", 540, 720));
    ASSERT_TRUE(start_timer_command(*ctx, json::Value::object()));
    exec("CREATE TRIGGER no_breaks BEFORE INSERT ON breaks BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto r = run(start_break_command, start_args(600, "meal", 30));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("refused"), std::string::npos) << r.error();
    EXPECT_EQ(count("time_entries WHERE is_running = 1"), 1);  // the stop was rolled back
    EXPECT_EQ(scalar("SELECT revision FROM day_plans"), 1);    // and so was the refit
    exec("DROP TRIGGER no_breaks");

    ASSERT_TRUE(pause_timer_command(*ctx, json::Value::object()));
    ok(start_pomodoro_break_command, R"({"minutes":5})");
    exec("CREATE TRIGGER no_entries BEFORE INSERT ON time_entries BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_FALSE(run(back_to_work_command, "{}"));
    EXPECT_EQ(count("breaks WHERE ended_at IS NULL"), 1);  // the break end was rolled back
}

// ---- working through a break block ----

TEST_F(PlanCommands, WorkThroughAMealBlockAtItsFirstMiddleAndLastMinute) {
    struct Case {
        std::uint32_t minute;
        std::string blocks;  // name start-end, * shortened
    };
    const Case cases[] = {
        {720, "Deep 540-720, Work 720-780, Deep 780-840"},
        {735, "Deep 540-720, Lunch 720-735 *, Work 735-780, Deep 780-840"},
        {779, "Deep 540-720, Lunch 720-779 *, Work 779-780, Deep 780-840"},
        {780, "Deep 540-720, Lunch 720-780, Deep 780-840"},  // the end is exclusive: nothing changes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minute);
        exec("DELETE FROM day_plans");
        auto saved = plan::save_routine_command(
            plan_ctx,
            json::parse_strict(fmt::format(R"({{"routine":{{"id":"{}","name":"W","days":1,"blocks":[{},{},{}]}}}})",
                                           kRoutine, block(kDeep, "work", 540, 720), block(kLunch, "meal", 720, 780),
                                           block(kMail, "work", 780, 840)))
                .value());
        ASSERT_TRUE(saved);
        const int emitted = port.status_changed, woken = port.wakes;
        ok(work_through_break_block_command, "{" + local(c.minute) + "}");
        EXPECT_EQ(port.status_changed, emitted + 1);
        EXPECT_EQ(port.wakes, woken + 1);
        std::string shown;
        const auto t = today(c.minute);
        for (const auto& b : t["blocks"]) {
            shown += fmt::format("{}{} {}-{}{}", shown.empty() ? "" : ", ", b["name"].get<std::string>(),
                                 b["start"].get<int>(), b["end"].get<int>(), b["shortened"].get<bool>() ? " *" : "");
        }
        EXPECT_EQ(shown, c.blocks);
        const bool changed = c.minute < 780;
        EXPECT_EQ(scalar("SELECT edited FROM day_plans"), changed ? 1 : 0);
        EXPECT_EQ(scalar("SELECT routine_id IS NULL FROM day_plans"), changed ? 1 : 0);
    }
}

TEST_F(PlanCommands, CommandSpanListsTheNamesOnTheMainThread) {
    std::vector<std::string> names;
    for (const auto& c : plan_engine_commands()) {
        names.emplace_back(c.name);
        EXPECT_FALSE(c.task);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"today_plan", "save_day_plan", "work_through_break_block", "start_break",
                                               "start_pomodoro_break", "add_break_time", "back_to_work"}));
}

}  // namespace
}  // namespace qv
