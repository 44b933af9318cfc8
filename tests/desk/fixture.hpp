#pragma once
// The owner desk against a real store, the fake organization server and whatever keychain
// the test runs with, with a recorder standing in for the shell's windows.
#include <string>
#include <vector>

#include "api/keychain.hpp"
#include "desk/commands.hpp"
#include "engine/fixture.hpp"
#include "fixtures/fake_server.hpp"

namespace qv::desk::test {

class RecordingDeskPort final : public DeskPort {
public:
    std::vector<std::string> calls;
    bool close_fails = false;
    bool show_fails = false;
    bool browser_fails = false;

    bool close_owner_window() override {
        calls.emplace_back("close_owner_window");
        return !close_fails;
    }
    bool show_owner_window() override {
        calls.emplace_back("show_owner_window");
        return !show_fails;
    }
    void hide_popover() override { calls.emplace_back("hide_popover"); }
    void show_popover() override { calls.emplace_back("show_popover"); }
    bool open_in_browser(std::string_view address) override {
        calls.push_back("open_in_browser " + std::string(address));
        return !browser_fails;
    }
};

inline const std::string kSessionEnded = "Your session ended. Sign in again.";
inline const std::string kNotAllowed = "The desktop app cannot open this page.";
inline const std::string kUnexpected = "The server sent an unexpected response.";
inline const std::string kUnreachable = "The server could not be reached. Check your connection and try again.";
inline const std::string kKeychain =
    "The system keychain is not available, so Quenlor Varez cannot keep you signed in.";

inline constexpr std::string_view kPassword = "  pa\"ss\\wörd\n42  ";
inline constexpr std::string_view kToken = "qvowner1_Zk3pW8sQ2vR7tY1uX5nB";
inline constexpr std::string_view kMemberId = "0A1B2C3D4E5F40618293A4B5C6D7E8F9";
inline constexpr std::string_view kMemberIdText = "0a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9";

// A reply of any content type; with `cut`, the connection closes after that many body bytes.
inline qv::testing::FakeReply raw_reply(int status, std::string body, std::string content_type,
                                        std::optional<std::size_t> cut = std::nullopt) {
    qv::testing::FakeReply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    r.cut_after = cut;
    return r;
}

inline std::string sign_in_reply(std::string_view token = kToken) {
    return "{\"token\":\"" + std::string(token) + "\",\"member_id\":\"" + std::string(kMemberId) +
           "\",\"display_name\":\"Dana Ruiz\",\"role\":\"owner\",\"ignored\":{\"x\":[1,2]}}";
}

inline std::string current_reply(std::string_view id = kMemberId, std::string_view role = "admin") {
    return "{\"member\":{\"id\":\"" + std::string(id) + "\",\"display_name\":\"Dana Ruiz\",\"role\":\"" +
           std::string(role) + "\"}}";
}

class DeskTest : public qv::test::EngineTest {
protected:
    DeskTest() : desk{*ctx, session, desk_port, settings()} { (void)delete_desk_session(); }
    ~DeskTest() override { (void)delete_desk_session(); }

    api::HttpSettings settings() {
        api::HttpSettings s = desk_http_settings();
        s.timeout = std::chrono::milliseconds(5000);
        s.extra_ca_file = server.certificates().ca_file;
        return s;
    }

    // By default the server's address as a person might type it.
    json::Value sign_in_args(std::optional<std::string> address = std::nullopt) const {
        json::Value a = json::Value::object();
        a["server"] = address ? *address : " " + server.base_url() + "/some/path?q=1 ";
        a["email"] = "\t dana@example.test ";
        a["password"] = std::string(kPassword);
        return a;
    }

    // Signs in through the command against the fake server.
    void sign_in(std::string_view token = kToken) {
        server.reply_once("POST", "/v1/desktop/sessions", qv::testing::json_reply(201, sign_in_reply(token)));
        auto r = desk_sign_in_command(desk, sign_in_args());
        ASSERT_TRUE(r.has_value()) << r.error();
        desk_port.calls.clear();
        server.clear_requests();
    }

    std::string stored_secret() {
        auto s = api::KeychainEntry(std::string(api::kKeychainService), std::string(kDeskSessionAccount)).get_secret();
        return s ? std::string(s->view()) : std::string("<none>");
    }
    void store_secret(std::string_view text) {
        ASSERT_TRUE(
            api::KeychainEntry(std::string(api::kKeychainService), std::string(kDeskSessionAccount)).set_secret(text));
    }

    std::optional<std::string> last_failure() {
        return read_state([](EngineState& s) { return s.last_failure; });
    }

    // The server's address as the sessions keep it.
    std::string server_text() const { return server.base_url(); }

    qv::testing::FakeOrgServer server;
    RecordingDeskPort desk_port;
    DeskSessionSlot session;
    DeskContext desk;
};

inline json::Value path_args(std::string_view path) {
    json::Value a = json::Value::object();
    a["path"] = std::string(path);
    return a;
}

}  // namespace qv::desk::test
