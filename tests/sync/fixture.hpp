#pragma once
// A real store, the real engine and server-flow ports, and the fake organization server:
// what every sync test stands on.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/commands.hpp"
#include "api/net_support.hpp"
#include "engine/fixture.hpp"
#include "store/discards.hpp"
#include "store/entries.hpp"
#include "store/plans.hpp"
#include "sync/round.hpp"

namespace qv::sync::test {

using qv::testing::FakeOrgServer;
using qv::testing::FakeReply;
using qv::testing::json_reply;

inline const Uuid kDevice = *Uuid::parse("6f1c1f55-2a7e-4d6b-9a0e-3b1d2c4e5f60");  // the engine fixture's enroll()

inline Block work_block(const Uuid& id, std::uint32_t start, std::uint32_t end, std::string name = "w") {
    Block b;
    b.id = id;
    b.name = std::move(name);
    b.start = start;
    b.end = end;
    return b;
}

class SyncTest : public qv::test::EngineTest {
protected:
    FakeOrgServer server;
    api::AgentClientSlot clients;
    api::ApiContext api{*ctx, clients, api::ShellHooks{}, api::test::fake_settings(server)};
    // Carried from round to round, as the driver does.
    ScreenshotWaits screenshot_waits;

    SyncTest() {
        enroll("every_5_min", false, server.base_url());
        install_client();
    }

    void install_client(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000), Uuid device = kDevice,
                        std::string url = "") {
        auto settings = api::test::fake_settings(server, timeout);
        auto address = url.empty() ? api::test::fake_url(server) : parse_server_address(url).value();
        auto client =
            api::build_agent_client(address, device, SecretBuffer::copy_of(std::string_view("device-token")), settings);
        ASSERT_TRUE(client.has_value());
        api::install_agent_client(clients, slots, std::move(*client));
    }

    std::expected<SyncOutcome, SyncError> round() {
        auto client = api::current_agent_client(clients);
        EXPECT_TRUE(client.has_value());
        RoundContext rc{*core, *client, api.port, {}, &screenshot_waits};
        return sync_round(rc);
    }

    void accept_privacy_notice(const std::string& state = "2026-12-14") {
        exec("INSERT OR REPLACE INTO notices (name, state) VALUES ('privacy_notice', '" + state + "')");
    }

    // A stopped entry of an hour ending at `end`, with the given revisions.
    void entry(const Uuid& id, Millis end, std::int64_t revision = 1, std::int64_t synced = 0,
               const char* note = nullptr) {
        auto db = core->database.lock();
        auto st = (*db)->prepare(
            "INSERT INTO time_entries (id, started_at, ended_at, is_running, note, revision, synced_revision) "
            "VALUES (?1, ?2, ?3, 0, ?4, ?5, ?6)");
        std::optional<std::string> n;
        if (note) n = note;
        ASSERT_TRUE(st->bind_all(id.to_string(), end - 3'600'000, end, n, revision, synced));
        ASSERT_TRUE(st->run());
    }

    void screenshot(const Uuid& id, const Uuid& entry_id, Millis captured_at, Millis send_after = 0,
                    std::uint32_t screens = 1) {
        std::vector<std::uint8_t> image{0, 1, 2, 0xff};
        std::vector<std::uint8_t> thumb{9, 8};
        auto db = core->database.lock();
        ASSERT_TRUE(queue_screenshot(**db, entry_id, {id, captured_at, screens, image, thumb}, send_after));
    }

    // A pending discard as the discard command leaves it: the entry cut at interval_start.
    void pending_discard(const Uuid& discard_id, const Uuid& shot, const Uuid& entry_id, Millis start, Millis cut,
                         Millis original_end) {
        auto db = core->database.lock();
        ASSERT_TRUE(
            execute(**db,
                    "INSERT INTO time_entries (id, started_at, ended_at, is_running, revision, synced_revision) "
                    "VALUES (?1, ?2, ?3, 0, 3, 2)",
                    entry_id.to_string(), start, cut));
        ASSERT_TRUE(execute(**db,
                            "INSERT INTO sent_screenshots (id, time_entry_id, captured_at, interval_start, removal, "
                            "seconds_removed, removed_at) VALUES (?1, ?2, ?3, ?4, 'discarded', 600, ?3)",
                            shot.to_string(), entry_id.to_string(), original_end, cut));
        DiscardBody body{discard_id, {entry_id, start, std::nullopt, 3}, cut, original_end, std::nullopt};
        ASSERT_TRUE(
            execute(**db,
                    "INSERT INTO pending_discards (id, screenshot_id, entry_id, continuation_id, original, body) "
                    "VALUES (?1, ?2, ?3, NULL, ?4, ?5)",
                    discard_id.to_string(), shot.to_string(), entry_id.to_string(),
                    original_entry_json({original_end, false, 2}), *discard_body_json(body)));
    }

    std::int64_t count(const std::string& table, const std::string& where = "1") {
        return scalar("SELECT COUNT(*) FROM " + table + " WHERE " + where);
    }
    std::string text(const std::string& sql) {
        auto db = core->database.lock();
        auto st = (*db)->prepare(sql);
        if (!st) throw std::runtime_error(st.error().diagnostic());
        auto has = st->step();
        if (!has || !*has) return "<no row>";
        if (st->is_null(0)) return "<null>";
        return *st->text(0);
    }
    std::string failure_text() {
        return read_state([](EngineState& s) { return s.last_failure.value_or(""); });
    }
};

}  // namespace qv::sync::test
