// Accepting the privacy notice against the fake organization server, with the real engine
// core and store behind the port.
#include <gtest/gtest.h>

#include "api/client_slot.hpp"
#include "api/net_support.hpp"
#include "api/privacy_notice.hpp"
#include "engine/fixture.hpp"
#include "engine/plan_commands.hpp"

namespace qv::api {
namespace {

using qv::testing::FakeOrgServer;
using qv::testing::FakeReply;
using qv::testing::json_reply;

const char* kNoticeMissing =
    "Your organization's server does not have this privacy notice yet. Ask the owner to update the server, then try "
    "again.";

FakeReply no_content() {
    FakeReply r;
    r.status = 204;
    r.content_type = "text/plain";
    return r;
}

class Notice : public qv::test::EngineTest {
protected:
    FakeOrgServer server;
    AgentClientSlot clients;
    ApiContext api{*ctx, clients, ShellHooks{}, test::fake_settings(server)};

    void connect() {
        auto client = build_agent_client(test::fake_url(server), Uuid::random_v4(), SecretBuffer::copy_of("device-tok"),
                                         test::fake_settings(server));
        ASSERT_TRUE(client.has_value());
        install_agent_client(clients, slots, std::move(*client));
    }
    CommandResult accept() { return accept_privacy_notice_command(api, json::Value::object()); }
    bool notice_accepted() {
        auto t = today_plan_command(
            *ctx, json::parse_strict(
                      R"({"local":{"day":"2026-12-14","weekday":0,"offsetMinutes":60,"minute":660},"dayStartMs":0})")
                      .value());
        if (!t) throw std::runtime_error(t.error());
        return (*t)["noticeAccepted"].get<bool>();
    }
};

TEST_F(Notice, NotConnectedSendsNothing) {
    auto r = accept();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "you are not connected to a server");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(port.status_changed, 0);
}

TEST_F(Notice, AcceptedByTheServerIsRecordedHere) {
    connect();
    server.reply("POST", "/v1/agent/privacy-notice", no_content());
    ASSERT_FALSE(notice_accepted());
    auto r = accept();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, nullptr);
    auto sent = server.requests_to("POST", "/v1/agent/privacy-notice");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"version":"2026-12-14"})");
    EXPECT_EQ(sent[0].header("authorization"), "Bearer device-tok");
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    EXPECT_TRUE(notice_accepted());
    EXPECT_EQ(port.wakes, 1);
    EXPECT_EQ(port.status_changed, 1);

    // Again: the request is repeated and the same state written.
    server.reply("POST", "/v1/agent/privacy-notice", json_reply(200, R"({"anything":[1]})"));
    ASSERT_TRUE(accept());
    EXPECT_EQ(server.requests_to("POST", "/v1/agent/privacy-notice").size(), 2u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM notices WHERE name = 'privacy_notice' AND state = '2026-12-14'"), 1);
}

TEST_F(Notice, ServerRefusalsRecordNothing) {
    connect();
    struct Case {
        FakeReply reply;
        std::string text;
    };
    const Case cases[] = {
        {json_reply(409, R"({"error":{"code":"privacy_notice_outdated","message":"Old notice"}})"), kNoticeMissing},
        {json_reply(409, R"({"error":{"code":"privacy_notice_outdated2","message":"Other refusal"}})"),
         "Other refusal"},
        {json_reply(401, "{}"), "This device is no longer enrolled. Ask for a new invitation link."},
        {json_reply(503, "{}"), "The server had a problem (503). Quenlor Varez will retry shortly."},
    };
    for (const auto& c : cases) {
        server.reply("POST", "/v1/agent/privacy-notice", c.reply);
        auto r = accept();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.text);
        EXPECT_FALSE(notice_accepted());
    }
    EXPECT_EQ(port.status_changed + port.wakes, 0);
}

TEST_F(Notice, OutdatedIsExactlyTheServerCode) {
    EXPECT_TRUE(is_privacy_notice_outdated(ApiError::server({"privacy_notice_outdated", "m"})));
    EXPECT_FALSE(is_privacy_notice_outdated(ApiError::server({"PRIVACY_NOTICE_OUTDATED", "m"})));
    EXPECT_FALSE(is_privacy_notice_outdated(ApiError::server({"privacy_notice_outdated ", "m"})));
    EXPECT_FALSE(is_privacy_notice_outdated(ApiError::server_problem(409)));
}

TEST_F(Notice, UnreachableServer) {
    connect();
    server.stop();
    auto r = accept();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The server could not be reached. Your time and screenshots stay saved on this computer.");
}

TEST_F(Notice, StoreFailureAfterTheServerAcceptedLeavesItUnaccepted) {
    connect();
    server.reply("POST", "/v1/agent/privacy-notice", no_content());
    core->database.mark_poisoned();
    auto r = accept();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "internal state lock is poisoned");
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(port.status_changed, 0);
}

TEST(NoticeCommands, RunsAsATask) {
    ASSERT_EQ(privacy_notice_commands().size(), 1u);
    EXPECT_EQ(privacy_notice_commands()[0].name, "accept_privacy_notice");
    EXPECT_TRUE(privacy_notice_commands()[0].task);
}

}  // namespace
}  // namespace qv::api
