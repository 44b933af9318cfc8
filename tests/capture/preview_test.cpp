// Discarding the pending preview against a real store, and deleting a sent screenshot
// against the fake organization server.
#include <gtest/gtest.h>

#include <mutex>

#include "api/client.hpp"
#include "api/client_slot.hpp"
#include "api/server_address.hpp"
#include "capture/screenshot_commands.hpp"
#include "engine/fixture.hpp"
#include "engine/preview.hpp"
#include "fixtures/fake_server.hpp"
#include "store/entries.hpp"

namespace qv::capture {
namespace {

using test::at;

class RecordingWindows final : public PreviewPort {
public:
    int closes = 0;
    bool fail_close = false;
    std::expected<void, std::string> close_preview_window() override {
        ++closes;
        if (fail_close) return std::unexpected(std::string("no"));
        return {};
    }
    bool preview_window_exists() override { return false; }
    std::expected<void, std::string> show_preview_window() override { return {}; }
    void show_notification(std::string_view, std::string_view) override {}
    void spawn_preview_hold(const Uuid&, std::chrono::milliseconds) override {}
};

class NoSleep final : public Sleeper {
public:
    WaitResult wait(std::chrono::milliseconds, std::stop_token, WakeSignal*) override { return WaitResult::TimedOut; }
};

const Uuid kEntry = *Uuid::parse("11111111-2222-4333-8444-555555555555");
const Uuid kShot = *Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
const Uuid kLater = *Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-ffffffffffff");

class PreviewTest : public test::EngineTest {
protected:
    void add_entry(Millis started, Millis ended, bool running, const char* note = "design") {
        auto db = core->database.lock();
        ASSERT_TRUE(
            execute(**db,
                    "INSERT INTO time_entries (id, started_at, ended_at, is_running, note, revision, synced_revision) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, 3, 3)",
                    kEntry.to_string(), started, ended, running, std::string(note)));
    }
    void queue(const Uuid& id, Millis captured, Millis send_after) {
        auto db = core->database.lock();
        std::vector<std::uint8_t> sealed(60, 1);
        ASSERT_TRUE(queue_screenshot(**db, kEntry, QueuedScreenshot{id, captured, 1, sealed, sealed}, send_after));
    }
    void pend(const Uuid& id, Millis captured, Millis covers) {
        set_state([&](EngineState& s) {
            PendingPreview p;
            p.screenshot_id = id;
            p.captured_at = captured;
            p.covers_from = covers;
            p.sends_at = captured + kPreviewHoldMs;
            p.screens = {"data:image/jpeg;base64,AAAA"};
            s.pending_preview = std::move(p);
        });
    }
    CommandResult discard(const Uuid& id) {
        PreviewContext pctx{*ctx, windows, sleeper};
        json::Value args = json::Value::object();
        args["screenshotId"] = id.to_string();
        return discard_preview_command(pctx, args);
    }
    RecordingWindows windows;
    NoSleep sleeper;
};

TEST_F(PreviewTest, DiscardCutsTheEntryAsATable) {
    struct Case {
        const char* name;
        bool enrolled;
        Millis started, ended;
        bool running;
        Millis previous;  // an earlier sent screenshot of the entry, 0 for none
        std::int64_t minutes;
        Millis cut_to;
        bool continuation;
    };
    const Millis capture = at("2026-12-14T10:30:00Z");
    const std::vector<Case> cases = {
        {"running, inside the entry", true, at("2026-12-14T09:00:00Z"), capture, true, at("2026-12-14T10:25:00Z"), 5,
         at("2026-12-14T10:25:00Z"), true},
        {"stopped before the capture", true, at("2026-12-14T09:00:00Z"), at("2026-12-14T10:28:00Z"), false,
         at("2026-12-14T10:25:00Z"), 5, at("2026-12-14T10:25:00Z"), false},
        {"half minutes truncate", true, at("2026-12-14T09:00:00Z"), capture, true, at("2026-12-14T10:25:30Z"), 4,
         at("2026-12-14T10:25:30Z"), true},
        {"at the entry's start", true, at("2026-12-14T10:27:00Z"), capture, true, 0, 3, at("2026-12-14T10:27:00Z"),
         true},
        {"coverage window bounds it", true, at("2026-12-14T08:00:00Z"), capture, true, 0, 7, at("2026-12-14T10:23:00Z"),
         true},
        {"at the entry's end, stopped", true, at("2026-12-14T10:00:00Z"), capture, false, 0, 7,
         at("2026-12-14T10:23:00Z"), false},
        {"no enrollment: nothing covered", false, at("2026-12-14T10:00:00Z"), capture, true, 0, 0, capture, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec(
            "DELETE FROM screenshot_outbox; DELETE FROM time_entries; DELETE FROM sent_screenshots; "
            "DELETE FROM pending_discards; DELETE FROM enrollment;");
        if (c.enrolled) enroll("every_5_min");
        add_entry(c.started, c.ended, c.running);
        if (c.previous) {
            exec(
                "INSERT INTO sent_screenshots (id, time_entry_id, captured_at, interval_start) VALUES "
                "('0e000000-0000-4000-8000-000000000000', '" +
                kEntry.to_string() + "', " + std::to_string(c.previous) + ", " + std::to_string(c.started) + ")");
        }
        queue(kShot, capture, capture + kPreviewHoldMs);
        queue(kLater, capture + 1, capture + kPreviewHoldMs);  // a later one moves to the continuation
        pend(kShot, capture, 0);
        clock.now = capture + 10'000;
        port.status_changed = 0;

        auto reply = discard(kShot);
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(*reply, json::Value(c.minutes));
        const std::string e = "'" + kEntry.to_string() + "'";
        EXPECT_EQ(scalar("SELECT ended_at FROM time_entries WHERE id = " + e), c.cut_to);
        EXPECT_EQ(scalar("SELECT is_running FROM time_entries WHERE id = " + e), 0);
        EXPECT_EQ(scalar("SELECT revision FROM time_entries WHERE id = " + e), 4);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM screenshot_outbox WHERE id = '" + kShot.to_string() + "'"), 0);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM time_entries"), c.continuation ? 2 : 1);
        if (c.continuation) {
            EXPECT_EQ(scalar("SELECT started_at FROM time_entries WHERE id <> " + e), capture);
            EXPECT_EQ(scalar("SELECT is_running FROM time_entries WHERE id <> " + e), c.running ? 1 : 0);
            EXPECT_EQ(scalar("SELECT COUNT(*) FROM screenshot_outbox o JOIN time_entries t ON t.id = o.time_entry_id "
                             "WHERE o.id = '" +
                             kLater.to_string() + "' AND t.id <> " + e),
                      1);
            EXPECT_EQ(scalar("SELECT COUNT(*) FROM pending_discards WHERE continuation_id IS NOT NULL"), 1);
        } else {
            EXPECT_EQ(scalar("SELECT COUNT(*) FROM pending_discards WHERE continuation_id IS NULL"), 1);
        }
        EXPECT_EQ(scalar("SELECT seconds_removed FROM sent_screenshots WHERE removal = 'discarded'"),
                  (capture - c.cut_to) / 1000);
        EXPECT_FALSE(read_state([](EngineState& s) { return s.pending_preview.has_value(); }));
        EXPECT_EQ(port.status_changed, 1);
    }
}

TEST_F(PreviewTest, DiscardTooLateOrTwiceIsAlreadySentAndChangesNothing) {
    enroll("every_5_min");
    const Millis capture = at("2026-12-14T10:30:00Z");
    add_entry(at("2026-12-14T10:00:00Z"), capture, true);
    queue(kShot, capture, capture + kPreviewHoldMs);
    pend(kShot, capture, 0);
    clock.now = capture + kPreviewHoldMs - 2'000;
    auto late = discard(kShot);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "This screenshot was already sent.");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM screenshot_outbox"), 1);
    EXPECT_EQ(scalar("SELECT is_running FROM time_entries"), 1);

    clock.now = capture + 1'000;
    ASSERT_TRUE(discard(kShot));
    auto again = discard(kShot);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "This screenshot was already sent.");
}

TEST_F(PreviewTest, KeepReleasesTheRowAndLeavesAnotherPreviewInPlace) {
    enroll();
    const Millis capture = at("2026-12-14T10:30:00Z");
    add_entry(at("2026-12-14T10:00:00Z"), capture, true);
    queue(kShot, capture, capture + kPreviewHoldMs);
    queue(kLater, capture + 1, capture + kPreviewHoldMs);
    pend(kLater, capture + 1, 0);
    PreviewContext pctx{*ctx, windows, sleeper};
    json::Value args = json::Value::object();
    args["screenshotId"] = kShot.to_string();
    ASSERT_TRUE(keep_preview_command(pctx, args));
    EXPECT_EQ(scalar("SELECT send_after FROM screenshot_outbox WHERE id = '" + kShot.to_string() + "'"), 0);
    EXPECT_TRUE(read_state([](EngineState& s) { return s.pending_preview.has_value(); }));
    EXPECT_EQ(windows.closes, 1);
    EXPECT_EQ(port.wakes, 1);

    preview_window_task(pctx, std::chrono::milliseconds(0), kLater);
    EXPECT_EQ(scalar("SELECT send_after FROM screenshot_outbox WHERE id = '" + kLater.to_string() + "'"), 0);
    EXPECT_FALSE(read_state([](EngineState& s) { return s.pending_preview.has_value(); }));
    EXPECT_EQ(windows.closes, 2);
}

TEST_F(PreviewTest, ClosingTheWindowDropsThePreviewAndWakesOnlyForAChangedRow) {
    enroll();
    const Millis capture = at("2026-12-14T10:30:00Z");
    add_entry(at("2026-12-14T10:00:00Z"), capture, true);
    PreviewContext pctx{*ctx, windows, sleeper};
    const auto pending = [&] { return read_state([](EngineState& s) { return s.pending_preview.has_value(); }); };

    // A preview whose row is gone: dropped, nothing to upload, no wake-up.
    pend(kShot, capture, 0);
    release_on_window_close(pctx);
    EXPECT_FALSE(pending());
    EXPECT_EQ(port.wakes, 0);

    queue(kShot, capture, capture + kPreviewHoldMs);
    pend(kShot, capture, 0);
    release_on_window_close(pctx);
    EXPECT_FALSE(pending());
    EXPECT_EQ(scalar("SELECT send_after FROM screenshot_outbox WHERE id = '" + kShot.to_string() + "'"), 0);
    EXPECT_EQ(port.wakes, 1);

    // A failed release still drops the preview; the failure is kept for the status.
    {
        auto db = core->database.lock();
        ASSERT_TRUE((*db)->exec("DROP TABLE screenshot_outbox"));
    }
    pend(kLater, capture + 1, 0);
    release_on_window_close(pctx);
    EXPECT_FALSE(pending());
    EXPECT_EQ(port.wakes, 1);
    EXPECT_TRUE(read_state([](EngineState& s) { return s.last_failure.has_value(); }));
}

class DeleteSentTest : public test::EngineTest {
protected:
    DeleteSentTest() {
        api::HttpSettings settings = api::agent_http_settings();
        settings.timeout = std::chrono::milliseconds(5000);
        settings.extra_ca_file = server.certificates().ca_file;
        auto client = api::build_agent_client(*api::parse_server_address(server.base_url()), Uuid::random_v4(),
                                              SecretBuffer::copy_of(std::string_view("device-token")), settings);
        if (!client) throw std::runtime_error("client");
        if (auto c = clients.lock()) **c = std::move(*client);
        exec("INSERT INTO notices (name, state) VALUES ('privacy_notice', '2026-12-15')");
    }
    CommandResult remove(const Uuid& id) {
        ScreenshotContext sctx{*ctx, clients, upload_lock};
        json::Value args = json::Value::object();
        args["id"] = id.to_string();
        return delete_sent_screenshot_command(sctx, args);
    }
    void sent(const Uuid& id, Millis captured, Millis from) {
        exec("INSERT INTO sent_screenshots (id, time_entry_id, captured_at, interval_start) VALUES ('" +
             id.to_string() + "', '" + kEntry.to_string() + "', " + std::to_string(captured) + ", " +
             std::to_string(from) + ")");
    }
    testing::FakeOrgServer server;
    api::AgentClientSlot clients;
    std::mutex upload_lock;
};

TEST_F(DeleteSentTest, ServerCutRepeatedLocallyOnARunningEntry) {
    const Millis capture = at("2026-12-14T10:30:00Z");
    exec("INSERT INTO time_entries (id, started_at, ended_at, is_running, note, revision, synced_revision) VALUES ('" +
         kEntry.to_string() + "', " + std::to_string(at("2026-12-14T10:00:00Z")) + ", " +
         std::to_string(capture + 60'000) + ", 1, 'design', 2, 2)");
    sent(kShot, capture, at("2026-12-14T10:20:00.5Z"));
    server.reply("POST", "/v1/agent/screenshot-deletions",
                 testing::json_reply(200, R"({"seconds_removed":1770,"deletions_left_today":4})"));
    auto reply = remove(kShot);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(json::write(*reply), R"({"minutesRemoved":30,"deletionsLeftToday":4})");

    auto requests = server.requests_to("POST", "/v1/agent/screenshot-deletions");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("authorization"), "Bearer device-token");
    auto body = json::parse_strict(requests[0].body);
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["interval_start"], "2026-12-14T10:20:00.5Z");
    EXPECT_EQ((*body)["screenshot_id"], kShot.to_string());
    const std::string continuation = (*body)["continuation_id"].get<std::string>();
    EXPECT_EQ(json::write(*body).rfind(R"({"continuation_id":)", 0), 0u);

    const std::string e = "'" + kEntry.to_string() + "'";
    EXPECT_EQ(scalar("SELECT ended_at FROM time_entries WHERE id = " + e), at("2026-12-14T10:20:00.5Z"));
    EXPECT_EQ(scalar("SELECT is_running FROM time_entries WHERE id = " + e), 0);
    EXPECT_EQ(scalar("SELECT started_at FROM time_entries WHERE id = '" + continuation + "'"), capture);
    EXPECT_EQ(scalar("SELECT is_running FROM time_entries WHERE id = '" + continuation + "'"), 1);
    EXPECT_EQ(scalar("SELECT synced_revision FROM time_entries WHERE id = '" + continuation + "'"), 1);
    EXPECT_EQ(scalar("SELECT seconds_removed FROM sent_screenshots WHERE removal = 'deleted'"), 1770);
    EXPECT_EQ(port.wakes, 1);
    EXPECT_EQ(port.status_changed, 1);

    auto again = remove(kShot);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "That screenshot was already removed.");

    ScreenshotContext sctx{*ctx, clients, upload_lock};
    json::Value args = json::Value::object();
    args["dayStartMs"] = at("2026-12-13T23:00:00Z");
    auto list = sent_screenshots_command(sctx, args);
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ((*list)["deletionsUsedToday"], 1);
    EXPECT_EQ((*list)["dailyDeletions"], 6);
    EXPECT_EQ((*list)["screenshots"][0]["minutesRemoved"], 30);
    EXPECT_EQ((*list)["screenshots"][0]["removal"], "deleted");
}

// The server's count may be anything a u64 holds; the half-up rounding must not leave the
// integer's range on the way (here and in the list that shows it again).
TEST_F(DeleteSentTest, TheLargestSecondsRoundWithoutOverflow) {
    const Millis capture = at("2026-12-14T10:30:00Z");
    exec("INSERT INTO time_entries (id, started_at, ended_at, is_running, revision, synced_revision) VALUES ('" +
         kEntry.to_string() + "', " + std::to_string(at("2026-12-14T10:00:00Z")) + ", " + std::to_string(capture) +
         ", 0, 1, 1)");
    sent(kShot, capture, at("2026-12-14T10:25:00Z"));
    server.reply("POST", "/v1/agent/screenshot-deletions",
                 testing::json_reply(200, R"({"seconds_removed":9223372036854775807,"deletions_left_today":0})"));
    auto reply = remove(kShot);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(json::write(*reply), R"({"minutesRemoved":153722867280912930,"deletionsLeftToday":0})");

    ScreenshotContext sctx{*ctx, clients, upload_lock};
    json::Value args = json::Value::object();
    args["dayStartMs"] = at("2026-12-13T23:00:00Z");
    auto list = sent_screenshots_command(sctx, args);
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ((*list)["screenshots"][0]["minutesRemoved"], 153722867280912930);
}

TEST_F(DeleteSentTest, RefusalsChangeNothing) {
    const Millis capture = at("2026-12-14T10:30:00Z");
    exec("INSERT INTO time_entries (id, started_at, ended_at, is_running, revision, synced_revision) VALUES ('" +
         kEntry.to_string() + "', " + std::to_string(at("2026-12-14T10:00:00Z")) + ", " + std::to_string(capture) +
         ", 0, 1, 1)");
    sent(kShot, capture, at("2026-12-14T10:25:00Z"));
    server.reply(
        "POST", "/v1/agent/screenshot-deletions",
        testing::json_reply(409, R"({"error":{"code":"deletion_limit","message":"No deletions are left today."}})"));
    auto spent = remove(kShot);
    ASSERT_FALSE(spent);
    EXPECT_EQ(spent.error(), "No deletions are left today.");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sent_screenshots WHERE removal IS NULL"), 1);
    EXPECT_EQ(scalar("SELECT ended_at FROM time_entries"), capture);

    auto unknown = remove(kLater);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "That screenshot is not on this computer anymore.");

    exec("UPDATE notices SET state = '2026-12-13' WHERE name = 'privacy_notice'");
    auto old_notice = remove(kShot);
    ASSERT_FALSE(old_notice);
    EXPECT_EQ(old_notice.error(), "Accept the updated privacy notice to delete sent screenshots.");
    EXPECT_EQ(server.requests_to("POST", "/v1/agent/screenshot-deletions").size(), 1u);
    EXPECT_EQ(port.status_changed, 0);
}

}  // namespace
}  // namespace qv::capture
