// Background-loop ticks on a real store with fake clocks and a fake idle source: the
// timekeeping rules, breaks that ran out, the owner-window hints, retention, due screenshots
// and the closing steps.
#include "engine/tick.hpp"

#include "engine/breaks.hpp"
#include "engine/notifications.hpp"
#include "loop_fixture.hpp"
#include "store/activity.hpp"
#include "store/discards.hpp"
#include "store/plans.hpp"

namespace qv {
namespace {

using test::at;
using LoopTest = test::LoopTest;
using Locks = std::vector<OwnerLockReason>;
using Notes = std::vector<std::pair<std::string, std::string>>;

// What happens before one tick: how far each clock moves and what the idle source reads.
struct Step {
    Millis wall = 15'000;
    Millis mono = 15'000;
    Millis boot = 15'000;
    std::optional<Millis> idle_ms = 2'000;
};

struct Scenario {
    const char* name;
    std::uint32_t idle_minutes;
    Millis entry_started;     // relative to the loop's start
    std::vector<Step> steps;  // the first tick comes at once, before these
    std::optional<Millis> first_idle_ms;
    bool still_running;
    Millis ended_at;  // relative to the loop's start
    std::optional<AutoStopReason> auto_stop;
    Locks locks;
    Notes notes;
};

class Timekeeping : public test::LoopTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(Timekeeping, Scenario) {
    const Scenario& sc = GetParam();
    enroll("time_only");
    exec("UPDATE enrollment SET idle_minutes = " + std::to_string(sc.idle_minutes));
    const Millis t0 = loop_clock.wall;
    start_entry_at(t0 + sc.entry_started);
    start_loop();
    idle.value = sc.first_idle_ms ? std::optional(std::chrono::milliseconds(*sc.first_idle_ms)) : std::nullopt;
    tick();
    for (const Step& s : sc.steps) {
        loop_clock.wall += s.wall;
        loop_clock.mono += std::chrono::milliseconds(s.mono);
        loop_clock.boot += std::chrono::milliseconds(s.boot);
        idle.value = s.idle_ms ? std::optional(std::chrono::milliseconds(*s.idle_ms)) : std::nullopt;
        tick();
    }
    EXPECT_EQ(running().has_value(), sc.still_running);
    EXPECT_EQ(ended_at() - t0, sc.ended_at);
    std::optional<AutoStopReason> reason;
    {
        auto db = core->database.lock();
        auto stop = read_auto_stop(**db);
        ASSERT_TRUE(stop.has_value());
        if (*stop) reason = (*stop)->reason;
    }
    EXPECT_EQ(reason, sc.auto_stop);
    EXPECT_EQ(shell.locks, sc.locks);
    EXPECT_EQ(shell.notifications, sc.notes);
    EXPECT_EQ(failure(), std::nullopt);
    EXPECT_EQ(port.status_changed, static_cast<int>(sc.steps.size()) + 1);
    EXPECT_EQ(port.wakes, sc.still_running ? 0 : 1);
}

const Notes kNone{};
constexpr Step kAsleep(Millis ms) { return Step{ms, 0, ms, 2'000}; }
constexpr Step kIdle(Millis idle_ms) { return Step{15'000, 15'000, 15'000, idle_ms}; }

INSTANTIATE_TEST_SUITE_P(
    Tick, Timekeeping,
    ::testing::Values(
        Scenario{"ActiveWorkKeepsTheEntryAlive", 15, 0, {{}, {}, {}}, 2'000, true, 45'000, {}, {}, kNone},
        Scenario{
            "IdleJustUnderTheLimitKeepsItRunning", 5, -1'200'000, {kIdle(299'999)}, 2'000, true, 15'000, {}, {}, kNone},
        Scenario{"IdleReachingTheLimitStopsWhenIdlenessBegan",
                 5,
                 -1'200'000,
                 {kIdle(299'999), kIdle(300'000)},
                 2'000,
                 false,
                 30'000 - 300'000,
                 AutoStopReason::idle,
                 {},
                 {{"Quenlor Varez", "Timer paused after 5 minutes without activity."}}},
        Scenario{"IdleTextCarriesTheLimitNotTheMeasuredTime",
                 10,
                 -3'600'000,
                 {kIdle(840'000)},
                 2'000,
                 false,
                 15'000 - 840'000,
                 AutoStopReason::idle,
                 {},
                 {{"Quenlor Varez", "Timer paused after 10 minutes without activity."}}},
        Scenario{"LimitOfZeroStopsAtTheFirstReading",
                 0,
                 -60'000,
                 {},
                 0,
                 false,
                 0,
                 AutoStopReason::idle,
                 {},
                 {{"Quenlor Varez", "Timer paused after 0 minutes without activity."}}},
        Scenario{"IdleUnavailableNeverStops",
                 0,
                 0,
                 {{15'000, 15'000, 15'000, std::nullopt}},
                 std::nullopt,
                 true,
                 15'000,
                 {},
                 {},
                 kNone},
        Scenario{"SleepOfExactly120sIsNoSleep",
                 15,
                 0,
                 {kAsleep(120'000)},
                 2'000,
                 true,
                 120'000,
                 {},
                 {OwnerLockReason::slept},
                 kNone},
        Scenario{"SleepJustOver120sStopsAtThePreviousTick",
                 15,
                 0,
                 {kAsleep(120'001)},
                 2'000,
                 false,
                 0,
                 AutoStopReason::sleep,
                 {OwnerLockReason::slept},
                 kNone},
        Scenario{"SleepStopsAtTheStartWhenTheEntryBeganAfterThePreviousTick",
                 15,
                 20'000,
                 {{}, kAsleep(600'000)},
                 2'000,
                 false,
                 20'000,
                 AutoStopReason::sleep,
                 {OwnerLockReason::slept},
                 kNone},
        Scenario{"WallClockSetForwardWhileAwakeStopsAtThePreviousTick",
                 15,
                 0,
                 {{615'000, 15'000, 15'000, 2'000}, {}},
                 2'000,
                 false,
                 0,
                 AutoStopReason::sleep,
                 {OwnerLockReason::slept},
                 kNone},
        Scenario{"WallClockAheadJustOverTheLimitStops",
                 15,
                 0,
                 {{135'001, 15'000, 15'000, 2'000}},
                 2'000,
                 false,
                 0,
                 AutoStopReason::sleep,
                 {OwnerLockReason::slept},
                 kNone},
        // 120 s skipped is within the limit: the entry runs on, credited only with real time,
        // at the next heartbeats too.
        Scenario{"WallClockAheadByTheLimitCreditsOnlyTheTimeThatPassed",
                 15,
                 0,
                 {{135'000, 15'000, 15'000, 2'000}, {}, {}},
                 2'000,
                 true,
                 45'000,
                 {},
                 {OwnerLockReason::slept},
                 kNone},
        Scenario{"WallClockSetBackWhileAwakeKeepsTheEntry",
                 15,
                 0,
                 {{-585'000, 15'000, 15'000, 2'000}, {}},
                 2'000,
                 true,
                 0,
                 {},
                 {},
                 kNone},
        Scenario{"OwnerIsToldIdleFrom900sAtEveryTick",
                 60,
                 0,
                 {kIdle(899'999), kIdle(900'000), kIdle(915'000)},
                 2'000,
                 true,
                 45'000,
                 {},
                 {OwnerLockReason::idle, OwnerLockReason::idle},
                 kNone}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(LoopTest, FirstTickSkipsTheSleepRuleAndComparesClocksWithTheLoopStart) {
    enroll("time_only");
    start_entry_at(loop_clock.wall - 3'600'000);
    set_state([](EngineState& s) { s.last_tick_at = std::nullopt; });
    start_loop();
    loop_clock.wall += 31'000;  // the computer slept right after the loop started
    loop_clock.boot += std::chrono::milliseconds(31'000);
    tick();
    EXPECT_TRUE(running().has_value());
    EXPECT_EQ(shell.locks, (Locks{OwnerLockReason::slept}));
    EXPECT_EQ(read_state([](EngineState& s) { return s.last_tick_at; }), loop_clock.wall);
}

// Ten minutes of suspend (boot clock moving), or the wall clock set ten minutes forward while
// awake (boot clock still); then the member starts the timer before the next tick.
class StartAfterAGap : public test::LoopTest, public ::testing::WithParamInterface<Millis> {};

TEST_P(StartAfterAGap, EntryStartedJustAfterTheGapIsNotStopped) {
    enroll("time_only");
    start_loop();
    tick();
    loop_clock.wall += 600'000;
    loop_clock.boot += std::chrono::milliseconds(GetParam());
    start_entry_at(loop_clock.wall);
    loop_clock.pass(10'000);
    tick();
    ASSERT_TRUE(running().has_value());
    EXPECT_EQ(ended_at(), loop_clock.wall);
    {
        auto db = core->database.lock();
        auto stop = read_auto_stop(**db);
        ASSERT_TRUE(stop.has_value());
        EXPECT_FALSE(stop->has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(Tick, StartAfterAGap, ::testing::Values(Millis{600'000}, Millis{0}));

TEST_F(LoopTest, NotEnrolledTicksOnlyEmitAndCloseThePreviewWindow) {
    start_loop();
    tick();
    EXPECT_EQ(port.status_changed, 1);
    EXPECT_EQ(shell.preview_closes, 1);
    EXPECT_EQ(failure(), std::nullopt);
}

class Breaks : public test::LoopTest {
protected:
    void open_break(const char* kind, Millis ends_at) {
        exec(std::string("INSERT INTO breaks (id, kind, started_at, ends_at, ended_at, revision, synced_revision) "
                         "VALUES ('00000000-0000-4000-8000-0000000000b2', '") +
             kind + "', " + std::to_string(ends_at - 1'800'000) + ", " + std::to_string(ends_at) + ", NULL, 1, 0)");
    }
    void plan(const char* day, std::int32_t offset, std::vector<Block> blocks) {
        auto db = core->database.lock();
        auto date = parse_date(day);
        ASSERT_TRUE(date.has_value());
        ASSERT_TRUE(upsert_day_plan(**db, *date, offset, blocks, PlanOrigin::edited()));
    }
    static Block block(std::string name, BlockKind kind, std::uint32_t start, std::uint32_t end) {
        Block b;
        b.id = Uuid::random_v4();
        b.name = std::move(name);
        b.kind = kind;
        b.start = start;
        b.end = end;
        return b;
    }
};

TEST_F(Breaks, MealBreakThatRanOutResumesAndNamesTheWorkBlockItReturnsTo) {
    enroll("every_5_min");
    loop_clock.wall = at("2026-12-14T11:40:00Z");  // 12:40 at +01:00
    plan("2026-12-14", 3600,
         {block("Lunch", BlockKind::meal, 720, 780), block("Deep work", BlockKind::work, 750, 840)});
    open_break("meal", loop_clock.wall - 1'000);
    start_loop();
    tick();
    auto entry = running();
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->started_at, loop_clock.wall);
    EXPECT_EQ(scalar("SELECT ended_at FROM breaks"), loop_clock.wall);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM activity_events WHERE code = 'break_over_resumed'"), 1);
    EXPECT_EQ(read_state([](EngineState& s) { return s.next_capture_at; }), loop_clock.wall + 300'000);
    EXPECT_EQ(shell.notifications, (Notes{{"Break over", "Deep work continues until 2:00 PM. The timer is running."}}));
    EXPECT_EQ(port.wakes, 1);
    EXPECT_EQ(port.status_changed, 2);  // the outcome's and the tick's own
}

TEST_F(Breaks, PersonalBreakWithoutAWorkBlockToReturnTo) {
    enroll("time_only");
    loop_clock.wall = at("2026-12-14T11:40:00Z");
    plan("2026-12-14", 3600, {block("Lunch", BlockKind::meal, 720, 780)});
    open_break("personal", loop_clock.wall);
    start_loop();
    tick();
    EXPECT_TRUE(running().has_value());
    EXPECT_EQ(shell.notifications, (Notes{{"Break over", "The timer is running."}}));
}

TEST_F(Breaks, BreakNotYetOverChangesNothing) {
    enroll("time_only");
    open_break("meal", loop_clock.wall + 1);
    start_loop();
    tick();
    EXPECT_FALSE(running().has_value());
    EXPECT_TRUE(shell.notifications.empty());
}

TEST_F(Breaks, PomodoroBreakThatRanOutIsAnnouncedOnceAndWaitsForTheUser) {
    enroll("time_only");
    open_break("pomodoro", loop_clock.wall - 1'000);
    start_loop();
    for (int i = 0; i < 3; ++i) {
        tick();
        loop_clock.pass(15'000);
    }
    EXPECT_EQ(shell.notifications, (Notes{{"Break over", "Press Back to Work when you're ready."}}));
    EXPECT_EQ(scalar("SELECT announced FROM breaks"), 1);
    EXPECT_FALSE(running().has_value());
    EXPECT_EQ(port.wakes, 0);
    EXPECT_EQ(port.status_changed, 4);
}

TEST_F(Breaks, UnreadablePlanRecordsTheFailureInsteadOfNotifying) {
    enroll("time_only");
    loop_clock.wall = at("2026-12-14T11:40:00Z");
    exec(
        "INSERT INTO day_plans (day, offset_minutes, blocks, revision, synced_revision) "
        "VALUES ('2026-12-14', 60, 'not json', 1, 0)");
    open_break("meal", loop_clock.wall);
    start_loop();
    tick();
    EXPECT_TRUE(running().has_value());
    EXPECT_TRUE(shell.notifications.empty());
    EXPECT_TRUE(failure().has_value());
    EXPECT_EQ(port.wakes, 1);
    EXPECT_EQ(port.status_changed, 2);
}

TEST_F(Breaks, AnEntryRevivedDuringABreakEndsWhereItBeganAndTheBreakIsResumedOnce) {
    enroll("time_only");
    loop_clock.wall = at("2026-12-14T11:40:00Z");
    const Uuid cut = Uuid::random_v4();
    const Uuid continuation = Uuid::random_v4();
    const Millis start = at("2026-12-14T10:00:00Z");
    const Millis break_start = at("2026-12-14T11:05:00Z");
    {
        // The entry ran until a discard cut it at 10:50; the continuation it left is gone and a
        // meal break began at 11:05. Then the server refuses the discard.
        auto db = core->database.lock();
        ASSERT_TRUE(
            execute(**db,
                    "INSERT INTO time_entries (id, started_at, ended_at, is_running, revision, synced_revision) "
                    "VALUES (?1, ?2, ?3, 0, 3, 2)",
                    cut.to_string(), start, at("2026-12-14T10:50:00Z")));
        ASSERT_TRUE(insert_break(**db, Uuid::random_v4(), BreakKind::meal, break_start, loop_clock.wall - 1'000));
        PendingDiscard d{Uuid::random_v4(),
                         {at("2026-12-14T11:00:00Z"), true, 2},
                         {Uuid::random_v4(),
                          {cut, start, std::nullopt, 3},
                          at("2026-12-14T10:50:00Z"),
                          at("2026-12-14T10:55:00Z"),
                          Continuation{continuation, at("2026-12-14T11:00:00Z"), true, std::nullopt, 1}}};
        ASSERT_TRUE(apply_discard_result(**db, d, DiscardOutcome::rejected()));
    }
    EXPECT_EQ(scalar("SELECT is_running FROM time_entries WHERE id = '" + cut.to_string() + "'"), 0);
    EXPECT_EQ(scalar("SELECT ended_at FROM time_entries WHERE id = '" + cut.to_string() + "'"), break_start);

    start_loop();
    const Millis first_tick = loop_clock.wall;
    for (int i = 0; i < 4; ++i) {
        tick();
        loop_clock.pass(15'000);
    }
    EXPECT_EQ(shell.notifications, (Notes{{"Break over", "The timer is running."}}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM activity_events WHERE code = 'break_over_resumed'"), 1);
    EXPECT_EQ(scalar("SELECT ended_at FROM breaks"), first_tick);
    auto entry = running();
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->started_at, first_tick);
}

// An entry that runs beside an open break (left so by an older version) does not keep the
// break open: resuming ends it once, and the entry goes on.
TEST_F(Breaks, ResumingWithAnEntryAlreadyRunningStillEndsTheBreak) {
    enroll("time_only");
    for (const bool by_the_user : {false, true}) {
        SCOPED_TRACE(by_the_user ? "Back to Work" : "break over");
        exec("DELETE FROM time_entries; DELETE FROM breaks; DELETE FROM activity_events");
        shell.notifications.clear();
        start_entry_at(loop_clock.wall - 600'000);
        open_break("meal", loop_clock.wall - 1'000);
        start_loop();
        const Millis resumed_at = loop_clock.wall;
        if (by_the_user) {
            ASSERT_TRUE(back_to_work_command(loop_ctx, json::Value(nullptr)));
        }
        for (int i = 0; i < 4; ++i) {
            tick();
            loop_clock.pass(15'000);
        }
        EXPECT_EQ(scalar("SELECT ended_at FROM breaks"), resumed_at);
        EXPECT_EQ(shell.notifications.size(), by_the_user ? 0u : 1u);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM activity_events WHERE code = 'break_over_resumed'"),
                  by_the_user ? 0 : 1);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM time_entries"), 1);
        EXPECT_EQ(ended_at(), loop_clock.wall - 15'000) << "the heartbeat goes on";
    }
}

TEST_F(Breaks, AQuitWhileATickRunsLeavesEverythingAsTheQuitLeftIt) {
    enroll("every_5_min");
    open_break("meal", loop_clock.wall - 1'000);
    // The tick asks for the owner lock before its timekeeping; the quit comes then.
    idle.value = std::chrono::seconds(kOwnerIdleLock);
    shell.on_lock = [&] { ASSERT_TRUE(quit_app(loop_ctx)); };
    start_loop();
    tick();
    shell.on_lock = nullptr;
    loop_clock.pass(15'000);
    tick();
    EXPECT_EQ(port.exits, std::vector<int>{0});
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM time_entries"), 0);
    EXPECT_EQ(scalar("SELECT ended_at FROM breaks"), -999) << "still open";
    EXPECT_TRUE(shell.notifications.empty());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM activity_events WHERE code = 'break_over_resumed'"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM activity_events WHERE code = 'app_quit'"), 1);
    EXPECT_EQ(failure(), std::nullopt);
    // Any later start, the user's or the loop's, is refused as well.
    auto start = resume_work(*core, loop_clock.wall, thread_capture_rng());
    ASSERT_FALSE(start);
    EXPECT_EQ(start.error().display(), "Quenlor Varez is quitting.");
}

TEST_F(LoopTest, NotificationFailureIsRecordedAndTheSyncStillWakes) {
    enroll("time_only");
    exec("UPDATE enrollment SET idle_minutes = 1");
    start_entry_at(loop_clock.wall - 600'000);
    shell.notification_error = "no notification service";
    idle.value = std::chrono::milliseconds(120'000);
    start_loop();
    tick();
    EXPECT_FALSE(running().has_value());
    EXPECT_EQ(failure(), "notification failed: no notification service");
    EXPECT_EQ(port.wakes, 1);
}

TEST_F(LoopTest, RetentionRunsOncePerLocalDay) {
    enroll("time_only");
    // Berlin: today 2026-12-14, so everything before 2026-12-08T00:00+01:00 goes.
    auto event = [&](const char* when) {
        exec(std::string("INSERT INTO activity_events (code, at) VALUES ('app_opened', ") + std::to_string(at(when)) +
             ")");
    };
    event("2026-12-07T22:59:59.999Z");
    event("2026-12-07T23:00:00Z");
    start_loop();
    tick();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM activity_events"), 1);
    event("2026-12-01T12:00:00Z");
    loop_clock.wall = at("2026-12-14T22:59:59Z");  // still the 14th in Berlin
    tick();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM activity_events"), 2);
    loop_clock.wall = at("2026-12-14T23:00:00Z");  // the 15th: the 8th goes too
    tick();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM activity_events"), 0);
    EXPECT_EQ(log_lines(), std::vector<std::string>{});
}

TEST_F(LoopTest, FailedRetentionIsLoggedAtEveryTickAndTheDateStaysUnset) {
    enroll("time_only");
    exec("DROP TABLE activity_events");
    start_loop();
    tick();
    tick();
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"old_activity_not_deleted", "old_activity_not_deleted"}));
    EXPECT_EQ(read_state([](EngineState& s) { return s.retention_date; }), std::nullopt);
}

TEST_F(LoopTest, DueScreenshotRunsTheStepOnceAndCountsTheNextFromTheTick) {
    enroll("every_5_min");
    const Millis start = loop_clock.wall;
    start_entry_at(start);
    start_loop();
    std::vector<Millis> ticks;
    for (int i = 0; i <= 21; ++i) {  // 0 s .. 315 s
        tick();
        loop_clock.pass(15'000);
    }
    ASSERT_EQ(step.entries.size(), 1u);
    EXPECT_EQ(step.entries[0], running()->id);
    EXPECT_EQ(read_state([](EngineState& s) { return s.next_capture_at; }), start + 300'000 + 300'000);
}

TEST_F(LoopTest, LongScreenshotStepDoesNotLookLikeSleepAtTheNextTick) {
    enroll("every_5_min");
    start_entry_at(loop_clock.wall);
    set_state([&](EngineState& s) { s.next_capture_at = loop_clock.wall; });
    step.during = [&] { loop_clock.pass(200'000); };
    start_loop();
    tick();
    ASSERT_EQ(step.entries.size(), 1u);
    loop_clock.pass(15'000);
    tick();
    ASSERT_TRUE(running().has_value());
    EXPECT_EQ(ended_at() - at("2026-12-14T10:00:00Z"), 215'000);
}

TEST_F(LoopTest, CaptureThatMayNotHappenIsPassedOverNotPostponed) {
    for (int blocked = 0; blocked < 2; ++blocked) {
        SCOPED_TRACE(blocked == 0 ? "key changed" : "no permission");
        exec("DELETE FROM time_entries");
        exec("DELETE FROM enrollment");
        enroll("every_5_min");
        start_entry_at(loop_clock.wall);
        set_state([&](EngineState& s) {
            s.next_capture_at = loop_clock.wall;
            s.key_changed = blocked == 0;
            s.capture_support = blocked == 0 ? CaptureStatus::Active : CaptureStatus::NoPermission;
        });
        start_loop();
        tick();
        EXPECT_TRUE(step.entries.empty());
        EXPECT_EQ(read_state([](EngineState& s) { return s.next_capture_at; }), loop_clock.wall + 300'000);
    }
}

TEST_F(LoopTest, FailingEnrollmentReadIsRecordedAndTheClosingStepsStillRun) {
    enroll("time_only");
    start_entry_at(loop_clock.wall);
    exec("UPDATE enrollment SET server_url = 'http://agent.example.test'");
    PendingPreview lapsed;
    lapsed.sends_at = loop_clock.wall;
    lapsed.screens = {"data:image/jpeg;base64,AAAA"};
    set_state([&](EngineState& s) { s.pending_preview = std::move(lapsed); });
    start_loop();
    tick();
    EXPECT_TRUE(failure().has_value());
    EXPECT_FALSE(read_state([](EngineState& s) { return s.pending_preview.has_value(); }));
    EXPECT_EQ(port.wakes, 1);  // the lapsed screenshot may now be sent
    EXPECT_EQ(shell.preview_closes, 1);
    EXPECT_EQ(port.status_changed, 1);
}

TEST_F(LoopTest, PendingPreviewKeepsItsWindowUntilItLapses) {
    PendingPreview pending;
    pending.sends_at = loop_clock.wall + 20'000;
    set_state([&](EngineState& s) { s.pending_preview = std::move(pending); });
    start_loop();
    tick();
    EXPECT_EQ(shell.preview_closes, 0);
    loop_clock.pass(15'000);
    tick();
    EXPECT_EQ(shell.preview_closes, 0);
    loop_clock.pass(15'000);
    tick();
    EXPECT_EQ(shell.preview_closes, 1);
    EXPECT_EQ(port.wakes, 1);
}

TEST_F(LoopTest, PoisonedStateLockIsReportedAndTheTickStillEmits) {
    enroll("time_only");
    start_loop();
    core->state.mark_poisoned();
    tick();
    EXPECT_FALSE(port.failures.empty());
    EXPECT_EQ(shell.preview_closes, 0);
    EXPECT_EQ(port.status_changed, 1);
}

TEST(BreakTexts, TwelveHourClock) {
    EXPECT_EQ(twelve_hour_clock(9, 5), "9:05 AM");
    EXPECT_EQ(twelve_hour_clock(12, 0), "12:00 PM");
    EXPECT_EQ(twelve_hour_clock(0, 30), "12:30 AM");
    EXPECT_EQ(twelve_hour_clock(23, 59), "11:59 PM");
    EXPECT_EQ(twelve_hour_clock(13, 0), "1:00 PM");
}

class ResumeSentence : public Breaks {
protected:
    std::string sentence(const char* now) {
        auto s = resume_sentence(*core, at(now));
        if (!s) throw std::runtime_error(s.error().diagnostic());
        return *s;
    }
};

TEST_F(ResumeSentence, BlockBoundsOffsetsAndNames) {
    plan("2026-12-14", 3600, {block("Deep work", BlockKind::work, 750, 840)});
    plan("2026-12-15", -5 * 3600, {block("", BlockKind::work, 1380, 1440), block("Late", BlockKind::work, 1430, 1500)});
    EXPECT_EQ(sentence("2026-12-14T11:30:00Z"),
              "Deep work continues until 2:00 PM. The timer is running.");  // starts now
    EXPECT_EQ(sentence("2026-12-14T13:00:00Z"), "The timer is running.");   // ends now
    EXPECT_EQ(sentence("2026-12-14T12:59:59.999Z"), "Deep work continues until 2:00 PM. The timer is running.");
    // 23:30 on the 15th at -05:00: the plan's offset, its midnight and its clock.
    EXPECT_EQ(sentence("2026-12-16T04:30:00Z"), " continues until 12:00 AM. The timer is running.");
    // Minutes past 1440 run into the next day; the first matching block wins.
    EXPECT_EQ(sentence("2026-12-16T05:10:00Z"), "Late continues until 1:00 AM. The timer is running.");
}

}  // namespace
}  // namespace qv
