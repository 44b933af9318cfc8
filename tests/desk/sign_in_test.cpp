#include <gtest/gtest.h>

#include <array>
#include <future>
#include <thread>

#include "api/engine_port.hpp"
#include "api/enrollment.hpp"
#include "base/encoding.hpp"
#include "desk/fixture.hpp"
#include "engine/seal.hpp"
#include "engine/store_access.hpp"

namespace qv::desk::test {
namespace {

using qv::testing::FakeReply;
using qv::testing::json_reply;

TEST_F(DeskTest, SignInSendsTheTrimmedEmailAndKeepsTheSession) {
    server.reply_once("POST", "/v1/desktop/sessions", json_reply(201, sign_in_reply()));
    auto r = desk_sign_in_command(desk, sign_in_args());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(json::write(*r), "{\"memberId\":\"" + std::string(kMemberIdText) +
                                   "\",\"displayName\":\"Dana Ruiz\",\"role\":\"owner\",\"server\":\"" + server_text() +
                                   "\"}");

    auto sent = server.requests_to("POST", "/v1/desktop/sessions");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/v1/desktop/sessions");
    EXPECT_FALSE(sent[0].has_header("authorization"));
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    EXPECT_EQ(sent[0].header("user-agent"), "QuenlorVerud/0.6.8");
    auto body = json::parse_strict(sent[0].body).value();
    EXPECT_EQ(json::write(body), json::write(json::Value{{"email", "dana@example.test"},
                                                         {"password", std::string(kPassword)},
                                                         {"computer_name", api::local_computer_name()}}));

    EXPECT_EQ(stored_secret(), server_text() + "\n" + std::string(kToken));
    EXPECT_TRUE(desk_session_active(session));
    EXPECT_EQ(current_desk_session(session)->token(), kToken);
    EXPECT_EQ(desk_port.calls, (std::vector<std::string>{"close_owner_window", "hide_popover", "show_owner_window"}));
}

TEST_F(DeskTest, EnrolledComputerIsRefusedBeforeAnythingElse) {
    enroll();
    auto r = desk_sign_in_command(desk, sign_in_args("not an address"));
    EXPECT_EQ(r.error(),
              "This computer is connected to Acme as an engineer, so it can't sign in as an owner or admin.");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(stored_secret(), "<none>");
    EXPECT_TRUE(desk_port.calls.empty());
}

TEST_F(DeskTest, SignInRefusals) {
    const std::string address_text = "Enter the address of your Quenlor Varez server, starting with https://.";
    const std::string good_server = server.base_url();
    const std::string http_server = "http://127.0.0.1:" + std::to_string(server.port());
    struct Case {
        std::string address;
        std::optional<FakeReply> reply;  // none: nothing may be sent
        std::string want;
    };
    const std::vector<Case> cases = {
        {"", std::nullopt, address_text},
        {"   ", std::nullopt, address_text},
        {"organization", std::nullopt, address_text},
        {http_server, std::nullopt, address_text},
        {"https://dana@127.0.0.1:" + std::to_string(server.port()), std::nullopt, address_text},
        {good_server, json_reply(401, R"({"error":{"message":"Wrong email or password."}})"),
         "Wrong email or password."},
        {good_server, json_reply(403, R"({"error":{"message":"Only owners and admins can sign in here."}})"),
         "Only owners and admins can sign in here."},
        {good_server, raw_reply(500, "<html>down</html>", "text/html"), kUnexpected},
        {good_server, json_reply(200, ""), kUnexpected},
        {good_server, json_reply(200, "<html></html>"), kUnexpected},
        {good_server,
         json_reply(200, R"({"token":"qvowner1_a","token":"qvowner1_b","member_id":")" + std::string(kMemberId) +
                             R"(","display_name":"D","role":"owner"})"),
         kUnexpected},
        {good_server,
         json_reply(200,
                    R"({"token":"qvowner1_a","member_id":")" + std::string(kMemberId) + R"(","display_name":"D"})"),
         kUnexpected},
        {good_server, json_reply(200, sign_in_reply() + " {}"), kUnexpected},
        // Not JSON, even though the bad text stands in a member that a repeat replaces.
        {good_server, json_reply(200, R"({"x":"\q","x":1,)" + sign_in_reply().substr(1)), kUnexpected},
        {good_server, json_reply(200, R"({"token":"qvowner1_a","member_id":"ana","display_name":"D","role":"owner"})"),
         kUnexpected},
        {good_server,
         json_reply(200, R"({"token":"qvowner1_a","member_id":")" + std::string(kMemberId) +
                             R"(","display_name":"D","role":7})"),
         kUnexpected},
        {good_server, json_reply(200, sign_in_reply("qvowner1")), kUnexpected},
        {good_server, json_reply(200, sign_in_reply("qvdevice_abcdef")), kUnexpected},
        {good_server, json_reply(200, sign_in_reply("QVOWNER1_abcdef")), kUnexpected},
        {good_server, json_reply(200, sign_in_reply("qvowner1_ab\\r\\nX: y")), kUnexpected},
        {good_server, raw_reply(200, sign_in_reply(), "application/json", 20), kUnexpected},
    };
    for (const auto& c : cases) {
        server.clear_requests();
        if (c.reply) server.reply_once("POST", "/v1/desktop/sessions", *c.reply);
        auto r = desk_sign_in_command(desk, sign_in_args(c.address));
        ASSERT_FALSE(r.has_value()) << c.address << " " << (c.reply ? c.reply->body : "");
        EXPECT_EQ(r.error(), c.want) << c.address << " " << (c.reply ? c.reply->body : "");
        EXPECT_EQ(server.requests().size(), c.reply ? 1u : 0u) << c.address;
        EXPECT_EQ(stored_secret(), "<none>");
        EXPECT_FALSE(desk_session_active(session));
        EXPECT_TRUE(desk_port.calls.empty());
    }

    server.stop();
    auto away = desk_sign_in_command(desk, sign_in_args(good_server));
    EXPECT_EQ(away.error(), "The server could not be reached. Check your connection and try again.");
}

TEST_F(DeskTest, SignInAcceptsTheArrayFormAndAnyUuidForm) {
    server.reply_once("POST", "/v1/desktop/sessions",
                      json_reply(200, R"( ["qvowner1_x", "{0a1b2c3d-4e5f-4061-8293-A4B5C6D7E8F9}", "D", "auditor"] )"));
    auto r = desk_sign_in_command(desk, sign_in_args(server.base_url() + "/"));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)["memberId"], std::string(kMemberIdText));
    EXPECT_EQ((*r)["role"], "auditor");
    EXPECT_EQ((*r)["server"], server_text());

    // Keys repeated where nothing is read, at the top and deeper down.
    server.reply_once("POST", "/v1/desktop/sessions",
                      json_reply(200, R"({"extra":{"a":1,"a":2},"extra":0,)" + sign_in_reply().substr(1)));
    ASSERT_TRUE(desk_sign_in_command(desk, sign_in_args()).has_value());

    // A reply larger than the first buffer the secret body is read into.
    const std::string padded = "{\"padding\":\"" + std::string(20000, 'p') + "\"," + sign_in_reply().substr(1);
    server.reply_once("POST", "/v1/desktop/sessions", json_reply(200, padded));
    ASSERT_TRUE(desk_sign_in_command(desk, sign_in_args()).has_value());
    EXPECT_EQ(current_desk_session(session)->token(), kToken);
}

TEST_F(DeskTest, SignInReplacesAnEarlierSessionWithoutSigningItOut) {
    sign_in("qvowner1_first");
    const auto first = current_desk_session(session).value();
    sign_in("qvowner1_second");
    EXPECT_TRUE(server.requests_to("DELETE", "/v1/desktop/sessions/current").empty());
    EXPECT_EQ(stored_secret(), server_text() + "\nqvowner1_second");
    const auto second = current_desk_session(session).value();
    EXPECT_EQ(second.token(), "qvowner1_second");
    EXPECT_NE(second.generation(), first.generation());
    // The copy taken before keeps its own token.
    EXPECT_EQ(first.token(), "qvowner1_first");
}

TEST_F(DeskTest, WindowFailuresLeaveTheNewSessionSignedIn) {
    desk_port.close_fails = true;
    server.reply_once("POST", "/v1/desktop/sessions", json_reply(200, sign_in_reply()));
    EXPECT_EQ(desk_sign_in_command(desk, sign_in_args()).error(), "Quenlor Varez could not open its window.");
    EXPECT_EQ(desk_port.calls, std::vector<std::string>{"close_owner_window"});
    EXPECT_TRUE(desk_session_active(session));
    EXPECT_EQ(stored_secret(), server_text() + "\n" + std::string(kToken));

    desk_port = RecordingDeskPort{};
    desk_port.show_fails = true;
    server.reply_once("POST", "/v1/desktop/sessions", json_reply(200, sign_in_reply()));
    EXPECT_EQ(desk_sign_in_command(desk, sign_in_args()).error(), "Quenlor Varez could not open its window.");
    EXPECT_EQ(desk_port.calls, (std::vector<std::string>{"close_owner_window", "hide_popover", "show_owner_window"}));
    EXPECT_TRUE(desk_session_active(session));
}

TEST_F(DeskTest, PoisonedSlotRefusesAfterTheKeychainWasWritten) {
    session.mark_poisoned();
    server.reply_once("POST", "/v1/desktop/sessions", json_reply(200, sign_in_reply()));
    EXPECT_EQ(desk_sign_in_command(desk, sign_in_args()).error(), "Your session ended. Sign in again.");
    EXPECT_EQ(stored_secret(), server_text() + "\n" + std::string(kToken));
    EXPECT_FALSE(desk_session_active(session));
    EXPECT_TRUE(desk_port.calls.empty());
}

// Neither a sign-in nor an enrollment confirmation holds the other up while it waits for its
// server; whichever commits second sees the first one's result and refuses.
TEST_F(DeskTest, SignInAndEnrollmentConfirmationNeverBothLand) {
    api::AgentClientSlot clients;
    api::ShellHooks hooks;
    hooks.desk_session_active = [this] { return desk_session_active(session); };
    api::EngineApiPort enrollment_port(*ctx, clients, hooks, settings());

    std::array<std::uint8_t, 32> key{};
    key.fill(11);
    const std::string key_b64 = base64_encode(std::span<const std::uint8_t>(key));
    FakeReply enrolled = json_reply(201, R"({"device_id":"6f1c2d3e-4a5b-4c6d-8e7f-8091a2b3c4d5",)"
                                         R"("device_token":"device-token-desk","public_key":")" +
                                             key_b64 + "\"}");
    enrolled.delay = std::chrono::milliseconds(800);
    server.reply_once("POST", "/v1/enrollment", enrolled);
    server.reply("GET", "/v1/agent/config",
                 json_reply(200, R"({"organization_name":"Acme","member_name":"Ana","public_key":")" + key_b64 +
                                     R"(","idle_minutes":15,"capture_template":"time_only","track_app_usage":false,)"
                                     R"("minimum":null})"));
    const std::string link = server.base_url() + "/join/" + std::string(43, 'a');
    auto confirmation = std::async(std::launch::async, [&] {
        return api::confirm_enrollment_body(enrollment_port, link, organization_key_fingerprint(key));
    });
    while (server.requests_to("POST", "/v1/enrollment").empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // The sign-in lands while the confirmation waits; the confirmation then refuses at its commit.
    server.reply_once("POST", "/v1/desktop/sessions", json_reply(200, sign_in_reply()));
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(desk_sign_in_command(desk, sign_in_args()).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(600)) << "the sign-in waited";
    auto confirmed = confirmation.get();
    ASSERT_FALSE(confirmed.has_value());
    EXPECT_EQ(confirmed.error(), api::kManagingTeamText);
    EXPECT_FALSE(read_enrollment_locked(ctx->core->database).value().has_value());
    EXPECT_FALSE(api::load_device_token(*Uuid::parse("6f1c2d3e-4a5b-4c6d-8e7f-8091a2b3c4d5")))
        << "the refused enrollment's token stayed in the keychain";

    // The other order: an enrollment committed while a sign-in waits for its server refuses
    // the sign-in at its commit, and nothing of the new session is kept.
    ASSERT_TRUE(end_desk_session(desk).has_value());
    desk_port = RecordingDeskPort{};
    FakeReply slow = json_reply(200, sign_in_reply());
    slow.delay = std::chrono::milliseconds(600);
    server.reply_once("POST", "/v1/desktop/sessions", slow);
    auto sign_in = std::async(std::launch::async, [&] { return desk_sign_in_command(desk, sign_in_args()); });
    while (server.requests_to("POST", "/v1/desktop/sessions").size() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    enroll();
    auto refused = sign_in.get();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              "This computer is connected to Acme as an engineer, so it can't sign in as an owner or admin.");
    EXPECT_EQ(stored_secret(), "<none>");
    EXPECT_FALSE(desk_session_active(session));
    EXPECT_TRUE(desk_port.calls.empty());
}

}  // namespace
}  // namespace qv::desk::test
