#include <gtest/gtest.h>

#include "desk/fixture.hpp"

namespace qv::desk::test {
namespace {

using qv::testing::FakeReply;
using qv::testing::json_reply;

TEST_F(DeskTest, AccountRestoresTheKeptSessionAfterARestart) {
    sign_in();
    DeskSessionSlot after_restart;
    DeskContext restarted{*ctx, after_restart, desk_port, settings()};

    // A key repeated inside a member that is skipped does not make the reply unreadable.
    std::string reply = current_reply("{" + std::string(kMemberIdText) + "}");
    reply.insert(reply.size() - 1, R"(,"seen":{"at":1,"at":2})");
    server.reply("GET", "/v1/sessions/current", json_reply(200, reply));
    auto r = desk_account_command(restarted, json::Value::object());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(json::write(*r), "{\"memberId\":\"" + std::string(kMemberIdText) +
                                   "\",\"displayName\":\"Dana Ruiz\",\"role\":\"admin\",\"server\":\"" + server_text() +
                                   "\"}");
    auto sent = server.requests_to("GET", "/v1/sessions/current");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("authorization"), "Bearer " + std::string(kToken));
    EXPECT_EQ(sent[0].header("user-agent"), "QuenlorVerud/0.6.8");
    EXPECT_TRUE(desk_session_active(after_restart));
}

TEST_F(DeskTest, AccountWithTheServerAwayStillLoadsTheSession) {
    store_secret(" https://127.0.0.1:1/ \nqvowner1_kept");
    auto r = desk_account_command(desk, json::Value::object());
    EXPECT_EQ(r.error(), kUnreachable);
    auto kept = current_desk_session(session);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->server_text(), "https://127.0.0.1:1");
    EXPECT_EQ(kept->token(), "qvowner1_kept");
    EXPECT_EQ(stored_secret(), " https://127.0.0.1:1/ \nqvowner1_kept");
}

TEST_F(DeskTest, AccountOnAnEnrolledComputerIsNullAndLoadsNothing) {
    store_secret(server_text() + "\n" + std::string(kToken));
    enroll();
    auto r = desk_account_command(desk, json::Value::object());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->is_null());
    EXPECT_FALSE(desk_session_active(session));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(DeskTest, AccountRefusedByTheServerEndsTheSession) {
    sign_in();
    server.reply("GET", "/v1/sessions/current", json_reply(401, R"({"error":{"message":"Expired."}})"));
    auto r = desk_account_command(desk, json::Value::object());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->is_null());
    EXPECT_FALSE(desk_session_active(session));
    EXPECT_EQ(stored_secret(), "<none>");
    EXPECT_EQ(desk_port.calls, std::vector<std::string>{"close_owner_window"});
}

TEST_F(DeskTest, AccountFailuresKeepTheSession) {
    sign_in();
    const std::vector<std::pair<FakeReply, std::string>> cases = {
        {json_reply(503, R"({"error":{"message":"Maintenance until noon."}})"), "Maintenance until noon."},
        {json_reply(200, R"({"member":{"id":"x","display_name":"D","role":"owner"}})"),
         "The server sent an unexpected response."},
        {json_reply(200, R"({"id":")" + std::string(kMemberId) + R"(","display_name":"D","role":"owner"})"),
         "The server sent an unexpected response."},
        {raw_reply(200, current_reply(), "application/json", 10), "The server sent an unexpected response."},
    };
    for (const auto& [reply, want] : cases) {
        server.reply_once("GET", "/v1/sessions/current", reply);
        EXPECT_EQ(desk_account_command(desk, json::Value::object()).error(), want);
        EXPECT_TRUE(desk_session_active(session));
    }
    // The array form, and a role the UI does not know, are passed on.
    server.reply_once("GET", "/v1/sessions/current",
                      json_reply(200, "[[\"" + std::string(kMemberId) + "\",\"D\",\"auditor\"]]"));
    auto r = desk_account_command(desk, json::Value::object());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)["role"], "auditor");
    EXPECT_EQ((*r)["memberId"], std::string(kMemberIdText));
    EXPECT_TRUE(desk_port.calls.empty());
}

TEST_F(DeskTest, KeptSessionsAsTheyLoad) {
    struct Case {
        std::string secret;
        std::optional<std::string> server;  // none: damaged, deleted, signed out
        std::string token;
    };
    const std::vector<Case> cases = {
        {"https://org.example.test\nqvowner1_a\nb\n", "https://org.example.test", "qvowner1_a\nb\n"},
        {"  https://org.example.test:443/ \t\nqvowner1_a", "https://org.example.test", "qvowner1_a"},
        {"https://org.example.test:8443\n", "https://org.example.test:8443", ""},
        {"https://org.example.test qvowner1_a", std::nullopt, ""},
        {"http://org.example.test\nqvowner1_a", std::nullopt, ""},
        {"https://dana@org.example.test\nqvowner1_a", std::nullopt, ""},
        {"\nqvowner1_a", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        store_secret(c.secret);
        auto loaded = load_desk_session(settings());
        ASSERT_TRUE(loaded.has_value()) << c.secret;
        if (!c.server) {
            EXPECT_FALSE(loaded->has_value()) << c.secret;
            EXPECT_EQ(stored_secret(), "<none>") << c.secret;
            continue;
        }
        ASSERT_TRUE(loaded->has_value()) << c.secret;
        EXPECT_EQ((*loaded)->server_text(), *c.server);
        EXPECT_EQ((*loaded)->token(), c.token);
        EXPECT_EQ(stored_secret(), c.secret);
        // Stored again it reads back the same.
        ASSERT_TRUE(store_desk_session(**loaded));
        EXPECT_EQ(stored_secret(), *c.server + "\n" + c.token);
    }
    // Bytes that are not text are a damaged entry too.
    ASSERT_TRUE(api::KeychainEntry(std::string(api::kKeychainService), std::string(kDeskSessionAccount))
                    .set_raw_secret(std::string("\xff\xfe\n\x00tok", 7)));
    auto loaded = load_desk_session(settings());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_FALSE(loaded->has_value());
    EXPECT_EQ(stored_secret(), "<none>");
    EXPECT_TRUE(delete_desk_session().has_value());
}

TEST_F(DeskTest, DamagedEntryMeansSignedOut) {
    store_secret("http://" + server.base_url().substr(8) + "\n" + std::string(kToken));
    auto r = desk_account_command(desk, json::Value::object());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(stored_secret(), "<none>");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(DeskTest, AnEmptyKeptTokenEndsLikeAnyRefusedSession) {
    store_secret(server_text() + "\n");
    server.reply("GET", "/v1/sessions/current", json_reply(401, "{}"));
    auto r = desk_account_command(desk, json::Value::object());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->is_null());
    auto sent = server.requests_to("GET", "/v1/sessions/current");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("authorization"), "Bearer");
    EXPECT_EQ(stored_secret(), "<none>");
}

// A kept token may hold line feeds; it is never sent as a header then.
TEST_F(DeskTest, AKeptTokenThatCannotBeAHeaderIsNotSent) {
    store_secret(server_text() + "\nqvowner1_a\r\nX-Injected: 1");
    EXPECT_EQ(desk_account_command(desk, json::Value::object()).error(), kUnreachable);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(desk_session_active(session));
}

TEST_F(DeskTest, SignOutEndsTheSessionHereAndAtTheServer) {
    sign_in();
    server.reply("DELETE", "/v1/desktop/sessions/current", raw_reply(204, "", ""));
    auto r = desk_sign_out_command(desk, json::Value::object());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->is_null());
    auto sent = server.requests_to("DELETE", "/v1/desktop/sessions/current");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("authorization"), "Bearer " + std::string(kToken));
    EXPECT_FALSE(desk_session_active(session));
    EXPECT_EQ(stored_secret(), "<none>");
    EXPECT_EQ(desk_port.calls, (std::vector<std::string>{"close_owner_window", "show_popover"}));
    EXPECT_EQ(last_failure(), std::nullopt);

    // Signed out already: nothing happens.
    desk_port.calls.clear();
    EXPECT_EQ(desk_sign_out_command(desk, json::Value::object()).error(), kSessionEnded);
    EXPECT_TRUE(desk_port.calls.empty());
}

TEST_F(DeskTest, SignOutRefusedWith401CountsAsDone) {
    sign_in();
    server.reply("DELETE", "/v1/desktop/sessions/current", json_reply(401, "{}"));
    ASSERT_TRUE(desk_sign_out_command(desk, json::Value::object()).has_value());
    EXPECT_FALSE(desk_session_active(session));
    EXPECT_EQ(last_failure(), std::nullopt);
}

TEST_F(DeskTest, SignOutWhileTheServerIsAway) {
    sign_in();
    server.stop();
    auto r = desk_sign_out_command(desk, json::Value::object());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_FALSE(desk_session_active(session));
    EXPECT_EQ(stored_secret(), "<none>");
    EXPECT_EQ(desk_port.calls, (std::vector<std::string>{"close_owner_window", "show_popover"}));
    EXPECT_EQ(last_failure(), kUnreachable);
}

TEST_F(DeskTest, SignOutBeforeTheKeptSessionIsLoaded) {
    store_secret(server_text() + "\n" + std::string(kToken));
    EXPECT_EQ(desk_sign_out_command(desk, json::Value::object()).error(), kSessionEnded);
    EXPECT_EQ(stored_secret(), server_text() + "\n" + std::string(kToken));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(DeskTest, WindowFailureWhileEndingIsReported) {
    sign_in();
    desk_port.close_fails = true;
    server.reply("DELETE", "/v1/desktop/sessions/current", raw_reply(204, "", ""));
    EXPECT_EQ(desk_sign_out_command(desk, json::Value::object()).error(), "Quenlor Varez could not open its window.");
    EXPECT_FALSE(desk_session_active(session));
    EXPECT_EQ(stored_secret(), "<none>");
    EXPECT_EQ(desk_port.calls, std::vector<std::string>{"close_owner_window"});
}

TEST_F(DeskTest, OpenWebPanel) {
    EXPECT_EQ(open_web_panel_command(desk, json::Value::object()).error(), kSessionEnded);
    sign_in();
    ASSERT_TRUE(open_web_panel_command(desk, json::Value::object()).has_value());
    EXPECT_EQ(desk_port.calls, std::vector<std::string>{"open_in_browser " + server_text()});
    desk_port.browser_fails = true;
    EXPECT_EQ(open_web_panel_command(desk, json::Value::object()).error(),
              "Quenlor Varez could not open the web panel.");
}

}  // namespace
}  // namespace qv::desk::test
