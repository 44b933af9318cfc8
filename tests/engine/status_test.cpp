// agent_status and agent_totals against a real store, compared with literal replies.
#include "engine/status.hpp"

#include <sqlite3.h>

#include <fstream>

#include "engine/commands.hpp"
#include "engine/local_day.hpp"
#include "engine/seal.hpp"
#include "engine/timer.hpp"
#include "engine/totals.hpp"
#include "fixture.hpp"

namespace qv {
namespace {

using test::at;

class Status : public test::EngineTest {
protected:
    json::Value status(Millis day_start) {
        json::Value args = json::Value::object();
        args["dayStartMs"] = day_start;
        auto r = agent_status_command(*ctx, args);
        if (!r) throw std::runtime_error(r.error());
        return *r;
    }
    json::Value totals(Millis week, Millis month) {
        json::Value args = json::Value::object();
        args["weekStartMs"] = week;
        args["monthStartMs"] = month;
        auto r = agent_totals_command(*ctx, args);
        if (!r) throw std::runtime_error(r.error());
        return *r;
    }
    void entry(const char* id, Millis start, Millis end, int running = 0, std::int64_t revision = 1,
               std::int64_t synced = 0, const char* rejected = nullptr, const char* note = nullptr) {
        auto db = core->database.lock();
        auto st = (*db)->prepare(
            "INSERT INTO time_entries (id, started_at, ended_at, is_running, note, revision, synced_revision, "
            "rejected_reason) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        ASSERT_TRUE(st.has_value());
        auto opt = [](const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; };
        ASSERT_TRUE(st->bind_all(std::string(id), start, end, running, opt(note), revision, synced, opt(rejected)));
        ASSERT_TRUE(st->run().has_value());
    }
    void server_totals(Millis week, Millis month, std::int64_t week_s, std::int64_t month_s, Millis as_of,
                       std::optional<std::int64_t> day_s) {
        auto db = core->database.lock();
        auto st = (*db)->prepare(
            "INSERT OR REPLACE INTO server_totals (id, week_start, month_start, week_seconds, month_seconds, as_of, "
            "day_seconds) VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6)");
        ASSERT_TRUE(st->bind_all(week, month, week_s, month_s, as_of, day_s));
        ASSERT_TRUE(st->run().has_value());
    }
};

TEST_F(Status, NotEnrolledLiteral) {
    set_state([](EngineState& s) { s.note_draft = "  draft  "; });
    const json::Value expected = json::Value::parse(R"({
        "enrolled": false, "organizationName": null, "memberName": null, "serverHost": null,
        "fingerprint": null, "captureTemplate": null, "running": false, "startedAtMs": null,
        "note": "draft", "todaySeconds": 0, "captureState": "off", "appUsage": "unavailable",
        "lastCaptureAtMs": null, "pending": {"entries": 0, "screenshots": 0}, "rejected": [],
        "deviceRevoked": false, "syncProblem": null, "connection": "online", "stateProblem": null,
        "update": "none", "nameNotice": false, "rename": "none", "autoStop": null, "version": "0.6.8"})");
    EXPECT_EQ(json::write(status(at("2026-12-13T23:00:00Z"))), json::write(expected));
    set_state([](EngineState& s) { s.key_changed = true; });
    EXPECT_EQ(status(0)["captureState"], "key_changed");
}

TEST_F(Status, EnrolledAndRunningLiteral) {
    enroll("every_5_min", false, "https://[::1]:8443");
    const Millis day = at("2026-12-13T23:00:00Z");
    entry("00000000-0000-4000-8000-000000000001", at("2026-12-14T08:00:00Z"), at("2026-12-14T09:00:00Z"), 0, 2, 2);
    entry("00000000-0000-4000-8000-000000000002", at("2026-12-14T09:30:00Z"), at("2026-12-14T09:45:30.900Z"), 1, 3, 1,
          nullptr, "writing");
    entry("00000000-0000-4000-8000-000000000003", at("2026-12-10T08:00:00Z"), at("2026-12-10T09:00:00Z"), 0, 1, 0,
          "time_entry_overlap", "old");
    exec("INSERT INTO auto_stop (id, reason, at, idle_minutes) VALUES (1, 'idle', 1765700000000, 15)");
    exec("INSERT INTO notices (name, state) VALUES ('quenlor_verud_name', 'due')");
    set_state([](EngineState& s) {
        s.last_failure = "the server is busy";
        s.last_capture_at = 1765706000000;
        s.capture_support = CaptureStatus::WaylandUnsupported;
        s.update_state = UpdateStage::ready;
        s.rename_state = RenameState::old_copy;
        s.local_state_problem = LocalStateProblem::keychain_unavailable;
    });
    const std::string fp = key_fingerprint_display(public_key);
    const json::Value expected = json::Value::parse(R"({
        "enrolled": true, "organizationName": "Acme", "memberName": "Ana", "serverHost": "[::1]",
        "fingerprint": ")" + fp + R"(", "captureTemplate": "every_5_min", "running": true,
        "startedAtMs": 1797240600000, "note": "writing", "todaySeconds": 4530,
        "captureState": "wayland_unsupported", "appUsage": "unavailable", "lastCaptureAtMs": 1765706000000,
        "pending": {"entries": 0, "screenshots": 0},
        "rejected": [{"startedAtMs": 1796889600000, "endedAtMs": 1796893200000, "reason": "overlap", "note": "old"}],
        "deviceRevoked": false, "syncProblem": "the server is busy", "connection": "online",
        "stateProblem": "keychain_unavailable", "update": "waits_for_pause", "nameNotice": true,
        "rename": "old_copy", "autoStop": {"reason": "idle", "atMs": 1765700000000, "idleMinutes": 15},
        "version": "0.6.8"})");
    EXPECT_EQ(json::write(status(day)), json::write(expected));
    EXPECT_EQ(fp.size(), 39u);
}

TEST_F(Status, UpdateWaitsForPauseNoteOrClose) {
    enroll();
    set_state([](EngineState& s) {
        s.update_state = UpdateStage::ready;
        s.note_draft = "  word  ";
    });
    EXPECT_EQ(status(0)["update"], "waits_for_note");
    EXPECT_EQ(status(0)["note"], "word");
    ASSERT_TRUE(start_time_entry(*core, clock.now, thread_capture_rng()));
    EXPECT_EQ(status(0)["update"], "waits_for_pause");
    ASSERT_TRUE(stop_timer(*core, clock.now + 1000));
    EXPECT_EQ(status(0)["update"], "waits_for_close");
    set_state([](EngineState& s) { s.update_state = UpdateStage::reinstall; });
    EXPECT_EQ(status(0)["update"], "reinstall");
}

// The entry keeps the first 500 characters of a longer draft: text past them is not unsaved,
// a change within them is.
TEST_F(Status, UpdateWaitComparesTheDraftCutLikeTheStartedNote) {
    enroll();
    const std::string draft = std::string(499, 'n') + "\xc3\xa9" + std::string(100, 'x');
    set_state([&](EngineState& s) {
        s.update_state = UpdateStage::ready;
        s.note_draft = draft;
    });
    ASSERT_TRUE(start_time_entry(*core, clock.now, thread_capture_rng()));
    ASSERT_TRUE(stop_timer(*core, clock.now + 1000));
    EXPECT_EQ(status(0)["update"], "waits_for_close");
    set_state([&](EngineState& s) { s.note_draft = draft + "more  "; });
    EXPECT_EQ(status(0)["update"], "waits_for_close");
    set_state([&](EngineState& s) { s.note_draft = std::string(499, 'n') + "e"; });
    EXPECT_EQ(status(0)["update"], "waits_for_note");
}

TEST_F(Status, RunningEntryAlreadyOnTheServerIsNotPendingWhileOnline) {
    enroll();
    entry("00000000-0000-4000-8000-000000000001", clock.now - 7'200'000, clock.now - 3'600'000, 0, 2, 1);
    entry("00000000-0000-4000-8000-000000000002", clock.now - 600'000, clock.now, 1, 5, 4);
    EXPECT_EQ(status(0)["pending"]["entries"], 1);
    set_state([](EngineState& s) { s.connection = ConnectionState::offline; });
    EXPECT_EQ(status(0)["pending"]["entries"], 2);
    EXPECT_EQ(status(0)["connection"], "offline");
}

TEST_F(Status, TodaySecondsJoinsServerDayTotalsAndClipsAtLocalMidnight) {
    enroll();
    // Berlin: local midnight of 14 December is 23:00Z the day before.
    auto day = local_day_start({2026, 12, 14});
    ASSERT_TRUE(day);
    const Millis start = day->first;
    EXPECT_EQ(start, at("2026-12-13T23:00:00Z"));
    const Millis h = 3'600'000;
    entry("00000000-0000-4000-8000-000000000001", start + 9 * h, start + 11 * h, 0, 1, 1);
    server_totals(0, 0, 0, 0, start + 10 * h, 3600);
    EXPECT_EQ(status(start)["todaySeconds"], 7200);

    // As of yesterday: only local time counts, from local midnight on.
    server_totals(0, 0, 0, 0, start - 2 * h, 99'999);
    entry("00000000-0000-4000-8000-000000000002", start - h, start + h, 0, 1, 1);
    EXPECT_EQ(status(start)["todaySeconds"], 7200 + 3600);
}

TEST_F(Status, TodayOnTheDaylightSavingDayCountsTwentyThreeHours) {
    enroll();
    auto day = local_day_start({2026, 3, 29});
    ASSERT_TRUE(day);
    entry("00000000-0000-4000-8000-000000000001", day->first - 1'000, day->second + 1'000, 0, 1, 1);
    EXPECT_EQ(status(day->first)["todaySeconds"], 23 * 3600 + 1);
}

TEST_F(Status, TodayNeverGoesDownWhileUploadsWait) {
    enroll();
    const Millis day = clock.now - 3'600'000;
    entry("00000000-0000-4000-8000-000000000001", day, day + 1'800'000, 0, 2, 1);
    EXPECT_EQ(status(day)["todaySeconds"], 1800);
    exec("UPDATE time_entries SET ended_at = started_at + 600000");
    EXPECT_EQ(status(day)["todaySeconds"], 1800);
    exec("UPDATE time_entries SET synced_revision = revision");
    EXPECT_EQ(status(day)["todaySeconds"], 600);
}

TEST_F(Status, RejectedWindowIncludesItsFirstMillisecond) {
    enroll();
    const Millis day = at("2026-12-13T23:00:00Z");
    const Millis edge = day - 518'400'000;
    entry("00000000-0000-4000-8000-000000000001", edge - 60'000, edge, 0, 1, 0, "time_entry_frozen");
    entry("00000000-0000-4000-8000-000000000002", edge - 60'000, edge - 1, 0, 1, 0, "time_entry_frozen");
    const json::Value rejected = status(day)["rejected"];
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_EQ(rejected[0]["endedAtMs"], edge);
    EXPECT_EQ(rejected[0]["reason"], "closed_entry");
    EXPECT_EQ(rejected[0]["note"], nullptr);
}

TEST_F(Status, ClosedAutoStopHasNoIdleMinutesAndTimeOnlyIsOff) {
    enroll("time_only");
    exec("INSERT INTO auto_stop (id, reason, at, idle_minutes) VALUES (1, 'closed', 1000, NULL)");
    const json::Value s = status(0);
    EXPECT_EQ(json::write(s["autoStop"]), R"({"reason":"closed","atMs":1000,"idleMinutes":null})");
    EXPECT_EQ(s["captureState"], "off");
}

TEST_F(Status, DamagedEnrollmentSwitchesToAnInMemoryDatabaseOnce) {
    enroll("every_5_min", false, "https://agent.example.test");
    exec("UPDATE enrollment SET device_id = 'not-a-uuid'");
    const json::Value s = status(0);
    EXPECT_EQ(s["enrolled"], false);
    EXPECT_EQ(s["stateProblem"], "enrollment_invalid");
    EXPECT_EQ(port.status_changed, 1);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"enrollment_invalid"});
    EXPECT_FALSE(read_state([](EngineState& st) { return st.next_capture_at.has_value(); }));
}

TEST_F(Status, PlainHttpServerIsNotAllowed) {
    enroll("every_5_min", false, "http://agent.example.test");
    EXPECT_EQ(status(0)["stateProblem"], "server_not_allowed");
}

TEST_F(Status, ArgumentErrorsNameTheArgument) {
    auto missing = agent_status_command(*ctx, json::Value::object());
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("dayStartMs"), std::string::npos);
    auto wrong = agent_status_command(*ctx, json::Value::parse(R"({"dayStartMs": "today"})"));
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().find("dayStartMs"), std::string::npos);
    // A day start outside the date range is the Unix epoch, not an error.
    auto far = agent_status_command(*ctx, json::Value::parse(R"({"dayStartMs": 9223372036854775807})"));
    EXPECT_TRUE(far);
}

TEST_F(Status, SqliteSumAgreesWithTheEntryByEntryRule) {
    const Millis from = 1'000'000;
    struct Row {
        Millis start, end;
        const char* rejected;
    };
    const Row rows[] = {
        {from - 5'000, from + 2'999, nullptr},        // clipped at `from`: 2 s
        {from + 10, from + 1'009, nullptr},           // 999 ms: 0 s
        {from + 100, from + 3'100, nullptr},          // 3 s
        {from + 9'000, from + 8'000, nullptr},        // ends before it starts: 0
        {from - 9'000, from, nullptr},                // ends at `from`: 0
        {from, from + 60'000, "time_entry_overlap"},  // rejected: left out
    };
    std::vector<EntrySpan> kept;
    int i = 0;
    for (const auto& r : rows) {
        const std::string id = "00000000-0000-4000-8000-00000000000" + std::to_string(++i);
        entry(id.c_str(), r.start, r.end, 0, 1, 1, r.rejected);
        if (!r.rejected) kept.push_back({r.start, r.end});
    }
    auto db = core->database.lock();
    auto sum = local_seconds_after(**db, from);
    ASSERT_TRUE(sum);
    EXPECT_EQ(*sum, 5);
    EXPECT_EQ(*sum, seconds_after(from, kept));
}

TEST(SnapshotRecovery, OnlyDamagedDataSwitchesToMemory) {
    using K = DatabaseError::Kind;
    struct Case {
        const char* what;
        EngineError error;
        std::optional<LocalStateProblem> kind;
    };
    const Case cases[] = {
        {"poisoned", EngineError::poisoned(), std::nullopt},
        {"not enrolled", EngineError::of(EngineError::Kind::NotEnrolled), std::nullopt},
        {"busy", EngineError(DatabaseError::sqlite(SQLITE_BUSY, "database is locked")), std::nullopt},
        {"busy snapshot", EngineError(DatabaseError::sqlite(SQLITE_BUSY_SNAPSHOT)), std::nullopt},
        {"io error", EngineError(DatabaseError::sqlite(SQLITE_IOERR_READ)), std::nullopt},
        {"full", EngineError(DatabaseError::sqlite(SQLITE_FULL)), std::nullopt},
        {"corrupt", EngineError(DatabaseError::sqlite(SQLITE_CORRUPT)), LocalStateProblem::database_unreadable},
        {"generic error", EngineError(DatabaseError::sqlite(SQLITE_ERROR)), LocalStateProblem::database_unreadable},
        {"wrong type", EngineError(DatabaseError::access(K::WrongType, 2)), LocalStateProblem::database_unreadable},
        {"invalid row", EngineError(StoreError::invalid_row()), LocalStateProblem::database_unreadable},
        {"enrollment", EngineError(StoreError::invalid_enrollment()), LocalStateProblem::enrollment_invalid},
        {"server", EngineError(StoreError::server_not_allowed()), LocalStateProblem::server_not_allowed},
    };
    for (const auto& c : cases) EXPECT_EQ(snapshot_recovery_kind(c.error), c.kind) << c.what;
}

TEST_F(Status, SetAsideMovesDamagedDataAndStartsFresh) {
    enroll();
    entry("00000000-0000-4000-8000-000000000001", 1, 2);
    set_state([](EngineState& s) {
        s.local_state_problem = LocalStateProblem::database_unreadable;
        s.note_draft = "draft";
        s.device_revoked = true;
    });
    ASSERT_TRUE(set_aside_local_data(*core, dir() / "data"));
    EXPECT_TRUE(std::filesystem::exists(dir() / "data" / "set-aside" / "agent.sqlite3"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM time_entries"), 0);
    EXPECT_FALSE(read_state([](EngineState& s) { return s.local_state_problem; }));
    EXPECT_EQ(read_state([](EngineState& s) { return s.note_draft; }), "");
    EXPECT_FALSE(read_state([](EngineState& s) { return s.device_revoked; }));

    // A problem that is not the data's fault moves nothing.
    entry("00000000-0000-4000-8000-000000000002", 1, 2);
    set_state([](EngineState& s) { s.local_state_problem = LocalStateProblem::keychain_unavailable; });
    ASSERT_TRUE(set_aside_local_data(*core, dir() / "data"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM time_entries"), 1);
    EXPECT_EQ(read_state([](EngineState& s) { return s.local_state_problem; }),
              LocalStateProblem::keychain_unavailable);
}

TEST_F(Status, AFailedSetAsideKeepsTheMemoryDatabaseAndTheProblem) {
    enroll();
    entry("00000000-0000-4000-8000-000000000001", 1, 2);
    set_state([](EngineState& s) { s.local_state_problem = LocalStateProblem::database_unreadable; });
    // The partial folder's name is taken by a file: the moves cannot start.
    std::ofstream(dir() / "data" / "set-aside.partial") << "in the way";
    auto r = set_aside_local_data(*core, dir() / "data");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), EngineError::Kind::SetAsideFailed);
    EXPECT_EQ(read_state([](EngineState& s) { return s.local_state_problem; }), LocalStateProblem::database_unreadable);
    // The connection is the empty in-memory database; the file keeps its rows.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM enrollment"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM time_entries"), 0);
    EXPECT_TRUE(std::filesystem::exists(dir() / "data" / "agent.sqlite3"));
    EXPECT_FALSE(std::filesystem::exists(dir() / "data" / "set-aside"));
}

TEST_F(Status, ConnectionSwaps) {
    enroll();
    entry("00000000-0000-4000-8000-000000000001", 1, 2);
    set_state([](EngineState& s) {
        s.next_capture_at = 5;
        s.usage.totals["editor"] = std::chrono::seconds(60);
    });
    ASSERT_TRUE(use_memory_database(*core, LocalStateProblem::queue_without_organization));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM time_entries"), 0);
    read_state([](EngineState& s) {
        EXPECT_EQ(s.local_state_problem, LocalStateProblem::queue_without_organization);
        EXPECT_FALSE(s.next_capture_at);
        EXPECT_TRUE(s.usage.totals.empty());
        return 0;
    });

    // Installing a database replaces the connection and clears the problem.
    auto file = open_database_file(dir() / "data");
    ASSERT_TRUE(file);
    ASSERT_TRUE(install_database(*core, std::move(*file)));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM time_entries"), 1);
    EXPECT_FALSE(read_state([](EngineState& s) { return s.local_state_problem; }));

    // With the engine lock poisoned neither swap happens.
    core->state.mark_poisoned();
    EXPECT_FALSE(use_memory_database(*core, LocalStateProblem::database_unreadable));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM time_entries"), 1);
}

TEST_F(Status, UpdateRoundSeesNoEnrollmentWhileRevoked) {
    enroll();
    EXPECT_TRUE(update_round_enrollment(*core)->has_value());
    set_state([](EngineState& s) { s.device_revoked = true; });
    EXPECT_FALSE(update_round_enrollment(*core)->has_value());
}

class Totals : public Status {};

TEST_F(Totals, SourcesFollowConnectionPendingUploadsProblemsAndTheLastFetch) {
    enroll();
    const Millis h = 3'600'000;
    const Millis week = clock.now - 50 * h, month = clock.now - 300 * h;
    entry("00000000-0000-4000-8000-000000000001", clock.now - h, clock.now, 0, 1, 1);
    EXPECT_EQ(json::write(totals(week, month)),
              R"({"period":"week","seconds":3600,"source":"this_computer","asOfMs":null})");

    server_totals(week, month, 36'000, 90'000, clock.now - 2 * h, std::nullopt);
    struct Case {
        ConnectionState connection;
        bool pending, problem, fetched;
        const char* source;
    };
    const Case cases[] = {
        {ConnectionState::offline, true, false, true, "offline"},
        {ConnectionState::server_unavailable, false, false, true, "server_unavailable"},
        {ConnectionState::online, true, false, false, "uploading"},
        {ConnectionState::online, true, true, true, "all_computers"},
        {ConnectionState::online, true, true, false, "offline"},
        {ConnectionState::online, false, false, true, "all_computers"},
        {ConnectionState::online, false, false, false, "offline"},
    };
    for (const auto& c : cases) {
        exec(c.pending ? "UPDATE time_entries SET synced_revision = 0" : "UPDATE time_entries SET synced_revision = 1");
        set_state([&](EngineState& s) {
            s.connection = c.connection;
            s.local_state_problem = c.problem ? std::optional(LocalStateProblem::client_unavailable) : std::nullopt;
        });
        if (auto req = slots.totals_request.lock()) {
            if (c.fetched)
                (*req)->last_fetch = TotalsFetch{std::chrono::milliseconds(1), {week, month}, true};
            else
                (*req)->last_fetch.reset();
        }
        const json::Value t = totals(week, month);
        EXPECT_EQ(t["source"], c.source) << json::write(t);
        EXPECT_EQ(t["seconds"], 39'600);
        EXPECT_EQ(t["asOfMs"], clock.now - 2 * h);
    }
    auto req = slots.totals_request.lock();
    ASSERT_TRUE(req);
    EXPECT_EQ((*req)->requested, (TotalsPeriodStarts{week, month}));
}

TEST_F(Totals, PeriodPreferenceIsExactlyMonthOrWeek) {
    enroll();
    exec("INSERT INTO preferences (id, totals_period) VALUES (1, 'Month')");
    EXPECT_EQ(totals(0, 0)["period"], "week");
    auto bad = set_totals_period_command(*ctx, json::Value::parse(R"({"period": "year"})"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(),
              "invalid args `period` for command `set_totals_period`: unknown variant `year`, expected one of `week` "
              "or `month`");
    EXPECT_EQ(port.status_changed, 0);
    ASSERT_TRUE(set_totals_period_command(*ctx, json::Value::parse(R"({"period": "month"})")));
    EXPECT_EQ(port.status_changed, 1);
    EXPECT_EQ(totals(0, 0)["period"], "month");
}

TEST_F(Totals, PoisonedRequestSlotDoesNotFailTheCommand) {
    slots.totals_request.mark_poisoned();
    EXPECT_EQ(totals(0, 0)["source"], "this_computer");
    core->state.mark_poisoned();
    auto r = agent_totals_command(*ctx, json::Value::parse(R"({"weekStartMs": 0, "monthStartMs": 0})"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "internal state lock is poisoned");
}

}  // namespace
}  // namespace qv
