#include <gtest/gtest.h>

#include "desk/commands.hpp"
#include "desk/response.hpp"

namespace qv::desk {
namespace {

TEST(DeskReadAllowList, TableOfPaths) {
    const std::string id = "0a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9";
    struct Case {
        std::string path;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"/v1/team", true},
        {"/v1/team?week=2026-12-21&x=/v1/organization/key", true},
        {"/v1/team?", true},
        {"/v1/team?note=a#b", true},
        {"/v1/team/", false},
        {"/v1//team", false},
        {"/v1/", false},
        {"/V1/team", false},
        {"v1/team", false},
        {"/v1/Team", false},
        {"/v1/team#x", false},
        {"/v1/te%61m", false},
        {"/v1/audit", true},
        {"/v1/audit?page=2&page_size=50", true},
        {"/v1/audit/verify", true},
        {"/v1/audit/verify/", false},
        {"/v1/screenshots?member=" + id, true},
        {"/v1/organization", true},
        {"/v1/organization/key", true},
        {"/v1/organization/keys", false},
        {"/v1/sessions/current", true},
        {"/v1/desktop/sessions/current", false},
        {"/v1/desktop/sessions", false},
        {"/v1/members", false},
        {"/v1/members/" + id + "/day?date=2026-12-21", true},
        {"/v1/members/0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9/day", true},
        {"/v1/members/0a1b2c3d4e5f40618293a4b5c6d7e8f9/day", true},
        {"/v1/members/{" + id + "}/day", true},
        {"/v1/members/urn:uuid:" + id + "/day", true},
        {"/v1/members/URN:UUID:" + id + "/day", true},
        {"/v1/members/" + id.substr(1) + "/day", false},
        {"/v1/members/ana/day", false},
        {"/v1/members/" + id, false},
        {"/v1/members/" + id + "/day/more", false},
        {"/v1/members/" + id + "/day/", false},
        {"/v1/members/%7B" + id + "%7D/day", false},
        {"/v1/screenshots/" + id + "/thumbnail", true},
        {"/v1/screenshots/" + id + "/image", true},
        {"/v1/screenshots/" + id + "/video", false},
        {"/v1/screenshots/" + id + "/../../desktop/sessions/current", false},
        {"/v1/../v1/team", false},
        {"/v1/team/..", false},
        {"", false},
        {"/", false},
        // Nothing in the query may end or split the request line; other text is sent.
        {"/v1/team?q=a b", false},
        {"/v1/team?q=a\tb", false},
        {"/v1/team?q=a\r\nX-Injected: 1", false},
        {"/v1/team?q=a\x7f", false},
        {std::string("/v1/team?q=\0", 12), false},
        {"/v1/team?name=caf\xc3\xa9", true},
        {"/v1/team?next=/v1/desktop/sessions#x", true},
        {"/v1/team#?q=1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_allowed_desk_path(c.path), c.allowed) << c.path;
}

api::HttpResponse reply(std::uint16_t status, std::string body, bool complete = true) {
    api::HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    r.body_complete = complete;
    return r;
}

TEST(DeskResponseReading, StatusDecidesThenTheErrorBody) {
    using K = DeskError::Kind;
    const std::string error_body = R"({"error":{"message":"Wrong email or password."}})";
    struct Case {
        std::uint16_t status;
        std::string body;
        std::string path;
        bool complete;
        std::optional<DeskError> want;  // none: the response itself
    };
    const std::vector<Case> cases = {
        {200, "", "/v1/team", true, std::nullopt},
        {204, "", "/v1/desktop/sessions/current", true, std::nullopt},
        {200, error_body, "/v1/team", true, std::nullopt},
        {401, error_body, "/v1/desktop/sessions", true, DeskError::server("Wrong email or password.")},
        {401, error_body, "/v1/desktop/sessions?x=1", true, DeskError::server("Wrong email or password.")},
        {401, error_body, "/v1/desktop/sessions/", true, DeskError::of(K::SessionEnded)},
        {401, error_body, "/v1/sessions/current", true, DeskError::of(K::SessionEnded)},
        {401, error_body, "/v1/desktop/sessions/current", true, DeskError::of(K::SessionEnded)},
        {401, "", "/v1/team", true, DeskError::of(K::SessionEnded)},
        {404, error_body, "/v1/team", true, DeskError::server("Wrong email or password.")},
        {302, error_body, "/v1/team", true, DeskError::server("Wrong email or password.")},
        {500, "<html>oops</html>", "/v1/team", true, DeskError::of(K::UnexpectedResponse)},
        {400, R"({"error":"bad"})", "/v1/team", true, DeskError::of(K::UnexpectedResponse)},
        {400, R"({"message":"bad"})", "/v1/team", true, DeskError::of(K::UnexpectedResponse)},
        {400, R"({"error":{"message":null}})", "/v1/team", true, DeskError::of(K::UnexpectedResponse)},
        {400, "", "/v1/team", true, DeskError::of(K::UnexpectedResponse)},
        {400, error_body + " {}", "/v1/team", true, DeskError::of(K::UnexpectedResponse)},
        {400, R"({"error":{"message":"a"},"error":{"message":"b"}})", "/v1/team", true,
         DeskError::of(K::UnexpectedResponse)},
        {400, R"({"error":{"message":"a","message":"b"}})", "/v1/team", true, DeskError::of(K::UnexpectedResponse)},
        {400, R"({"error":{"message":"a"},"error":7})", "/v1/team", true, DeskError::of(K::UnexpectedResponse)},
        // Repeated keys where nothing is read do not matter.
        {401, R"({"error":{"message":"Wrong password."},"extra":{"a":1,"a":2}})", "/v1/desktop/sessions", true,
         DeskError::server("Wrong password.")},
        {400, R"({"x":1,"x":[{"y":1,"y":2}],"error":{"code":1,"code":2,"message":"m"}})", "/v1/team", true,
         DeskError::server("m")},
        {400, R"( {"x":1,"error":{"message":"","code":"e"}} )", "/v1/team", true, DeskError::server("")},
        {400, R"([["From an array."]])", "/v1/team", true, DeskError::server("From an array.")},
        {400, R"([["a","b"]])", "/v1/team", true, DeskError::of(K::UnexpectedResponse)},
        {400, error_body, "/v1/team", false, DeskError::of(K::UnexpectedResponse)},
    };
    for (const auto& c : cases) {
        auto r = read_desk_response(reply(c.status, c.body, c.complete), c.path);
        if (!c.want) {
            EXPECT_TRUE(r.has_value()) << c.status << " " << c.body;
        } else {
            ASSERT_FALSE(r.has_value()) << c.status << " " << c.body;
            EXPECT_EQ(r.error(), *c.want) << c.status << " " << c.body << " " << c.path;
        }
    }
    auto failed = read_desk_response(std::unexpected(api::SendError{api::SendFailure::Timeout, "timeout"}), "/v1/team");
    EXPECT_EQ(failed.error(), DeskError::of(K::Unreachable));
}

TEST(DeskErrors, Sentences) {
    using K = DeskError::Kind;
    EXPECT_EQ(desk_error_text(DeskError::of(K::KeychainUnavailable)),
              "The system keychain is not available, so Quenlor Varez cannot keep you signed in.");
    EXPECT_EQ(desk_error_text(DeskError::of(K::SessionEnded)), "Your session ended. Sign in again.");
    EXPECT_EQ(desk_error_text(DeskError::of(K::Unreachable)),
              "The server could not be reached. Check your connection and try again.");
    EXPECT_EQ(desk_error_text(DeskError::of(K::UnexpectedResponse)), "The server sent an unexpected response.");
    EXPECT_EQ(desk_error_text(DeskError::of(K::PageNotAllowed)), "The desktop app cannot open this page.");
    EXPECT_EQ(desk_error_text(DeskError::of(K::ServerAddress)),
              "Enter the address of your Quenlor Varez server, starting with https://.");
    EXPECT_EQ(desk_error_text(DeskError::server("  as sent {} ")), "  as sent {} ");
    EXPECT_EQ(desk_error_text(DeskError::server("")), "");

    using W = WindowError::Kind;
    EXPECT_EQ(
        describe_window_error(WindowError::engineer_computer("Ünïcode \"{}\" Org")),
        "This computer is connected to Ünïcode \"{}\" Org as an engineer, so it can't sign in as an owner or admin.");
    EXPECT_EQ(describe_window_error(WindowError::of(W::ManagingTeam)),
              "This computer is signed in to manage a team. Sign out before connecting it as an engineer.");
    EXPECT_EQ(describe_window_error(WindowError::of(W::WindowOpen)), "Quenlor Varez could not open its window.");
    EXPECT_EQ(describe_window_error(WindowError::of(W::WebPanel)), "Quenlor Varez could not open the web panel.");
}

}  // namespace
}  // namespace qv::desk
