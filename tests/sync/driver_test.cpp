// The driver's passes: waits and back-off on a fake clock, retention, totals and the task.
#include "sync/fixture.hpp"

#include <thread>

#include "engine/reporting.hpp"
#include "store/activity.hpp"
#include "sync/driver.hpp"

namespace qv::sync::test {
namespace {

using namespace std::chrono_literals;
using qv::test::at;

const Uuid kEntry = *Uuid::parse("11111111-1111-4111-8111-111111111111");

// Records each wait and lets the fake clock jump over it; stops the task after `limit` waits.
class FakeSleeper final : public Sleeper {
public:
    explicit FakeSleeper(qv::test::FakeClock& clock) : clock_(clock) {}
    std::vector<std::chrono::milliseconds> waits;
    std::vector<WaitResult> results;
    std::size_t limit = 0;
    WaitResult wait(std::chrono::milliseconds d, std::stop_token, WakeSignal* wake) override {
        waits.push_back(d);
        results.push_back(take(d, wake));
        return results.back();
    }

private:
    WaitResult take(std::chrono::milliseconds d, WakeSignal* wake) {
        if (waits.size() > limit) return WaitResult::Stopped;
        if (wake && wake->try_take()) return WaitResult::Woken;
        clock_.now += d.count();
        return WaitResult::TimedOut;
    }

public:
private:
    qv::test::FakeClock& clock_;
};

class Driver : public SyncTest {
protected:
    WakeSignal wake;
    FakeSleeper sleeper{clock};
    SyncDriver driver{*ctx, api.port, wake, sleeper};

    std::chrono::milliseconds pass() {
        auto w = driver.run_pass();
        EXPECT_TRUE(w.has_value());
        return w.value_or(0ms);
    }
    void ask_totals(Millis week, Millis month) {
        auto r = slots.totals_request.lock();
        (*r)->requested = TotalsPeriodStarts{week, month};
    }
    std::size_t totals_fetches() { return server.requests_to("GET", "/v1/agent/totals").size(); }
};

TEST_F(Driver, BackOffFollowsTheTablesAndResetsAfterADoneRound) {
    entry(kEntry, at("2026-12-14T09:00:00Z"));
    // Nothing listens on port 1 of this machine: the server cannot be reached.
    install_client(3000ms, kDevice, "https://127.0.0.1:1");
    exec("UPDATE enrollment SET server_url = 'https://127.0.0.1:1'");
    EXPECT_EQ(pass(), 15s);
    EXPECT_EQ(read_state([](EngineState& s) { return s.connection; }), ConnectionState::offline);
    EXPECT_EQ(failure_text(),
              "The server could not be reached. Your time and screenshots stay saved on this computer.");
    EXPECT_EQ(pass(), 30s);
    EXPECT_EQ(pass(), 30s);

    exec("UPDATE enrollment SET server_url = '" + server.base_url() + "'");
    install_client();
    server.reply("PUT", "/v1/agent/time-entries/*", json_reply(429, ""));
    EXPECT_EQ(pass(), 120s);  // the fourth failure in a row
    EXPECT_EQ(read_state([](EngineState& s) { return s.connection; }), ConnectionState::server_unavailable);
    EXPECT_EQ(driver.failure_count(), 4u);

    server.reply("PUT", "/v1/agent/time-entries/*", json_reply(204, ""));
    EXPECT_EQ(pass(), 30s);
    EXPECT_EQ(driver.failure_count(), 0u);
    EXPECT_EQ(failure_text(), "");
    EXPECT_EQ(read_state([](EngineState& s) { return s.connection; }), ConnectionState::online);

    // A server error series walks the longer table.
    entry(Uuid::random_v4(), at("2026-12-14T09:30:00Z"));
    server.reply("PUT", "/v1/agent/time-entries/*", json_reply(500, ""));
    std::vector<std::chrono::milliseconds> series;
    for (int i = 0; i < 5; ++i) series.push_back(pass());
    EXPECT_EQ(series, (std::vector<std::chrono::milliseconds>{15s, 30s, 60s, 120s, 120s}));
    EXPECT_EQ(failure_text(), "The server had a problem (500). Quenlor Varez will retry shortly.");
}

TEST_F(Driver, AHeldRefusalWalksTheLongerTable) {
    accept_privacy_notice();
    {
        auto db = core->database.lock();
        Block work = work_block(Uuid::random_v4(), 540, 600);
        ASSERT_TRUE(upsert_day_plan(**db, {2026, 12, 14}, 0, std::span<const Block>(&work, 1), PlanOrigin::edited()));
    }
    server.reply("PUT", "/v1/agent/day-plan", json_reply(422, R"({"error":{"code":"overlap","message":"No."}})"));
    std::vector<std::chrono::milliseconds> series;
    for (int i = 0; i < 5; ++i) series.push_back(pass());
    EXPECT_EQ(series, (std::vector<std::chrono::milliseconds>{15s, 30s, 60s, 120s, 120s}));
    EXPECT_EQ(driver.failure_count(), 5u);
    EXPECT_EQ(read_state([](EngineState& s) { return s.connection; }), ConnectionState::online);
}

TEST_F(Driver, NotEnrolledWaitsThirtySecondsAndResetsTheCount) {
    entry(kEntry, at("2026-12-14T09:00:00Z"));
    server.reply("PUT", "/v1/agent/time-entries/*", json_reply(500, ""));
    EXPECT_EQ(pass(), 15s);
    EXPECT_EQ(pass(), 30s);
    install_client(3000ms, Uuid::random_v4());  // speaks for another device
    EXPECT_EQ(pass(), 30s);
    EXPECT_EQ(driver.failure_count(), 0u);
    EXPECT_EQ(failure_text(), "");
    install_client();
    EXPECT_EQ(pass(), 15s) << "the count started over";
}

TEST_F(Driver, RevokedNoClientAndLocalFailures) {
    entry(kEntry, at("2026-12-14T09:00:00Z"));
    server.reply("PUT", "/v1/agent/time-entries/*", json_reply(401, ""));
    qv::record_failure(*ctx, std::string("earlier"));
    EXPECT_EQ(pass(), 300s);
    EXPECT_TRUE(read_state([](EngineState& s) { return s.device_revoked; }));
    EXPECT_EQ(failure_text(), "");

    qv::record_failure(*ctx, std::string("kept"));
    api::clear_agent_client(clients, slots);
    const int before = port.status_changed;
    EXPECT_EQ(pass(), 30s);
    EXPECT_EQ(failure_text(), "kept");
    EXPECT_GT(port.status_changed, before);

    install_client();
    exec("UPDATE time_entries SET started_at = 'not a time'");
    EXPECT_EQ(pass(), 120s);
    EXPECT_NE(failure_text(), "kept");
    EXPECT_FALSE(failure_text().empty());
}

TEST_F(Driver, OutboxRetentionKeepsAWeek) {
    const Millis week = 604'800'000;
    const Uuid old_shot = Uuid::random_v4(), edge_shot = Uuid::random_v4(), orphan_shot = Uuid::random_v4();
    entry(kEntry, clock.now - 1000, 1, 1);
    screenshot(old_shot, kEntry, clock.now - week - 1);
    screenshot(edge_shot, kEntry, clock.now - week);
    exec("UPDATE screenshot_outbox SET rejected_reason = 'bad'");
    const Uuid refused = Uuid::random_v4();
    entry(refused, clock.now - week - 1, 1, 0);
    exec("UPDATE time_entries SET rejected_reason = 'other', rejection_reported = 1 WHERE id = '" +
         refused.to_string() + "'");
    screenshot(orphan_shot, refused, clock.now - week - 60'000);
    pass();
    EXPECT_EQ(count("screenshot_outbox", "id = '" + old_shot.to_string() + "'"), 0);
    EXPECT_EQ(count("screenshot_outbox", "id = '" + edge_shot.to_string() + "'"), 1);
    EXPECT_EQ(count("screenshot_outbox", "id = '" + orphan_shot.to_string() + "'"), 0);
}

// Screenshots of entries refused before ever being accepted go a week after the entry ended,
// whenever they were captured; those of entries the server once accepted stay.
TEST_F(Driver, OutboxRetentionOfRefusedEntriesGoesByTheEntrysEnd) {
    const Millis week = 604'800'000;
    const Uuid ended_long_ago = Uuid::random_v4(), ended_recently = Uuid::random_v4(),
               accepted_once = Uuid::random_v4();
    entry(ended_long_ago, clock.now - week - 1, 1, 0);
    entry(ended_recently, clock.now - week + 60'000, 1, 0);  // started more than a week ago
    entry(accepted_once, clock.now - week - 1, 2, 1);
    exec("UPDATE time_entries SET rejected_reason = 'other', rejection_reported = 1");
    const Uuid late_capture = Uuid::random_v4(), early_capture = Uuid::random_v4(), kept_once = Uuid::random_v4();
    screenshot(late_capture, ended_long_ago, clock.now - 1000);
    screenshot(early_capture, ended_recently, clock.now - week - 600'000);
    screenshot(kept_once, accepted_once, clock.now - week - 600'000);
    pass();
    EXPECT_EQ(count("screenshot_outbox", "id = '" + late_capture.to_string() + "'"), 0);
    EXPECT_EQ(count("screenshot_outbox", "id = '" + early_capture.to_string() + "'"), 1);
    EXPECT_EQ(count("screenshot_outbox", "id = '" + kept_once.to_string() + "'"), 1);
}

TEST_F(Driver, APoisonedLockWhilePruningIsTheDatabaseLocksText) {
    api::clear_agent_client(clients, slots);  // the pass ends right after pruning
    core->database.mark_poisoned();
    pass();
    EXPECT_EQ(failure_text(), "the local database lock is poisoned");
}

TEST_F(Driver, TotalsAreReadWhenDueAndOnlyWhenEverythingIsUploaded) {
    const Millis week = at("2026-12-13T23:00:00Z"), month = at("2026-11-30T23:00:00Z");
    server.reply("GET", "/v1/agent/totals",
                 json_reply(200, R"({"week_seconds":36000,"month_seconds":90000,"as_of":"2026-12-14T09:59:00Z"})"));
    server.reply("PUT", "/v1/agent/time-entries/*", json_reply(204, ""));

    pass();
    EXPECT_EQ(totals_fetches(), 0u) << "the UI has not asked for periods yet";
    ask_totals(week, month);
    pass();
    ASSERT_EQ(totals_fetches(), 1u);
    EXPECT_EQ(server.requests_to("GET", "/v1/agent/totals")[0].target,
              "/v1/agent/totals?week_start=2026-12-13T23:00:00Z&month_start=2026-11-30T23:00:00Z");
    EXPECT_EQ(scalar("SELECT week_seconds FROM server_totals"), 36000);
    EXPECT_EQ(scalar("SELECT day_seconds FROM server_totals"), -999);  // NULL
    EXPECT_TRUE(read_state([](EngineState& s) { return s.last_failure; }) == std::nullopt);

    clock.now += 10'000;
    pass();
    EXPECT_EQ(totals_fetches(), 1u) << "ten seconds old and nothing was pending";

    // A round that starts with pending uploads fetches at once.
    entry(kEntry, at("2026-12-14T10:00:00Z"));
    pass();
    EXPECT_EQ(totals_fetches(), 2u);

    // A new period is fetched at once.
    ask_totals(week + 7 * 86'400'000LL, month);
    pass();
    EXPECT_EQ(totals_fetches(), 3u);

    // Otherwise after 300 s, or 30 s when the popover asked.
    clock.now += 299'000;
    pass();
    EXPECT_EQ(totals_fetches(), 3u);
    clock.now += 1000;
    pass();
    EXPECT_EQ(totals_fetches(), 4u);
    clock.now += 30'000;
    driver.request_fresh_totals();
    EXPECT_TRUE(wake.try_take());
    pass();
    EXPECT_EQ(totals_fetches(), 5u);

    // A round that ends with a server failure reads no totals.
    const Uuid stuck = Uuid::random_v4();
    entry(stuck, at("2026-12-14T10:20:00Z"));
    server.reply("PUT", "/v1/agent/time-entries/" + stuck.to_string(), json_reply(503, ""));
    clock.now += 400'000;
    pass();
    EXPECT_EQ(totals_fetches(), 5u);
}

TEST_F(Driver, UnsyncedEntryDefersTheTotals) {
    ask_totals(at("2026-12-13T23:00:00Z"), at("2026-11-30T23:00:00Z"));
    server.reply(
        "GET", "/v1/agent/totals",
        json_reply(200, R"({"day_seconds":60,"week_seconds":1,"month_seconds":2,"as_of":"2026-12-14T09:59:00Z"})"));
    // The only pending entry is the running one: a done round leaves it unsynced.
    entry(kEntry, at("2026-12-14T10:00:00Z"), 2, 1);
    server.reply("PUT", "/v1/agent/time-entries/*", json_reply(204, ""));
    exec(
        "CREATE TRIGGER keep_unsynced AFTER UPDATE OF synced_revision ON time_entries BEGIN "
        "UPDATE time_entries SET revision = NEW.synced_revision + 1 WHERE id = NEW.id; END");
    pass();
    EXPECT_EQ(totals_fetches(), 0u);
    EXPECT_TRUE((*slots.totals_request.lock())->refresh_soon);
    exec("DROP TRIGGER keep_unsynced");
    pass();  // uploads the entry, then fetches: it was pending before the round
    EXPECT_EQ(totals_fetches(), 1u);
    EXPECT_EQ(scalar("SELECT day_seconds FROM server_totals"), 60);
}

TEST_F(Driver, TotalsFailuresAreLoggedAndLeaveNoFailureText) {
    ask_totals(at("2026-12-13T23:00:00Z"), at("2026-11-30T23:00:00Z"));
    server.reply("GET", "/v1/agent/totals", json_reply(200, R"({"week_seconds":1.5,"month_seconds":2,"as_of":"x"})"));
    EXPECT_EQ(pass(), 30s);
    EXPECT_EQ(failure_text(), "");
    EXPECT_EQ(log_lines(), std::vector<std::string>{"totals_unavailable"});
    EXPECT_FALSE((*slots.totals_request.lock())->last_fetch->succeeded);
    EXPECT_EQ(count("server_totals"), 0);
}

TEST_F(Driver, TotalsRefusedAsRevokedOrBusy) {
    ask_totals(at("2026-12-13T23:00:00Z"), at("2026-11-30T23:00:00Z"));
    server.reply("GET", "/v1/agent/totals", json_reply(401, ""));
    EXPECT_EQ(pass(), 30s) << "totals failures leave the wait alone";
    EXPECT_TRUE(read_state([](EngineState& s) { return s.device_revoked; }));
    EXPECT_TRUE(log_lines().empty()) << "a revoked device is handled, not logged";

    set_state([](EngineState& s) { s.device_revoked = false; });
    server.reply("GET", "/v1/agent/totals", json_reply(503, ""));
    clock.now += 300'000;
    EXPECT_EQ(pass(), 30s);
    EXPECT_EQ(read_state([](EngineState& s) { return s.connection; }), ConnectionState::server_unavailable);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"totals_unavailable"});
}

TEST_F(Driver, BackOnlineWithEverythingUploadedRecordsOneUploadedEvent) {
    {
        auto db = core->database.lock();
        ASSERT_TRUE(insert_activity_event(**db, ActivityEvent{clock.now - 1000, ActivityCode::offline, std::nullopt}));
    }
    set_state([](EngineState& s) { s.connection = ConnectionState::offline; });
    pass();
    pass();
    EXPECT_EQ(count("activity_events", "code = 'uploaded'"), 1);
    EXPECT_EQ(count("activity_events", "code = 'online'"), 1);
}

TEST_F(Driver, TheTaskWaitsThirtySecondsFirstAndAWakeUpEndsAnyWait) {
    sleeper.limit = 3;
    wake.notify();  // given before the task waits: ends its first wait at once
    const Millis start = clock.now;
    driver.run(std::stop_token{});
    ASSERT_EQ(sleeper.waits.size(), 4u);
    EXPECT_EQ(sleeper.waits[0], 30s);
    EXPECT_EQ(sleeper.results[0], WaitResult::Woken);
    EXPECT_EQ(sleeper.waits[1], 30s);
    EXPECT_EQ(sleeper.results[1], WaitResult::TimedOut);
    EXPECT_EQ(clock.now - start, 60'000) << "the first wait took no time, the next two their 30 s";
    EXPECT_EQ(port.status_changed, 3) << "a pass after each wait";
}

TEST_F(Driver, ARoundWaitsForTheUploadLock) {
    entry(kEntry, at("2026-12-14T09:00:00Z"));
    server.reply("PUT", "/v1/agent/time-entries/*", json_reply(204, ""));
    std::unique_lock deleting(slots.upload_lock);  // a sent screenshot's deletion in progress
    std::thread driver_pass([&] { driver.run_pass(); });
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(server.requests().empty());
    deleting.unlock();
    driver_pass.join();
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(Driver, TheRealTaskStartsOnAWakeUpAndStopsPromptly) {
    entry(kEntry, at("2026-12-14T09:00:00Z"));
    server.reply("PUT", "/v1/agent/time-entries/*", json_reply(204, ""));
    SyncDriver real(api, wake);
    real.start();
    real.wake();
    for (int i = 0; i < 300 && count("time_entries", "synced_revision = 1") == 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server.requests().size(), 1u);
    const auto t0 = std::chrono::steady_clock::now();
    real.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

}  // namespace
}  // namespace qv::sync::test
