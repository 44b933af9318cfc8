#include <gtest/gtest.h>

#include <stop_token>
#include <thread>

#include "api/agent_config.hpp"
#include "api/client.hpp"
#include "api/net_support.hpp"
#include "fixtures/fake_server.hpp"

namespace qv::api {
namespace {

using qv::testing::FakeOrgServer;
using qv::testing::FakeReply;
using qv::testing::json_reply;

class ApiResponses : public ::testing::Test {
protected:
    FakeOrgServer server;
    AgentClient client = build_agent_client(test::fake_url(server), Uuid::random_v4(),
                                            SecretBuffer::copy_of("dev-token-1"), test::fake_settings(server))
                             .value();

    std::expected<HttpResponse, ApiError> get(const std::string& path) {
        return read_api_response(client, agent_request(client, "GET", path));
    }
};

struct ClassCase {
    std::string name;
    FakeReply reply;
    std::optional<ApiError> error;  // none: success
};

TEST_F(ApiResponses, ClassificationInOrder) {
    const std::string error_body = R"({"error":{"code":"invite_used","message":"This invitation was already used."}})";
    const auto cut = [](int status, std::string body, std::size_t n) {
        FakeReply r = json_reply(status, std::move(body));
        r.cut_after = n;
        return r;
    };
    FakeReply redirect = json_reply(302, "");
    redirect.headers = {{"Location", "https://127.0.0.1:1/elsewhere"}};
    const std::vector<ClassCase> cases = {
        {"ok", json_reply(200, "{}"), std::nullopt},
        {"no-content", json_reply(204, ""), std::nullopt},
        {"401 with an error body", json_reply(401, error_body), ApiError::revoked()},
        {"429", json_reply(429, error_body), ApiError::busy()},
        {"503 with an error body", json_reply(503, error_body), ApiError::server_problem(503)},
        {"500 cut", cut(500, std::string(1000, 'x'), 10), ApiError::server_problem(500)},
        {"404 with an error body", json_reply(404, error_body),
         ApiError::server({"invite_used", "This invitation was already used."})},
        {"409 error body with white space after", json_reply(409, error_body + " \n\t"),
         ApiError::server({"invite_used", "This invitation was already used."})},
        {"404 html", FakeReply{404, "<html>nope</html>", "text/html", {}, {}, {}}, ApiError::server_problem(404)},
        {"409 no message", json_reply(409, R"({"error":{"code":"x"}})"), ApiError::server_problem(409)},
        {"409 trailing text", json_reply(409, error_body + "x"), ApiError::server_problem(409)},
        {"409 repeated member", json_reply(409, R"({"error":{"code":"a","message":"b","message":"c"}})"),
         ApiError::server_problem(409)},
        {"409 number message", json_reply(409, R"({"error":{"code":"a","message":5}})"), ApiError::server_problem(409)},
        {"400 error body cut", cut(400, error_body, 20), ApiError::server_problem(400)},
        {"302 not followed", redirect, ApiError::server_problem(302)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.reply_once("GET", "/v1/case", c.reply);
        auto r = get("/v1/case");
        if (!c.error) {
            ASSERT_TRUE(r.has_value()) << r.error().diagnostic();
            EXPECT_EQ(r->status, c.reply.status);
            EXPECT_EQ(r->body, c.reply.body);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().diagnostic(), c.error->diagnostic());
            EXPECT_EQ(r.error().text(), c.error->text());
        }
    }
    EXPECT_EQ(server.requests().size(), cases.size());  // the redirect went nowhere else
}

TEST_F(ApiResponses, SuccessWithBrokenBodyIsMarkedUnreadable) {
    FakeReply r = json_reply(200, std::string(5000, 'a'));
    r.cut_after = 100;
    server.reply("GET", "/v1/cut", r);
    auto res = get("/v1/cut");
    ASSERT_TRUE(res);
    EXPECT_FALSE(res->body_complete);
}

TEST_F(ApiResponses, OversizedBodyIsCutAtTheCap) {
    HttpSettings s = test::fake_settings(server);
    s.max_body_bytes = 1024;
    auto small = agent_http_client(test::fake_url(server), s).value();
    server.reply("GET", "/v1/big", json_reply(200, std::string(64 * 1024, 'a')));
    server.reply("GET", "/v1/big-error",
                 json_reply(400, R"({"error":{"code":"c","message":")" + std::string(4096, 'm') + "\"}}"));
    auto big = read_api_response(small, agent_request(small, "GET", "/v1/big"));
    ASSERT_TRUE(big);
    EXPECT_FALSE(big->body_complete);
    EXPECT_LE(big->body.size(), 1024u);
    auto err = read_api_response(small, agent_request(small, "GET", "/v1/big-error"));
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().diagnostic(), "ServerProblem(400)");
}

TEST_F(ApiResponses, NoHeadWithinTheLimitIsUnreachable) {
    HttpSettings s = test::fake_settings(server, std::chrono::milliseconds(300));
    auto quick = agent_http_client(test::fake_url(server), s).value();
    FakeReply slow = json_reply(200, "{}");
    slow.delay = std::chrono::milliseconds(1500);
    server.reply("GET", "/v1/slow", slow);
    const auto start = std::chrono::steady_clock::now();
    auto r = read_api_response(quick, agent_request(quick, "GET", "/v1/slow"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ApiError::Kind::Unreachable);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
    auto no_head = quick.http()->send(agent_request(quick, "GET", "/v1/slow"));
    ASSERT_FALSE(no_head);
    EXPECT_EQ(no_head.error().kind, SendFailure::Timeout);
}

// A head in time and then a body that stalls past the limit: the server was reached and its
// reply broke off, as when the connection drops mid-body.
TEST_F(ApiResponses, ABodyThatStallsAfterTheHeadIsABrokenReply) {
    // The limit leaves a loaded machine time for the handshake and the head.
    HttpSettings s = test::fake_settings(server, std::chrono::milliseconds(1500));
    auto quick =
        build_agent_client(test::fake_url(server), Uuid::random_v4(), SecretBuffer::copy_of("dev-token-1"), s).value();
    const auto stalled = [](int status, std::string body) {
        FakeReply r = json_reply(status, std::move(body));
        r.cut_after = 3;
        r.stall = std::chrono::milliseconds(4000);
        return r;
    };
    const std::string error_body = R"({"error":{"code":"gone","message":"Gone."}})";
    const std::vector<ClassCase> cases = {
        {"200", stalled(200, R"({"accepted":true})"), std::nullopt},
        {"404 with an error body", stalled(404, error_body), ApiError::server_problem(404)},
        {"401", stalled(401, error_body), ApiError::revoked()},
        {"503", stalled(503, error_body), ApiError::server_problem(503)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.reply_once("GET", "/v1/stalled", c.reply);
        auto r = read_api_response(quick, agent_request(quick, "GET", "/v1/stalled"));
        if (!c.error) {
            ASSERT_TRUE(r.has_value()) << r.error().diagnostic();
            EXPECT_EQ(r->status, c.reply.status);
            EXPECT_FALSE(r->body_complete);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().diagnostic(), c.error->diagnostic());
        }
    }
    // An endpoint that reads the body answers as for any body it cannot read.
    server.reply("GET", "/v1/agent/config", stalled(200, R"({"organization_name":"Acme"})"));
    auto config = fetch_agent_config(quick);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().text(), "The server sent an unexpected response.");
}

TEST_F(ApiResponses, ConventionsOnTheWire) {
    server.reply("POST", "/v1/enrollment/preview", json_reply(200, "{}"));
    auto req = agent_request(client, "POST", "/v1/enrollment/preview");
    req.json_body(R"({"token":"abc"})");
    ASSERT_TRUE(read_api_response(client, req));
    auto seen = server.requests_to("POST", "/v1/enrollment/preview");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("User-Agent"), "Kestravon/0.6.8");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer dev-token-1");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].body, R"({"token":"abc"})");

    auto preview = agent_http_client(test::fake_url(server), test::fake_settings(server)).value();
    server.reply("PUT", "/v1/agent/capture-status", json_reply(204, ""));
    auto put = agent_request(preview, "PUT", "/v1/agent/capture-status");
    put.json_body(R"({"capture_status":"active"})");
    ASSERT_TRUE(read_api_response(preview, put));
    auto put_seen = server.requests_to("PUT", "/v1/agent/capture-status");
    ASSERT_EQ(put_seen.size(), 1u);
    EXPECT_FALSE(put_seen[0].has_header("Authorization"));
    EXPECT_EQ(put_seen[0].body, R"({"capture_status":"active"})");
}

TEST_F(ApiResponses, RequestsThatFollowEachOtherShareOneConnection) {
    server.reply("GET", "/v1/a", json_reply(200, "{}"));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(get("/v1/a"));
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].connection, seen[1].connection);
    EXPECT_EQ(seen[1].connection, seen[2].connection);
}

// The server applied the request and then lost the kept-alive connection before replying:
// sending it again on a new connection would apply it twice.
TEST_F(ApiResponses, ARequestWhoseReplyWasLostIsNeverSentAgain) {
    server.reply("GET", "/v1/agent/config", json_reply(200, "{}"));
    FakeReply dropped = json_reply(200, "{}");
    dropped.drop_connection = true;
    for (const std::string method : {"POST", "PUT", "GET"}) {
        SCOPED_TRACE(method);
        server.clear_requests();
        ASSERT_TRUE(get("/v1/agent/config"));  // a connection to reuse
        server.reply_once(method, "/v1/agent/privacy-acceptance", dropped);
        server.reply(method, "/v1/agent/privacy-acceptance", json_reply(201, "{}"));
        auto req = agent_request(client, method, "/v1/agent/privacy-acceptance");
        if (method != "GET") req.json_body(R"({"version":"2026-12-14"})");
        auto r = read_api_response(client, req);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), ApiError::unreachable());
        EXPECT_EQ(server.requests_to(method, "/v1/agent/privacy-acceptance").size(), 1u);
        // The next request works on a new connection.
        EXPECT_TRUE(get("/v1/agent/config"));
    }
    // Requests that follow each other still share their connection.
    server.clear_requests();
    ASSERT_TRUE(get("/v1/agent/config"));
    ASSERT_TRUE(get("/v1/agent/config"));
    EXPECT_EQ(server.requests()[0].connection, server.requests()[1].connection);
}

// The server closed the kept-alive connection while it sat idle (its keep-alive timeout is
// 3 s): the next request goes out on a new connection instead of being lost on the old one.
TEST_F(ApiResponses, AConnectionTheServerClosedWhileIdleIsNotReused) {
    server.reply("PUT", "/v1/agent/time-entries/*", json_reply(204, ""));
    auto put = [&] {
        auto req = agent_request(client, "PUT", "/v1/agent/time-entries/e1");
        req.json_body(R"({"revision":1})");
        return read_api_response(client, req);
    };
    ASSERT_TRUE(put());
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    auto r = put();
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0].connection, seen[1].connection);
}

// A request whose stop is asked ends within the progress call's second, well before its limit,
// as a failure; one whose stop was asked before it started is never sent.
TEST_F(ApiResponses, AStoppedRequestEndsAtOnceAndNeverBecomesAReply) {
    FakeReply slow = json_reply(200, "{}");
    slow.delay = std::chrono::seconds(20);
    server.reply("GET", "/v1/slow", slow);
    std::stop_source stop;
    auto req = agent_request(client, "GET", "/v1/slow");
    req.stop = stop.get_token();
    const auto start = std::chrono::steady_clock::now();
    std::thread asker([&] {
        while (server.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop.request_stop();
    });
    auto sent = client.http()->send(req);
    asker.join();
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind, SendFailure::Other);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));

    server.clear_requests();
    EXPECT_FALSE(client.http()->send(req));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ApiResponses, ConcurrentRequestsOnOneClient) {
    server.reply("GET", "/v1/p*", json_reply(200, R"({"ok":true})"));
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            AgentClient copy = client;
            if (read_api_response(copy, agent_request(copy, "GET", "/v1/p" + std::to_string(i)))) ++ok;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 8);
}

TEST_F(ApiResponses, MultipartParts) {
    server.reply("POST", "/v1/agent/screenshots", json_reply(201, "{}"));
    auto req = agent_request(client, "POST", "/v1/agent/screenshots");
    req.multipart = {{"id", std::nullopt, "1234"}, {"image", "image.bin", std::string("\x00\x01\x02", 3)}};
    ASSERT_TRUE(read_api_response(client, req));
    auto seen = server.requests_to("POST", "/v1/agent/screenshots");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].header("Content-Type").starts_with("multipart/form-data; boundary="));
    ASSERT_EQ(seen[0].parts.size(), 2u);
}

TEST_F(ApiResponses, BadTokenIsNeverSent) {
    auto bad = build_agent_client(test::fake_url(server), Uuid::random_v4(),
                                  SecretBuffer::copy_of("a\r\nX-Injected: 1"), test::fake_settings(server))
                   .value();
    server.reply("GET", "/v1/agent/config", json_reply(200, "{}"));
    auto r = read_api_response(bad, agent_request(bad, "GET", "/v1/agent/config"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ApiError::Kind::Unreachable);
    EXPECT_TRUE(server.requests().empty());
}

TEST(ApiReachability, UntrustedCertificatePlainHttpAndClosedPort) {
    FakeOrgServer untrusted;
    FakeOrgServer other;  // its CA is trusted, the untrusted server's is not
    auto client = agent_http_client(test::fake_url(untrusted), test::fake_settings(other)).value();
    untrusted.reply("GET", "/v1/agent/config", json_reply(200, "{}"));
    auto r = read_api_response(client, agent_request(client, "GET", "/v1/agent/config"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ApiError::Kind::Unreachable);
    EXPECT_TRUE(untrusted.requests().empty());

    // A plain-http URL never leaves the client, even when something listens there.
    HttpClient http(test::fake_settings(other));
    HttpRequest plain;
    plain.url = "http://127.0.0.1:" + std::to_string(other.port()) + "/v1/agent/config";
    auto sent = http.send(plain);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind, SendFailure::NotHttps);
    EXPECT_TRUE(other.requests().empty());

    const std::uint16_t port = other.port();
    other.stop();
    auto gone = agent_http_client(parse_server_address("https://127.0.0.1:" + std::to_string(port)).value(),
                                  test::fake_settings(untrusted))
                    .value();
    auto closed = read_api_response(gone, agent_request(gone, "GET", "/v1/agent/config"));
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().kind(), ApiError::Kind::Unreachable);
}

TEST(ApiReachability, SslCertFileIsTrustedBesideTheSystemRoots) {
    FakeOrgServer server;
    setenv("SSL_CERT_FILE", server.certificates().ca_file.c_str(), 1);
    HttpSettings s = agent_http_settings();
    s.timeout = std::chrono::milliseconds(5000);
    auto client = agent_http_client(test::fake_url(server), s).value();
    unsetenv("SSL_CERT_FILE");
    server.reply("GET", "/v1/agent/config", json_reply(200, "{}"));
    EXPECT_TRUE(read_api_response(client, agent_request(client, "GET", "/v1/agent/config")));
    EXPECT_EQ(client.http()->settings().extra_ca_file, server.certificates().ca_file);
}

}  // namespace
}  // namespace qv::api
