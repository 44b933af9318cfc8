// The timer against a real store: start checks and their order, stops, the heartbeat,
// switching, quitting, automatic stops and the reporting they do.
#include "engine/timer.hpp"

#include "base/text.hpp"
#include "engine/commands.hpp"
#include "engine/reporting.hpp"
#include "fixture.hpp"
#include "store/activity.hpp"

namespace qv {
namespace {

using test::at;

class Timer : public test::EngineTest {
protected:
    std::int64_t entries() { return scalar("SELECT COUNT(*) FROM time_entries"); }
    std::int64_t events(const char* code) {
        return scalar(std::string("SELECT COUNT(*) FROM activity_events WHERE code = '") + code + "'");
    }
    TimeEntry running() {
        auto db = core->database.lock();
        auto r = running_time_entry(**db);
        if (!r || !*r) throw std::runtime_error("no running entry");
        return **r;
    }
    std::expected<void, EngineError> start() { return start_time_entry(*core, clock.now, thread_capture_rng()); }
};

TEST_F(Timer, StartRefusalsComeInTheirOrderAndChangeNothing) {
    struct Case {
        const char* what;
        std::optional<LocalStateProblem> problem;
        bool enrolled, revoked, installing, already_running;
        std::optional<EngineError::Kind> expected;
    };
    const std::optional<LocalStateProblem> none;
    const auto unreadable = LocalStateProblem::database_unreadable, credential = LocalStateProblem::credential_missing,
               keychain = LocalStateProblem::keychain_unavailable, client = LocalStateProblem::client_unavailable;
    const Case cases[] = {
        {"problem before enrollment", unreadable, false, true, true, false, EngineError::Kind::StateUnreadable},
        {"missing credential blocks", credential, true, false, false, false, EngineError::Kind::StateUnreadable},
        {"keychain problem passes", keychain, false, true, true, false, EngineError::Kind::NotEnrolled},
        {"client problem passes", client, true, true, true, false, EngineError::Kind::Revoked},
        {"revoked before installing", none, true, true, true, false, EngineError::Kind::Revoked},
        {"installing", none, true, false, true, false, EngineError::Kind::InstallingUpdate},
        {"running entry wins over installing", none, true, false, true, true, std::nullopt},
        {"plain start", none, true, false, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        exec("DELETE FROM enrollment; DELETE FROM time_entries;");
        if (c.enrolled) enroll();
        if (c.already_running)
            exec(
                "INSERT INTO time_entries (id, started_at, ended_at, is_running) VALUES "
                "('00000000-0000-4000-8000-000000000001', 1, 2, 1)");
        set_state([&](EngineState& s) {
            s.local_state_problem = c.problem;
            s.device_revoked = c.revoked;
            s.update_installing = c.installing;
            s.next_capture_at.reset();
        });
        const auto before = entries();
        auto r = start();
        if (c.expected) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind(), *c.expected);
            EXPECT_EQ(entries(), before);
        } else {
            ASSERT_TRUE(r) << r.error().diagnostic();
            EXPECT_EQ(entries(), c.already_running ? before : before + 1);
        }
    }
}

TEST_F(Timer, StartTrimsAndCutsTheNoteEndsTheBreakClearsTheNoticeAndSchedulesTheFirstCapture) {
    enroll("every_5_min");
    exec(
        "INSERT INTO breaks (id, kind, started_at, ends_at, ended_at, revision, synced_revision) VALUES "
        "('00000000-0000-4000-8000-0000000000b1', 'meal', 1, 2, NULL, 1, 1)");
    exec("INSERT INTO auto_stop (id, reason, at, idle_minutes) VALUES (1, 'idle', 5, 15)");
    std::string draft = "  " + std::string(600, 'n') + "  ";
    draft.replace(2, 2, "\xc3\xa9");  // one two-byte character counts once
    set_state([&](EngineState& s) { s.note_draft = draft; });

    ASSERT_TRUE(start());
    const TimeEntry e = running();
    EXPECT_EQ(e.started_at, clock.now);
    EXPECT_EQ(e.ended_at, clock.now);
    ASSERT_TRUE(e.note);
    EXPECT_EQ(text::char_count(*e.note), 500u);
    EXPECT_EQ(e.note->substr(0, 2), "\xc3\xa9");
    EXPECT_EQ(e.revision, 1);
    EXPECT_EQ(scalar("SELECT ended_at FROM breaks"), clock.now);
    EXPECT_EQ(scalar("SELECT revision FROM breaks"), 2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM auto_stop"), 0);
    EXPECT_EQ(read_state([](EngineState& s) { return s.next_capture_at; }), clock.now + 300'000);
    EXPECT_EQ(read_state([](EngineState& s) { return s.started_note; }), e.note);
}

TEST_F(Timer, DraftOfSpacesStartsWithoutNoteAndTimeOnlySchedulesNothing) {
    enroll("time_only");
    set_state([](EngineState& s) { s.note_draft = " \t\u00a0 "; });
    ASSERT_TRUE(start());
    EXPECT_EQ(running().note, std::nullopt);
    EXPECT_EQ(read_state([](EngineState& s) { return s.next_capture_at; }), std::nullopt);
}

TEST_F(Timer, StopBeforeTheStartEndsAtTheStartAndAStopWithNothingRunningClearsTheSchedule) {
    enroll();
    ASSERT_TRUE(start());
    const TimeEntry e = running();
    ASSERT_TRUE(stop_timer(*core, e.started_at - 1));
    EXPECT_EQ(scalar("SELECT ended_at FROM time_entries"), e.started_at);
    EXPECT_EQ(scalar("SELECT is_running FROM time_entries"), 0);
    EXPECT_EQ(scalar("SELECT revision FROM time_entries"), 2);
    EXPECT_EQ(scalar("SELECT app_usage IS NULL FROM time_entries"), 1);
    EXPECT_TRUE(read_state([](EngineState& s) { return s.next_capture_at.has_value(); }));
    ASSERT_TRUE(stop_timer(*core, clock.now));
    EXPECT_EQ(scalar("SELECT revision FROM time_entries"), 2);
    EXPECT_FALSE(read_state([](EngineState& s) { return s.next_capture_at.has_value(); }));
    EXPECT_FALSE(read_state([](EngineState& s) { return s.last_failure.has_value(); }));
}

TEST_F(Timer, HeartbeatOnlyMovesTheEndForwardAndCountsARevisionOnlyWhenItMoves) {
    enroll();
    ASSERT_TRUE(start());
    const TimeEntry e = running();
    ASSERT_TRUE(extend_running_entry(*core, e, e.started_at + 15'000));
    EXPECT_EQ(scalar("SELECT ended_at FROM time_entries"), e.started_at + 15'000);
    EXPECT_EQ(scalar("SELECT revision FROM time_entries"), 2);
    for (Millis earlier : {e.started_at + 15'000, e.started_at + 5'000}) {
        ASSERT_TRUE(extend_running_entry(*core, e, earlier));
        EXPECT_EQ(scalar("SELECT ended_at FROM time_entries"), e.started_at + 15'000);
        EXPECT_EQ(scalar("SELECT revision FROM time_entries"), 2);
    }
    ASSERT_TRUE(stop_timer(*core, e.started_at + 20'000));
    ASSERT_TRUE(extend_running_entry(*core, e, e.started_at + 60'000));
    EXPECT_EQ(scalar("SELECT ended_at FROM time_entries"), e.started_at + 20'000);
    EXPECT_EQ(scalar("SELECT revision FROM time_entries"), 3);
}

TEST_F(Timer, SwitchRecordsOnlyRealChangesButAlwaysWakesAndEmits) {
    enroll();
    ASSERT_TRUE(switch_timer(*ctx, false));
    EXPECT_EQ(events("timer_started"), 1);
    EXPECT_EQ(port.refresh_tasks, 1);
    ASSERT_TRUE(switch_timer(*ctx, false));  // already running
    EXPECT_EQ(events("timer_started"), 1);
    EXPECT_EQ(entries(), 1);
    EXPECT_EQ(port.wakes, 2);
    EXPECT_EQ(port.status_changed, 2);
    EXPECT_EQ(port.tray_refreshes, 2);
    EXPECT_EQ(port.refresh_tasks, 2);

    clock.now += 60'000;
    ASSERT_TRUE(switch_timer(*ctx, true));
    EXPECT_EQ(events("timer_paused"), 1);
    EXPECT_EQ(scalar("SELECT ended_at FROM time_entries"), clock.now);
    ASSERT_TRUE(switch_timer(*ctx, true));  // already paused
    EXPECT_EQ(events("timer_paused"), 1);
    EXPECT_EQ(port.wakes, 4);
    EXPECT_EQ(port.status_changed, 4);
    EXPECT_EQ(port.refresh_tasks, 2);
}

TEST_F(Timer, FailedStartStillWakesAndEmitsButSpawnsNoRefresh) {
    auto r = start_timer_command(*ctx, json::Value::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Enroll this computer before starting the timer.");
    EXPECT_EQ(port.wakes, 1);
    EXPECT_EQ(port.status_changed, 1);
    EXPECT_EQ(port.refresh_tasks, 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM activity_events"), 0);
}

TEST_F(Timer, QuitStopsRecordsAndExitsButStaysWhenTheDatabaseLockIsPoisoned) {
    enroll();
    ASSERT_TRUE(start());
    clock.now += 5'000;
    ASSERT_TRUE(quit_app_command(*ctx, json::Value::object()));
    EXPECT_EQ(port.exits, std::vector<int>{0});
    EXPECT_EQ(scalar("SELECT is_running FROM time_entries"), 0);
    EXPECT_EQ(scalar("SELECT ended_at FROM time_entries"), clock.now);
    EXPECT_EQ(events("app_quit"), 1);

    core->database.mark_poisoned();
    auto r = quit_app_command(*ctx, json::Value::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "internal state lock is poisoned");
    EXPECT_EQ(port.exits.size(), 1u);
}

TEST_F(Timer, AQuitWhoseStopFailsLeavesTheTimerWorking) {
    enroll();
    ASSERT_TRUE(start());
    exec("CREATE TRIGGER no_stop BEFORE UPDATE ON time_entries BEGIN SELECT RAISE(ABORT, 'no'); END");
    ASSERT_FALSE(quit_app_command(*ctx, json::Value::object()));
    EXPECT_TRUE(port.exits.empty());
    exec("DROP TRIGGER no_stop");
    ASSERT_TRUE(stop_timer(*core, clock.now));
    clock.now += 1'000;
    ASSERT_TRUE(start());
    EXPECT_EQ(entries(), 2);
}

TEST_F(Timer, IdleStopBeforeTheStartEndsAtTheStartAndRecordsBothRows) {
    enroll();
    ASSERT_TRUE(start());
    const TimeEntry e = running();
    auto stopped = auto_stop_for_idle(*core, e, e.started_at - 60'000, 15);
    ASSERT_TRUE(stopped && *stopped);
    EXPECT_EQ(scalar("SELECT ended_at FROM time_entries"), e.started_at);
    EXPECT_EQ(events("idle_paused"), 1);
    EXPECT_EQ(scalar("SELECT idle_minutes FROM activity_events WHERE code = 'idle_paused'"), 15);
    EXPECT_EQ(scalar("SELECT at FROM auto_stop WHERE reason = 'idle'"), e.started_at);
}

TEST_F(Timer, IdleStopIsBackDatedToWhenTheIdlenessBegan) {
    enroll();
    ASSERT_TRUE(start());
    const TimeEntry e = running();
    ASSERT_TRUE(extend_running_entry(*core, e, e.started_at + 1'200'000));
    auto stopped = auto_stop_for_idle(*core, e, e.started_at + 300'000, 15);
    ASSERT_TRUE(stopped && *stopped);
    EXPECT_EQ(scalar("SELECT ended_at FROM time_entries"), e.started_at + 300'000);
    EXPECT_EQ(scalar("SELECT revision FROM time_entries"), 3);
    EXPECT_EQ(scalar("SELECT at FROM activity_events WHERE code = 'idle_paused'"), e.started_at + 300'000);
}

TEST_F(Timer, AutoStopOfAnEntryPausedAMomentAgoDoesNothing) {
    enroll();
    ASSERT_TRUE(start());
    const TimeEntry e = running();
    ASSERT_TRUE(stop_timer(*core, clock.now + 1'000));
    auto idle = auto_stop_for_idle(*core, e, clock.now, 15);
    auto sleep = auto_stop_for_sleep(*core, e, clock.now);
    ASSERT_TRUE(idle && sleep);
    EXPECT_FALSE(*idle);
    EXPECT_FALSE(*sleep);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM activity_events"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM auto_stop"), 0);
    EXPECT_EQ(scalar("SELECT revision FROM time_entries"), 2);
}

TEST_F(Timer, SleepStopRecordsNoIdleMinutes) {
    enroll();
    ASSERT_TRUE(start());
    const TimeEntry e = running();
    auto stopped = auto_stop_for_sleep(*core, e, e.started_at + 90'000);
    ASSERT_TRUE(stopped && *stopped);
    EXPECT_EQ(scalar("SELECT ended_at FROM time_entries"), e.started_at + 90'000);
    EXPECT_EQ(scalar("SELECT idle_minutes FROM auto_stop WHERE reason = 'sleep'"), -999);
    EXPECT_EQ(events("sleep_paused"), 1);
}

TEST_F(Timer, LostActivityBecomesOneLogLineAtTheNextStatusChange) {
    enroll();
    exec("DROP TABLE activity_events");
    for (int i = 0; i < 3; ++i) record_activity_quietly(*core, ActivityCode::app_opened, clock.now);
    EXPECT_TRUE(core->activity_not_saved.load());
    emit_status_changed(*ctx);
    emit_status_changed(*ctx);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"activity_not_saved"});
    EXPECT_FALSE(core->activity_not_saved.load());
    EXPECT_EQ(port.status_changed, 2);
}

TEST_F(Timer, FailureTextsReplaceEachOtherAndAPoisonedStateSendsAgentFailure) {
    record_failure(*ctx, "first");
    record_failure(*ctx, "second");
    EXPECT_EQ(read_state([](EngineState& s) { return s.last_failure; }), "second");
    record_failure(*ctx, std::nullopt);
    EXPECT_EQ(read_state([](EngineState& s) { return s.last_failure; }), std::nullopt);

    core->state.mark_poisoned();
    record_failure(*ctx, "lost");
    EXPECT_EQ(port.failures, std::vector<std::string>{"internal state lock is poisoned"});
}

TEST_F(Timer, EventLogFailureBecomesTheSyncProblem) {
    std::ofstream(dir() / "a-file") << "x";  // a file where the folder should be
    ctx->log_folder = dir() / "a-file";
    log_event(*ctx, "some_code");
    auto problem = read_state([](EngineState& s) { return s.last_failure; });
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->rfind("event log failed: ", 0), 0u) << *problem;
}

TEST_F(Timer, ResumeWorkSchedulesFromTheResumeTimeAndEndsTheBreak) {
    enroll("every_5_min");
    exec(
        "INSERT INTO breaks (id, kind, started_at, ends_at, ended_at, revision, synced_revision) VALUES "
        "('00000000-0000-4000-8000-0000000000b2', 'personal', 1, 2, NULL, 1, 0)");
    auto open = read_open_break_locked(*core);
    ASSERT_TRUE(open && *open);
    EXPECT_EQ((*open)->kind, BreakKind::personal);
    ASSERT_TRUE(resume_work(*core, clock.now, thread_capture_rng()));
    EXPECT_EQ(*read_open_break_locked(*core), std::nullopt);
    EXPECT_EQ(scalar("SELECT ended_at FROM breaks"), clock.now);
    EXPECT_EQ(read_state([](EngineState& s) { return s.next_capture_at; }), clock.now + 300'000);
    EXPECT_EQ(entries(), 1);
}

}  // namespace
}  // namespace qv
