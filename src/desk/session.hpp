#pragma once
// The owner session: its record, its slot in the application state, its keychain entry and
// the desk's own HTTPS client.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/http.hpp"
#include "base/guarded.hpp"
#include "base/json.hpp"
#include "base/secret.hpp"
#include "base/server_address.hpp"
#include "desk/errors.hpp"

namespace qv::desk {

inline constexpr std::string_view kDeskUserAgent = "QuenlorVerud/0.6.8";
inline constexpr std::chrono::milliseconds kDeskTimeout{30'000};
// Replies are read whole into memory; a thumbnail or a page of team data stays far below.
inline constexpr std::size_t kDeskMaxBodyBytes = 16u << 20;
// The server's records: a repeated key refuses a reply only in the members that are read.
inline constexpr json::Limits kDeskRecordLimits{kDeskMaxBodyBytes, 64, json::RepeatedKeys::Unreadable};
inline constexpr std::string_view kDeskSessionAccount = "desktop-session";

// 30 s per request, the desk's user agent, the system roots plus SSL_CERT_FILE.
api::HttpSettings desk_http_settings();
// A failure to build is Unreachable.
std::expected<std::shared_ptr<api::HttpClient>, DeskError> build_desk_client(const api::HttpSettings& settings);

class DeskSession {
public:
    // A new session gets the next generation number; copies keep theirs.
    DeskSession(ServerUrl server, SecretBuffer token, std::shared_ptr<api::HttpClient> client);
    // A copy holds its own wiped copy of the token and shares the client.
    DeskSession(const DeskSession& other);
    DeskSession& operator=(const DeskSession& other);
    DeskSession(DeskSession&&) noexcept = default;
    DeskSession& operator=(DeskSession&&) noexcept = default;

    const ServerUrl& server() const { return server_; }
    // The server's origin without a trailing "/": what request paths are appended to.
    std::string_view server_text() const { return server_.base(); }
    std::string_view token() const { return token_.view(); }
    const std::shared_ptr<api::HttpClient>& client() const { return client_; }
    // Tells a session apart from a later one with the same server, so that a refusal of an
    // older session never ends a newer one.
    std::uint64_t generation() const { return generation_; }

private:
    ServerUrl server_;
    SecretBuffer token_;
    std::shared_ptr<api::HttpClient> client_;
    std::uint64_t generation_ = 0;
};

// The session slot of the application state.
using DeskSessionSlot = Guarded<std::optional<DeskSession>>;

// A copy of the session in the slot; SessionEnded when empty or poisoned.
std::expected<DeskSession, DeskError> current_desk_session(DeskSessionSlot& slot);
// Replaces what the slot holds (the old session's token is wiped). Poisoned: SessionEnded,
// nothing changes and the given session is released.
std::expected<void, DeskError> set_desk_session(DeskSessionSlot& slot, std::optional<DeskSession> session);
// A poisoned slot holds no session.
bool desk_session_active(DeskSessionSlot& slot);

// The keychain entry "desktop-session": the server text, a line feed, the token.
// No entry: none. A damaged entry is deleted and reads as none.
std::expected<std::optional<DeskSession>, DeskError> load_desk_session(const api::HttpSettings& settings);
std::expected<void, DeskError> store_desk_session(const DeskSession& session);
// No entry counts as deleted.
std::expected<void, DeskError> delete_desk_session();

// GET or DELETE of a server path (with its query) carrying the session's bearer token.
api::HttpRequest desk_request(const DeskSession& session, std::string_view method, std::string_view path);

struct DeskAccount {
    std::string member_id;  // 36 lower-case hyphenated characters
    std::string display_name;
    std::string role;
    std::string server;
};

// {memberId, displayName, role, server}
json::Value write_desk_account(const DeskAccount& account);

}  // namespace qv::desk
