#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "base/encoding.hpp"
#include "desk/fixture.hpp"

namespace qv::desk::test {
namespace {

using qv::testing::FakeReply;
using qv::testing::json_reply;

TEST_F(DeskTest, ReadsSendTheAllowedPathWithItsQueryAndTheToken) {
    sign_in();
    server.reply("GET", "/v1/team", json_reply(200, R"( [{"member_id":"m","today_seconds":60}] )"));
    auto r = desk_read_command(desk, path_args("/v1/team?week=2026-12-21&next=/v1/audit"));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(json::write(*r), R"([{"member_id":"m","today_seconds":60}])");
    auto sent = server.requests_to("GET", "/v1/team");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/v1/team?week=2026-12-21&next=/v1/audit");
    EXPECT_EQ(sent[0].header("authorization"), "Bearer " + std::string(kToken));

    // Any JSON value, whatever the content type says.
    server.reply("GET", "/v1/audit/verify", raw_reply(200, " true ", "text/plain"));
    EXPECT_EQ(desk_read_command(desk, path_args("/v1/audit/verify")).value(), json::Value(true));

    const std::string thumb = "/v1/screenshots/0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9/thumbnail";
    const std::string sealed("\x00\x01\xfe\xff sealed", 11);
    server.reply("GET", thumb, raw_reply(200, sealed, "application/octet-stream"));
    auto bytes = desk_read_bytes_command(desk, path_args(thumb));
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(json::write(*bytes), "{\"$bytes\":\"" + base64_encode(std::string_view(sealed)) + "\"}");
    server.reply("GET", "/v1/organization", raw_reply(204, "", ""));
    EXPECT_EQ(json::write(desk_read_bytes_command(desk, path_args("/v1/organization")).value()), "{\"$bytes\":\"\"}");
}

TEST_F(DeskTest, NonAsciiQueryTextAndNumberSignsAreSentPercentEncoded) {
    sign_in();
    server.reply("GET", "/v1/team", json_reply(200, "[]"));
    ASSERT_TRUE(desk_read_command(desk, path_args("/v1/team?name=caf\xc3\xa9&x=%C3%A9&tag=#1")).has_value());
    auto sent = server.requests_to("GET", "/v1/team");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/v1/team?name=caf%C3%A9&x=%C3%A9&tag=%231");
}

TEST_F(DeskTest, RefusedPathsSendNothing) {
    EXPECT_EQ(desk_read_command(desk, path_args("/v1/desktop/sessions/current")).error(), kSessionEnded);
    sign_in();
    for (const char* path :
         {"/v1/desktop/sessions/current", "/v1/team/", "/v1/team?a b", "https://evil.test/v1/team"}) {
        EXPECT_EQ(desk_read_command(desk, path_args(path)).error(), kNotAllowed) << path;
        EXPECT_EQ(desk_read_bytes_command(desk, path_args(path)).error(), kNotAllowed) << path;
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(desk_session_active(session));
}

TEST_F(DeskTest, ReadFailures) {
    sign_in();
    struct Case {
        FakeReply reply;
        std::string json_error;
        std::string bytes_error;  // empty: the bytes are answered
    };
    const std::vector<Case> cases = {
        {raw_reply(200, "<html>hi</html>", "text/html"), kUnexpected, ""},
        {raw_reply(200, "[1,2,3,4,5,6,7,8,9]", "application/json", 5), kUnexpected, kUnreachable},
        {json_reply(404, R"({"error":{"message":"No such member."}})"), "No such member.", "No such member."},
        {raw_reply(502, "<html>bad gateway</html>", "text/html"), kUnexpected, kUnexpected},
        // Past the size cap: more than any read can be, not a broken connection.
        {raw_reply(200, std::string(kDeskMaxBodyBytes + 1, '1'), "application/json"), kUnexpected, kUnexpected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.body.substr(0, 30));
        server.reply("GET", "/v1/organization/key", c.reply);
        auto j = desk_read_command(desk, path_args("/v1/organization/key"));
        ASSERT_FALSE(j.has_value());
        EXPECT_EQ(j.error(), c.json_error);
        auto b = desk_read_bytes_command(desk, path_args("/v1/organization/key"));
        if (c.bytes_error.empty()) {
            EXPECT_EQ((*b)["$bytes"], base64_encode(std::string_view(c.reply.body)));
        } else {
            ASSERT_FALSE(b.has_value());
            EXPECT_EQ(b.error(), c.bytes_error);
        }
    }
    EXPECT_TRUE(desk_session_active(session));
    EXPECT_TRUE(desk_port.calls.empty());
}

// A head that arrives in time, then a body that stops: the reply broke off, the server was
// reached. The reads, the account read and the sign-in all answer so.
TEST_F(DeskTest, AReplyWhoseBodyStallsIsAnUnexpectedResponse) {
    desk.http.timeout = std::chrono::milliseconds(500);
    sign_in();
    auto stalled = [](int status, std::string body) {
        FakeReply r = raw_reply(status, std::move(body), "application/json", 4);
        r.stall = std::chrono::milliseconds(1500);
        return r;
    };
    struct Case {
        FakeReply reply;
        std::string json_error;
        std::string bytes_error;
    };
    const std::vector<Case> cases = {
        {stalled(200, "[1,2,3,4,5,6]"), kUnexpected, kUnreachable},
        {stalled(200, ""), kUnexpected, kUnreachable},
        {stalled(503, R"({"error":{"message":"Busy."}})"), kUnexpected, kUnexpected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.status);
        server.reply("GET", "/v1/organization", c.reply);
        EXPECT_EQ(desk_read_command(desk, path_args("/v1/organization")).error(), c.json_error);
        EXPECT_EQ(desk_read_bytes_command(desk, path_args("/v1/organization")).error(), c.bytes_error);
    }

    server.reply("GET", "/v1/sessions/current", stalled(200, current_reply()));
    EXPECT_EQ(desk_account_command(desk, json::Value::object()).error(), kUnexpected);
    EXPECT_TRUE(desk_session_active(session));

    server.reply_once("POST", "/v1/desktop/sessions", stalled(201, sign_in_reply()));
    EXPECT_EQ(desk_sign_in_command(desk, sign_in_args()).error(), kUnexpected);
    server.reply_once("POST", "/v1/desktop/sessions", stalled(401, R"({"error":{"message":"Wrong password."}})"));
    EXPECT_EQ(desk_sign_in_command(desk, sign_in_args()).error(), kUnexpected);

    // No head at all within the limit is still a server that could not be reached.
    FakeReply silent = json_reply(200, "[]");
    silent.delay = std::chrono::milliseconds(1500);
    server.reply("GET", "/v1/team", silent);
    EXPECT_EQ(desk_read_command(desk, path_args("/v1/team")).error(), kUnreachable);
}

TEST_F(DeskTest, ARefusedReadEndsTheSession) {
    sign_in();
    server.reply("GET", "/v1/team", json_reply(401, R"({"error":{"message":"Session revoked."}})"));
    EXPECT_EQ(desk_read_command(desk, path_args("/v1/team")).error(), kSessionEnded);
    EXPECT_FALSE(desk_session_active(session));
    EXPECT_EQ(stored_secret(), "<none>");
    EXPECT_EQ(desk_port.calls, std::vector<std::string>{"close_owner_window"});
    EXPECT_TRUE(server.requests_to("DELETE", "/v1/desktop/sessions/current").empty());
}

TEST_F(DeskTest, ARefusalOfAnOlderSessionLeavesTheNewerOne) {
    sign_in("qvowner1_old");
    FakeReply late = json_reply(401, "{}");
    late.delay = std::chrono::milliseconds(500);
    server.reply("GET", "/v1/team", late);
    auto read = std::async(std::launch::async, [&] { return desk_read_command(desk, path_args("/v1/team")); });
    while (server.requests_to("GET", "/v1/team").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    server.reply_once("POST", "/v1/desktop/sessions", json_reply(200, sign_in_reply("qvowner1_new")));
    ASSERT_TRUE(desk_sign_in_command(desk, sign_in_args()).has_value());
    const auto calls_after_sign_in = desk_port.calls;

    EXPECT_EQ(read.get().error(), kSessionEnded);
    EXPECT_EQ(current_desk_session(session)->token(), "qvowner1_new");
    EXPECT_EQ(stored_secret(), server_text() + "\nqvowner1_new");
    EXPECT_EQ(desk_port.calls, calls_after_sign_in);
}

std::string read_folder(const std::filesystem::path& dir) {
    std::string all;
    if (!std::filesystem::exists(dir)) return all;
    for (const auto& f : std::filesystem::recursive_directory_iterator(dir)) {
        if (!f.is_regular_file()) continue;
        std::string content(static_cast<std::size_t>(f.file_size()), '\0');
        std::ifstream(f.path(), std::ios::binary).read(content.data(), static_cast<std::streamsize>(content.size()));
        all += content;
    }
    return all;
}

// Every failure of every desk command, with a password and a token the server echoes back
// in its refusals where it can: none of them may carry either.
TEST_F(DeskTest, NoPasswordOrTokenInAnyErrorTextOrTheEventLog) {
    const std::string password(kPassword);
    const std::string token(kToken);
    std::vector<std::string> errors;
    auto collect = [&](const CommandResult& r) {
        if (!r) errors.push_back(r.error());
    };

    // Arguments of the wrong type are refused without describing the value.
    json::Value numeric = sign_in_args();
    numeric["password"] = 42424242;
    collect(desk_sign_in_command(desk, numeric));
    EXPECT_EQ(errors.back().find("42424242"), std::string::npos);

    server.reply_once("POST", "/v1/desktop/sessions", json_reply(200, sign_in_reply(token + "\\u0001")));
    collect(desk_sign_in_command(desk, sign_in_args()));
    server.reply_once("POST", "/v1/desktop/sessions", json_reply(200, sign_in_reply(token) + "x"));
    collect(desk_sign_in_command(desk, sign_in_args()));
    server.reply_once("POST", "/v1/desktop/sessions", json_reply(401, "not json " + password));
    collect(desk_sign_in_command(desk, sign_in_args()));
    collect(desk_sign_in_command(desk, sign_in_args("https://127.0.0.1:1")));
    collect(desk_sign_in_command(desk, sign_in_args("https://" + password + "@127.0.0.1")));

    sign_in();
    server.reply_once("GET", "/v1/sessions/current", json_reply(200, "{\"member\":\"" + token + "\"}"));
    collect(desk_account_command(desk, json::Value::object()));
    server.reply("GET", "/v1/team", json_reply(200, "{\"token\":\"" + token + "\"} trailing"));
    collect(desk_read_command(desk, path_args("/v1/team")));
    collect(desk_read_command(desk, path_args("/v1/team?t=" + token + " x")));
    server.reply("GET", "/v1/audit", json_reply(401, "{}"));
    collect(desk_read_command(desk, path_args("/v1/audit")));

    sign_in();
    server.stop();
    collect(desk_read_bytes_command(desk, path_args("/v1/team")));
    collect(desk_account_command(desk, json::Value::object()));
    collect(desk_sign_out_command(desk, json::Value::object()));
    collect(desk_sign_out_command(desk, json::Value::object()));

    ASSERT_GE(errors.size(), 12u);
    for (const auto& e : errors) {
        EXPECT_EQ(e.find(password), std::string::npos) << e;
        EXPECT_EQ(e.find(token), std::string::npos) << e;
        EXPECT_EQ(e.find("qvowner1_"), std::string::npos) << e;
    }
    const std::string failure = last_failure().value_or("");
    EXPECT_EQ(failure, kUnreachable);
    const std::string log = read_folder(dir() / "log");
    EXPECT_EQ(log.find(password), std::string::npos);
    EXPECT_EQ(log.find(token), std::string::npos);
}

}  // namespace
}  // namespace qv::desk::test
