#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "api/capture_status.hpp"
#include "api/fake_port.hpp"
#include "api/net_support.hpp"
#include "base/encoding.hpp"

namespace qv::api {
namespace {

using qv::testing::FakeOrgServer;
using qv::testing::json_reply;

EnvReader env_of(std::map<std::string, std::string> vars) {
    return [vars](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

TEST(CaptureSupport, Detection) {
    struct Case {
        std::map<std::string, std::string> env;
        CaptureStatus expected;
    };
    const std::vector<Case> cases = {
        {{}, CaptureStatus::Active},
        {{{"XDG_SESSION_TYPE", "x11"}}, CaptureStatus::Active},
        {{{"XDG_SESSION_TYPE", "Wayland"}}, CaptureStatus::WaylandUnsupported},
        {{{"XDG_SESSION_TYPE", "WAYLAND"}}, CaptureStatus::WaylandUnsupported},
        {{{"XDG_SESSION_TYPE", "wayland "}}, CaptureStatus::Active},
        {{{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"}}, CaptureStatus::WaylandUnsupported},
        {{{"WAYLAND_DISPLAY", ""}}, CaptureStatus::Active},
        {{{"XDG_SESSION_TYPE", "w\xffyland"}, {"WAYLAND_DISPLAY", "\xff"}}, CaptureStatus::Active},
    };
    for (const auto& c : cases) EXPECT_EQ(detect_capture_support(env_of(c.env)), c.expected);
}

class CaptureReports : public ::testing::Test {
protected:
    FakeOrgServer server;
    test::FakePort port;
    PublicKey key{};
    std::string key_text;

    void SetUp() override {
        key.fill(3);
        key_text = base64_encode(std::span<const std::uint8_t>(key));
        port.client = build_agent_client(test::fake_url(server), Uuid::random_v4(), SecretBuffer::copy_of("tok"),
                                         test::fake_settings(server))
                          .value();
        port.enrollment = EnrolledDevice{test::fake_url(server), port.client->credential()->device_id, key};
    }
    std::string config(bool track, const std::string& k) {
        return R"({"organization_name":"Acme","member_name":"Ana","public_key":")" + k +
               R"(","idle_minutes":7,"capture_template":"random_15_min","track_app_usage":)" +
               (track ? "true" : "false") +
               R"(,"minimum":{"mode":"day","minutes":480,"workDays":5},"accepted_privacy_notice_version":"2026-12-01"})";
    }
};

TEST_F(CaptureReports, SendsOnlyChangesAndRetriesAfterFailure) {
    server.reply_once("PUT", "/v1/agent/capture-status", json_reply(503, ""));
    server.reply("PUT", "/v1/agent/capture-status", json_reply(204, ""));
    const auto x11 = env_of({{"XDG_SESSION_TYPE", "x11"}});
    EXPECT_TRUE(put_capture_status(port, x11));
    EXPECT_EQ(port.failures.back(), "The server had a problem (503). Quenlor Varez will retry shortly.");
    EXPECT_FALSE(port.last_reported);
    EXPECT_TRUE(put_capture_status(port, x11));
    EXPECT_EQ(port.last_reported, CaptureStatus::Active);
    EXPECT_TRUE(put_capture_status(port, x11));  // unchanged: nothing sent
    EXPECT_FALSE(put_capture_status(port, env_of({{"WAYLAND_DISPLAY", "wayland-0"}})));
    auto seen = server.requests_to("PUT", "/v1/agent/capture-status");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].body, R"({"capture_status":"active"})");
    EXPECT_EQ(seen[2].body, R"({"capture_status":"wayland_unsupported"})");
    EXPECT_EQ(seen[2].header("Authorization"), "Bearer tok");
}

// A report that waits for its answer, or was claimed when it was queued, is the only one out:
// another call meanwhile sends nothing, and once it ends the next call sends again. A new
// client resets the gate, so its first report is not held up by the old client's.
TEST_F(CaptureReports, OneReportOutAtATime) {
    struct GatedPort : test::FakePort {
        SingleFlight gate;
        SingleFlight* capture_report_gate() override { return &gate; }
    } gated;
    gated.client = port.client;
    gated.enrollment = port.enrollment;
    testing::FakeReply slow = json_reply(204, "");
    slow.delay = std::chrono::milliseconds(800);
    server.reply_once("PUT", "/v1/agent/capture-status", slow);
    server.reply("PUT", "/v1/agent/capture-status", json_reply(503, ""));
    const auto x11 = env_of({{"XDG_SESSION_TYPE", "x11"}});

    auto first = std::async(std::launch::async, [&] { return put_capture_status(gated, x11); });
    while (server.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(gated.gate.busy());
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(put_capture_status(gated, x11));
    EXPECT_TRUE(first.get());
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(gated.last_reported, CaptureStatus::Active);
    EXPECT_FALSE(gated.gate.busy());

    // Claimed when queued: others send nothing until the claimed report has run.
    gated.last_reported.reset();
    auto claim = gated.gate.try_claim();
    ASSERT_TRUE(claim);
    EXPECT_TRUE(put_capture_status(gated, x11));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(put_capture_status(gated, x11, std::move(claim)));
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_FALSE(gated.gate.busy());

    // A claim from before a reset ends without freeing the claim taken after it.
    auto old = gated.gate.try_claim();
    ASSERT_TRUE(old);
    gated.gate.reset();
    auto fresh = gated.gate.try_claim();
    ASSERT_TRUE(fresh);
    old.reset();
    EXPECT_TRUE(gated.gate.busy());
    EXPECT_FALSE(gated.gate.try_claim());
    fresh.reset();
    EXPECT_FALSE(gated.gate.busy());

    // A report queued before a reset does not run beside the new client's report; with none
    // out it still reports.
    gated.last_reported.reset();
    const std::size_t sent = server.requests().size();
    auto queued = gated.gate.try_claim();
    ASSERT_TRUE(queued);
    gated.gate.reset();
    auto newer = gated.gate.try_claim();
    ASSERT_TRUE(newer);
    EXPECT_TRUE(put_capture_status(gated, x11, std::move(queued)));
    EXPECT_EQ(server.requests().size(), sent);
    EXPECT_TRUE(gated.gate.busy());
    newer.reset();
    queued = gated.gate.try_claim();
    gated.gate.reset();
    EXPECT_TRUE(put_capture_status(gated, x11, std::move(queued)));
    EXPECT_EQ(server.requests().size(), sent + 1);
    EXPECT_FALSE(gated.gate.busy());
}

TEST_F(CaptureReports, WithoutClientOnlyTheEngineLearns) {
    port.client.reset();
    put_capture_status(port, env_of({{"XDG_SESSION_TYPE", "wayland"}}));
    EXPECT_EQ(port.capture_support, CaptureStatus::WaylandUnsupported);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(CaptureReports, RefreshAppliesConfigurationThenReports) {
    server.reply("GET", "/v1/agent/config", json_reply(200, config(true, key_text)));
    server.reply("PUT", "/v1/agent/capture-status", json_reply(200, "{}"));
    refresh_capture_status(port, env_of({}));
    ASSERT_TRUE(port.applied);
    EXPECT_FALSE(port.applied->key_changed);
    EXPECT_TRUE(port.applied->track_app_usage);
    EXPECT_EQ(port.applied->capture_template, "random_15_min");
    EXPECT_EQ(port.applied->idle_minutes, 7u);
    EXPECT_EQ(port.applied->privacy_notice_version, "2026-12-01");
    EXPECT_EQ(port.work_minimum, (WorkMinimum{WorkMinimum::Mode::Day, 480, 5}));
    EXPECT_EQ(server.requests_to("PUT", "/v1/agent/capture-status").size(), 1u);
    EXPECT_TRUE(port.activity_rows.empty());  // first online state with no row writes nothing
    EXPECT_EQ(port.status_changed, 0);
}

TEST_F(CaptureReports, ChangedKeyTurnsTrackingOff) {
    PublicKey other{};
    other.fill(4);
    server.reply("GET", "/v1/agent/config",
                 json_reply(200, config(true, base64_encode(std::span<const std::uint8_t>(other)))));
    server.reply("PUT", "/v1/agent/capture-status", json_reply(200, "{}"));
    refresh_capture_status(port, env_of({}));
    ASSERT_TRUE(port.applied);
    EXPECT_TRUE(port.applied->key_changed);
    EXPECT_FALSE(port.applied->track_app_usage);
}

TEST_F(CaptureReports, FailedRefreshesByKind) {
    // Unreachable: offline once, one row, one status change, no capture report.
    auto gone =
        build_agent_client(parse_server_address("https://127.0.0.1:1").value(), port.client->credential()->device_id,
                           SecretBuffer::copy_of("tok"), test::fake_settings(server))
            .value();
    port.client = gone;
    refresh_capture_status(port, env_of({}));
    refresh_capture_status(port, env_of({}));
    EXPECT_EQ(port.connection, ConnectionState::offline);
    EXPECT_EQ(port.activity_rows, std::vector<std::string>{"offline"});
    EXPECT_EQ(port.status_changed, 1);
    EXPECT_EQ(port.failures.back(), ApiError::unreachable().text());
    EXPECT_FALSE(port.capture_support);

    // Back online: an "online" row, a status change and a wake-up of the sync driver.
    SetUp();
    server.reply("GET", "/v1/agent/config", json_reply(200, config(false, key_text)));
    server.reply("PUT", "/v1/agent/capture-status", json_reply(200, "{}"));
    refresh_capture_status(port, env_of({}));
    EXPECT_EQ(port.connection, ConnectionState::online);
    EXPECT_EQ(port.activity_rows, (std::vector<std::string>{"offline", "online"}));
    EXPECT_EQ(port.status_changed, 2);
    EXPECT_EQ(port.wakes, 1);

    // Busy: server unavailable. A server error body: only the failure text.
    server.reply("GET", "/v1/agent/config", json_reply(429, ""));
    refresh_capture_status(port, env_of({}));
    EXPECT_EQ(port.connection, ConnectionState::server_unavailable);
    server.reply("GET", "/v1/agent/config", json_reply(403, R"({"error":{"code":"x","message":"Not allowed here."}})"));
    refresh_capture_status(port, env_of({}));
    EXPECT_EQ(port.connection, ConnectionState::server_unavailable);
    EXPECT_EQ(port.failures.back(), "Not allowed here.");
    server.reply("GET", "/v1/agent/config", json_reply(200, R"({"organization_name":"Acme"})"));
    refresh_capture_status(port, env_of({}));
    EXPECT_EQ(port.failures.back(), "The server sent an unexpected response.");
}

TEST_F(CaptureReports, RevokedDeviceStopsTimerDropsPreviewAndTells) {
    server.reply("GET", "/v1/agent/config", json_reply(401, "{}"));
    port.timer_running = true;
    port.pending_preview = true;
    refresh_capture_status(port, env_of({}));
    EXPECT_TRUE(port.device_revoked_flag);
    EXPECT_EQ(port.timer_stopped_at, port.now);
    EXPECT_FALSE(port.pending_preview);
    EXPECT_EQ(port.status_changed, 1);
    EXPECT_TRUE(server.requests_to("PUT", "/v1/agent/capture-status").empty());
}

TEST_F(CaptureReports, PoisonedEngineLockBecomesAgentFailure) {
    port.engine_poisoned = true;
    EXPECT_FALSE(set_connection_state(port, ConnectionState::offline));
    EXPECT_EQ(port.agent_failures, std::vector<std::string>{"internal state lock is poisoned"});
    EXPECT_EQ(port.status_changed, 0);
}

}  // namespace
}  // namespace qv::api
