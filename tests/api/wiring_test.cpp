// The server flows over the real engine core, a real store in a temporary folder, the fake
// organization server and the session's real keyring.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "api/commands.hpp"
#include "api/keychain.hpp"
#include "api/net_support.hpp"
#include "base/encoding.hpp"
#include "engine/fixture.hpp"
#include "engine/seal.hpp"
#include "store/activity.hpp"
#include "store/enrollment.hpp"
#include "store/entries.hpp"

namespace qv::api {
namespace {

using qv::testing::FakeOrgServer;
using qv::testing::json_reply;

const std::string kCode = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_Z";
const std::string kNewDevice = "0b7e4c1a-9d2f-4e3b-8a6c-5f4e3d2c1b0a";
const std::string kOldDevice = "6f1c1f55-2a7e-4d6b-9a0e-3b1d2c4e5f60";  // the fixture's enroll()
const std::string kPendingUploads =
    "Wait until Quenlor Varez finishes uploading your time and screenshots, then connect again.";

class Wired : public qv::test::EngineTest {
protected:
    FakeOrgServer server;
    AgentClientSlot clients;
    int previews_closed = 0;
    ApiContext api{*ctx, clients,
                   ShellHooks{{},
                              [this]() -> std::expected<void, std::string> {
                                  ++previews_closed;
                                  return {};
                              },
                              {},
                              {}},
                   test::fake_settings(server)};
    std::string key_b64;
    std::string fingerprint;

    Wired() {
        ::unsetenv("XDG_SESSION_TYPE");
        ::unsetenv("WAYLAND_DISPLAY");
        key_b64 = base64_encode(std::span<const std::uint8_t>(public_key));
        fingerprint = organization_key_fingerprint(public_key);
    }

    std::string link() const { return server.base_url() + "/join/" + kCode; }
    json::Value confirm_args(const std::string& fp) const {
        json::Value a = json::Value::object();
        a["link"] = link();
        a["fingerprintHex"] = fp;
        return a;
    }
    std::string config_body(const std::string& b64, bool track = true, const std::string& extra = "") const {
        return R"({"organization_name":"Acme Inc","member_name":"Ana B","public_key":")" + b64 +
               R"(","idle_minutes":9,"capture_template":"random_15_min","track_app_usage":)" +
               (track ? "true" : "false") + R"(,"minimum":{"mode":"week","minutes":2400,"workDays":5})" + extra + "}";
    }
    void script_enrollment(std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
        auto reply = json_reply(201, R"({"device_id":")" + kNewDevice +
                                         R"(","device_token":"new-token-42","public_key":")" + key_b64 + R"("})");
        reply.delay = delay;
        server.reply("POST", "/v1/enrollment", reply);
        server.reply("GET", "/v1/agent/config", json_reply(200, config_body(key_b64)));
        server.reply("PUT", "/v1/agent/capture-status", json_reply(204, ""));
    }
    void insert_entry(const Uuid& id, bool running) {
        auto db = core->database.lock();
        ASSERT_TRUE(db);
        ASSERT_TRUE(insert_started_entry(**db, id, clock.now - 3'600'000, std::string("work")));
        if (!running) {
            ASSERT_TRUE(execute(**db, "UPDATE time_entries SET is_running = 0 WHERE id = ?1", id.to_string()));
        }
    }
    std::string text(const std::string& sql) {
        auto db = core->database.lock();
        auto st = (*db)->prepare(sql);
        EXPECT_TRUE(st);
        auto has = st->step();
        EXPECT_TRUE(has && *has) << sql;
        return st->is_null(0) ? "NULL" : *st->text(0);
    }
    std::vector<std::string> seen() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) out.push_back(r.method + " " + r.path);
        return out;
    }
};

TEST_F(Wired, ReEnrollingARevokedDeviceReplacesItsDataAndResetsTheEngine) {
    enroll("every_5_min", false, server.base_url());
    ASSERT_TRUE(store_device_token(Uuid::parse(kOldDevice).value(), "old-token"));
    const Uuid running = Uuid::random_v4();
    insert_entry(running, true);  // unsent, but the device is revoked
    exec("INSERT INTO activity_events (at, code) VALUES (1, 'online')");
    exec("INSERT INTO notices (name, state) VALUES ('privacy_notice', '2020-01-01')");
    exec("INSERT INTO routines (id, name, days, blocks) VALUES ('r1', 'Mornings', 31, '[]')");
    set_state([](EngineState& s) {
        s.device_revoked = true;
        s.key_changed = true;
        s.note_draft = "draft";
        s.started_note = "started";
        s.next_capture_at = 5;
        s.last_capture_at = 4;
        s.local_state_problem = LocalStateProblem::client_unavailable;
        s.pending_preview.emplace().screens = {"data:image/jpeg;base64,AAAA"};
    });
    script_enrollment();

    auto r = confirm_enrollment_command(api, confirm_args(fingerprint));
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());

    // One enrollment row from the configuration; local tables emptied; notices and routines kept.
    EXPECT_EQ(text("SELECT server_url || '|' || device_id || '|' || organization_name || '|' || member_name || '|' || "
                   "capture_template || '|' || idle_minutes || '|' || track_app_usage || '|' || typeof(public_key) "
                   "FROM enrollment"),
              server.base_url() + "|" + kNewDevice + "|Acme Inc|Ana B|random_15_min|9|1|blob");
    EXPECT_EQ(scalar("SELECT length(public_key) FROM enrollment"), 32);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM time_entries"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM activity_events"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM routines"), 1);
    EXPECT_EQ(text("SELECT state FROM notices WHERE name = 'privacy_notice'"), "2026-12-14");

    read_state([](EngineState& s) {
        EXPECT_FALSE(s.device_revoked);
        EXPECT_FALSE(s.key_changed);
        EXPECT_EQ(s.note_draft, "");
        EXPECT_FALSE(s.started_note);
        EXPECT_FALSE(s.next_capture_at);
        EXPECT_FALSE(s.last_capture_at);
        EXPECT_FALSE(s.pending_preview);
        EXPECT_FALSE(s.local_state_problem);
        EXPECT_EQ(s.work_minimum, (WorkMinimum{WorkMinimum::Mode::Week, 2400, 5}));
        EXPECT_EQ(s.work_in_progress, 0u);
        return 0;
    });

    // The new token in the keyring and the slot; the old device's entry gone.
    auto token = load_device_token(Uuid::parse(kNewDevice).value());
    ASSERT_TRUE(token);
    EXPECT_EQ(token->view(), "new-token-42");
    EXPECT_EQ(load_device_token(Uuid::parse(kOldDevice).value()).error(), CredentialError::NoCredentials);
    auto client = current_agent_client(clients);
    ASSERT_TRUE(client && client->credential());
    EXPECT_EQ(client->credential()->device_token.view(), "new-token-42");
    EXPECT_EQ(client->credential()->device_id.to_string(), kNewDevice);
    EXPECT_EQ(**slots.reported_capture_state.lock(), std::optional(CaptureStatus::Active));  // active, reported

    EXPECT_EQ(seen(), (std::vector<std::string>{"POST /v1/enrollment", "GET /v1/agent/config",
                                                "PUT /v1/agent/capture-status"}));
    EXPECT_EQ(server.requests()[2].header("Authorization"), "Bearer new-token-42");
    EXPECT_EQ(server.requests()[2].body, R"({"capture_status":"active"})");
    EXPECT_EQ(port.status_changed, 2);
    EXPECT_TRUE(delete_device_token(Uuid::parse(kNewDevice).value()));
}

TEST_F(Wired, UnsentDataRefusesBeforeTheServerAndKeepsEverything) {
    enroll("every_5_min", false, server.base_url());
    const Uuid running = Uuid::random_v4();
    insert_entry(running, true);
    script_enrollment();

    auto r = confirm_enrollment_command(api, confirm_args(fingerprint));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kPendingUploads);
    EXPECT_TRUE(seen().empty());
    EXPECT_EQ(scalar("SELECT is_running FROM time_entries"), 1);  // not stopped
    EXPECT_EQ(text("SELECT device_id FROM enrollment"), kOldDevice);
    EXPECT_EQ(port.status_changed, 1);
    EXPECT_EQ(read_state([](EngineState& s) { return s.work_in_progress; }), 0u);
}

TEST_F(Wired, UnsentDataRecordedDuringTheServerPhaseRefusesTheCommit) {
    enroll("every_5_min", false, server.base_url());
    script_enrollment(std::chrono::milliseconds(600));
    // The timer starts while the enrollment request is in flight.
    std::jthread starter([&](std::stop_token stop) {
        while (!stop.stop_requested() && server.requests_to("POST", "/v1/enrollment").empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!stop.stop_requested()) insert_entry(Uuid::random_v4(), true);
    });

    auto r = confirm_enrollment_command(api, confirm_args(fingerprint));
    starter.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kPendingUploads);
    EXPECT_EQ(seen(), (std::vector<std::string>{"POST /v1/enrollment", "GET /v1/agent/config"}));
    EXPECT_EQ(text("SELECT device_id FROM enrollment"), kOldDevice);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM time_entries"), 1);
    EXPECT_FALSE(current_agent_client(clients));
    // The token was stored before the refusal and stays.
    EXPECT_TRUE(load_device_token(Uuid::parse(kNewDevice).value()));
    EXPECT_TRUE(delete_device_token(Uuid::parse(kNewDevice).value()));
}

TEST_F(Wired, ReEnrollingWithASyncedRunningEntryStopsItAndCommits) {
    enroll("every_5_min", false, server.base_url());
    ASSERT_TRUE(store_device_token(Uuid::parse(kOldDevice).value(), "old-token"));
    insert_entry(Uuid::random_v4(), true);
    exec("UPDATE time_entries SET synced_revision = revision");  // the server has all of it
    script_enrollment();

    // The confirmation's own stop raises the entry's revision: that alone must not refuse.
    auto r = confirm_enrollment_command(api, confirm_args(fingerprint));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(text("SELECT device_id FROM enrollment"), kNewDevice);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM time_entries"), 0);
    EXPECT_TRUE(delete_device_token(Uuid::parse(kNewDevice).value()));
}

TEST_F(Wired, AnEditOfTheStoppedEntryDuringTheServerPhaseRefusesTheCommit) {
    enroll("every_5_min", false, server.base_url());
    const Uuid id = Uuid::random_v4();
    insert_entry(id, true);
    exec("UPDATE time_entries SET synced_revision = revision");
    script_enrollment(std::chrono::milliseconds(600));
    std::jthread editor([&](std::stop_token stop) {
        while (!stop.stop_requested() && server.requests_to("POST", "/v1/enrollment").empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!stop.stop_requested())
            exec("UPDATE time_entries SET note = 'edited', revision = revision + 1 WHERE id = '" + id.to_string() +
                 "'");
    });

    auto r = confirm_enrollment_command(api, confirm_args(fingerprint));
    editor.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kPendingUploads);
    EXPECT_EQ(text("SELECT note FROM time_entries"), "edited");
    EXPECT_TRUE(delete_device_token(Uuid::parse(kNewDevice).value()));
}

TEST_F(Wired, RefusalsBeforeTheServerKeepTheEnrollment) {
    const std::vector<std::pair<std::string, std::function<void(EngineState&)>>> cases = {
        {"Quenlor Varez is installing an update. Try again in a moment.",
         [](EngineState& s) { s.update_installing = true; }},
        {"Quenlor Varez cannot read its data on this computer.",
         [](EngineState& s) { s.local_state_problem = LocalStateProblem::queue_without_organization; }},
    };
    enroll("every_5_min", false, server.base_url());
    script_enrollment();
    for (const auto& [expected, setup] : cases) {
        SCOPED_TRACE(expected);
        set_state([&](EngineState& s) {
            s.update_installing = false;
            s.local_state_problem.reset();
            setup(s);
        });
        auto r = confirm_enrollment_command(api, confirm_args(fingerprint));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), expected);
    }
    EXPECT_TRUE(seen().empty());
    EXPECT_EQ(text("SELECT device_id FROM enrollment"), kOldDevice);
}

TEST_F(Wired, PendingUploadsAreUnsentEntriesAndQueuedScreenshotsOfAcceptedEntries) {
    EngineApiPort& real = api.port;
    auto pending = [&] {
        auto r = real.has_pending_uploads();
        EXPECT_TRUE(r) << r.error();
        return r.value_or(true);
    };
    EXPECT_FALSE(pending());
    const Uuid id = Uuid::random_v4();
    insert_entry(id, false);
    EXPECT_TRUE(pending());  // never sent
    exec("UPDATE time_entries SET synced_revision = revision");
    EXPECT_FALSE(pending());
    exec("UPDATE time_entries SET revision = revision + 1, rejected_reason = 'overlap'");
    EXPECT_FALSE(pending());  // rejected: the server will not take it
    exec("UPDATE time_entries SET rejected_reason = NULL, synced_revision = revision");
    {
        auto db = core->database.lock();
        const std::vector<std::uint8_t> image{1, 2, 3};
        ASSERT_TRUE(
            queue_screenshot(**db, id, QueuedScreenshot{Uuid::random_v4(), clock.now, 1, image, image}, clock.now));
    }
    EXPECT_TRUE(pending());
    // The screenshot of an entry the server refused before it ever took it goes nowhere.
    exec("UPDATE time_entries SET synced_revision = 0, rejected_reason = 'overlap'");
    EXPECT_FALSE(pending());
}

TEST_F(Wired, LocalDataWithoutEnrollmentSwitchesToMemory) {
    insert_entry(Uuid::random_v4(), false);
    script_enrollment();
    auto r = confirm_enrollment_command(api, confirm_args(fingerprint));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Quenlor Varez cannot read its data on this computer.");
    EXPECT_TRUE(seen().empty());
    EXPECT_EQ(read_state([](EngineState& s) { return s.local_state_problem; }),
              LocalStateProblem::queue_without_organization);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM time_entries"), 0);  // the in-memory database
    // The file still holds the entry (opened plainly: the store's checks would refuse it).
    auto file = Database::open((dir() / "data" / "agent.sqlite3").string());
    ASSERT_TRUE(file);
    auto st = file->prepare("SELECT COUNT(*) FROM time_entries");
    ASSERT_TRUE(st && *st->step());
    EXPECT_EQ(*st->int64(0), 1);
}

TEST_F(Wired, CommandArgumentsAreChecked) {
    json::Value only_link = json::Value::object();
    only_link["link"] = link();
    EXPECT_EQ(confirm_enrollment_command(api, only_link).error(),
              "invalid args `fingerprintHex` for command `confirm_enrollment`: command confirm_enrollment missing "
              "required key fingerprintHex");
    EXPECT_EQ(
        preview_enrollment_command(api, json::Value::object()).error(),
        "invalid args `link` for command `preview_enrollment`: command preview_enrollment missing required key link");
    EXPECT_EQ(api_commands().size(), 2u);

    server.reply(
        "POST", "/v1/enrollment/preview",
        json_reply(200, R"({"organization_name":"Acme","member_name":"Ana","key_fingerprint":")" + fingerprint +
                            R"(","public_key":")" + key_b64 + R"(","privacy_notice_version":"2026-12-14"})"));
    auto p = preview_enrollment_command(api, only_link);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ((*p)["fingerprintHex"], fingerprint);
    EXPECT_EQ((*p)["fingerprint"], key_fingerprint_display(public_key));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM enrollment"), 0);
}

class Refreshing : public Wired {
protected:
    void SetUp() override {
        enroll("every_5_min", true, server.base_url());
        install_agent_client(clients, slots,
                             build_agent_client(test::fake_url(server), Uuid::parse(kOldDevice).value(),
                                                SecretBuffer::copy_of("device-token"), test::fake_settings(server))
                                 .value());
        server.reply("PUT", "/v1/agent/capture-status", json_reply(204, ""));
    }
};

TEST_F(Refreshing, AChangedKeySwitchesAppUsageOffAndClearsIt) {
    const Uuid entry = Uuid::random_v4();
    insert_entry(entry, false);
    {
        auto db = core->database.lock();
        const std::array<std::uint8_t, 3> sealed{1, 2, 3};
        ASSERT_TRUE(store_app_usage(**db, entry, sealed));
    }
    set_state([](EngineState& s) { s.usage.totals["editor"] = std::chrono::seconds(60); });
    std::array<std::uint8_t, 32> other{};
    other.fill(7);
    server.reply("GET", "/v1/agent/config",
                 json_reply(200, config_body(base64_encode(std::span<const std::uint8_t>(other)), true,
                                             R"(,"member_privacy_notice_version":"2027-01-01")")));

    refresh_capture_status_task(api);

    EXPECT_EQ(text("SELECT capture_template || '|' || idle_minutes || '|' || track_app_usage FROM enrollment"),
              "random_15_min|9|0");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM time_entries WHERE app_usage IS NOT NULL"), 0);
    EXPECT_EQ(text("SELECT state FROM notices WHERE name = 'privacy_notice'"), "2027-01-01");
    read_state([](EngineState& s) {
        EXPECT_TRUE(s.key_changed);
        EXPECT_TRUE(s.usage.totals.empty());
        EXPECT_EQ(s.work_minimum, (WorkMinimum{WorkMinimum::Mode::Week, 2400, 5}));
        EXPECT_FALSE(s.last_failure);
        return 0;
    });
    EXPECT_EQ(seen(), (std::vector<std::string>{"GET /v1/agent/config", "PUT /v1/agent/capture-status"}));
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer device-token");
    EXPECT_EQ(port.status_changed, 1);

    // The same key again: the flag clears and tracking stays as asked.
    server.reply("GET", "/v1/agent/config", json_reply(200, config_body(key_b64)));
    refresh_capture_status_task(api);
    EXPECT_FALSE(read_state([](EngineState& s) { return s.key_changed; }));
    EXPECT_EQ(scalar("SELECT track_app_usage FROM enrollment"), 1);
    EXPECT_EQ(server.requests_to("PUT", "/v1/agent/capture-status").size(), 1u);  // unchanged status: not sent again
}

TEST_F(Refreshing, UnreachableServerGoesOfflineOnceAndBackOnline) {
    server.reply("GET", "/v1/agent/config", json_reply(200, config_body(key_b64)));
    auto offline_client = build_agent_client(parse_server_address("https://127.0.0.1:9").value(),
                                             Uuid::parse(kOldDevice).value(), SecretBuffer::copy_of("device-token"),
                                             test::fake_settings(server, std::chrono::milliseconds(2000)))
                              .value();
    auto working = current_agent_client(clients).value();
    install_agent_client(clients, slots, offline_client);
    refresh_capture_status_task(api);
    refresh_capture_status_task(api);
    EXPECT_EQ(read_state([](EngineState& s) { return s.connection; }), ConnectionState::offline);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM activity_events WHERE code = 'offline'"), 1);
    EXPECT_EQ(port.status_changed, 3);  // the change, then one per task

    install_agent_client(clients, slots, working);
    refresh_capture_status_task(api);
    EXPECT_EQ(read_state([](EngineState& s) { return s.connection; }), ConnectionState::online);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM activity_events WHERE code = 'online'"), 1);
    EXPECT_EQ(port.wakes, 1);
}

TEST_F(Refreshing, RevokedDeviceStopsTheTimerAndDropsThePreview) {
    insert_entry(Uuid::random_v4(), true);
    set_state([](EngineState& s) { s.pending_preview.emplace().screens = {"data:image/jpeg;base64,AAAA"}; });
    server.reply("GET", "/v1/agent/config", json_reply(401, ""));
    refresh_capture_status_task(api);
    EXPECT_EQ(scalar("SELECT is_running FROM time_entries"), 0);
    read_state([](EngineState& s) {
        EXPECT_TRUE(s.device_revoked);
        EXPECT_FALSE(s.pending_preview);
        return 0;
    });
    EXPECT_EQ(previews_closed, 1);
    EXPECT_TRUE(server.requests_to("PUT", "/v1/agent/capture-status").empty());
}

TEST_F(Refreshing, AReplyToAClientThatAReEnrollmentReplacedIsDropped) {
    std::array<std::uint8_t, 32> other{};
    other.fill(7);
    const std::vector<qv::testing::FakeReply> replies = {
        json_reply(200, config_body(base64_encode(std::span<const std::uint8_t>(other)), false)),
        json_reply(401, ""),
    };
    int round = 0;
    for (auto reply : replies) {
        SCOPED_TRACE(reply.status);
        const std::string old_device = round++ == 0 ? kOldDevice : kNewDevice;
        const std::string new_device = old_device == kOldDevice ? kNewDevice : kOldDevice;
        insert_entry(Uuid::random_v4(), true);
        reply.delay = std::chrono::milliseconds(500);
        server.reply("GET", "/v1/agent/config", reply);
        server.clear_requests();
        // The re-enrollment commits while the old client's request is in flight.
        std::jthread reenroll([&](std::stop_token stop) {
            while (!stop.stop_requested() && server.requests_to("GET", "/v1/agent/config").empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            exec("UPDATE enrollment SET device_id = '" + new_device + "'");
            install_agent_client(clients, slots,
                                 build_agent_client(test::fake_url(server), Uuid::parse(new_device).value(),
                                                    SecretBuffer::copy_of("new-token"), test::fake_settings(server))
                                     .value());
        });
        install_agent_client(clients, slots,
                             build_agent_client(test::fake_url(server), Uuid::parse(old_device).value(),
                                                SecretBuffer::copy_of("old-token"), test::fake_settings(server))
                                 .value());
        refresh_capture_status_task(api);
        reenroll.join();

        read_state([](EngineState& s) {
            EXPECT_FALSE(s.key_changed);
            EXPECT_FALSE(s.device_revoked);
            return 0;
        });
        EXPECT_EQ(scalar("SELECT track_app_usage FROM enrollment"), 1);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM time_entries WHERE is_running = 1"), 1);
        EXPECT_EQ(previews_closed, 0);
        EXPECT_TRUE(server.requests_to("PUT", "/v1/agent/capture-status").empty());
        exec("DELETE FROM time_entries");
    }
}

using DeepLinks = qv::test::EngineTest;

TEST_F(DeepLinks, ReachThePendingSlotAndTheShell) {
    AgentClientSlot clients;
    std::vector<std::string> announced;
    int popovers = 0;
    ApiContext api(*ctx, clients,
                   ShellHooks{{}, {}, [&] { ++popovers; }, [&](const std::string& l) { announced.push_back(l); }});
    on_deep_link_urls(api, R"(["https://org.example/join/abc","https://other.example/join/def"])");
    EXPECT_EQ(announced, std::vector<std::string>{"https://org.example/join/abc"});
    EXPECT_EQ(popovers, 1);
    EXPECT_EQ(take_pending_link(slots), "https://org.example/join/abc");
    EXPECT_FALSE(take_pending_link(slots));
}

TEST(ClientSlot, InstallAndClearForgetTheReportAndTheTotalsFetch) {
    AppSlots slots;
    AgentClientSlot slot;
    auto client = build_agent_client(parse_server_address("https://org.example").value(), Uuid::random_v4(),
                                     SecretBuffer::copy_of("t1"))
                      .value();
    auto arm = [&] {
        **slots.reported_capture_state.lock() = CaptureStatus::Active;
        (*slots.totals_request.lock())->last_fetch = TotalsFetch{};
    };
    auto forgotten = [&] {
        return !**slots.reported_capture_state.lock() && !(*slots.totals_request.lock())->last_fetch;
    };
    arm();
    install_agent_client(slot, slots, client);
    EXPECT_TRUE(forgotten());
    EXPECT_EQ(current_agent_client(slot)->credential()->device_token.view(), "t1");
    arm();
    clear_agent_client(slot, slots);
    EXPECT_TRUE(forgotten());
    EXPECT_FALSE(current_agent_client(slot));

    slot.mark_poisoned();
    arm();
    install_agent_client(slot, slots, client);
    EXPECT_TRUE(forgotten());
    EXPECT_FALSE(current_agent_client(slot));
}

}  // namespace
}  // namespace qv::api
