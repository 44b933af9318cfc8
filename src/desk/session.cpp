#include "desk/session.hpp"

#include <atomic>

#include "api/keychain.hpp"
#include "base/product.hpp"

namespace qv::desk {

static_assert(kDeskUserAgent.substr(13) == qv::kAppVersion, "the user agent names the app version");

namespace {

std::uint64_t next_generation() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

api::KeychainEntry session_entry() {
    return api::KeychainEntry(std::string(api::kKeychainService), std::string(kDeskSessionAccount));
}

}  // namespace

api::HttpSettings desk_http_settings() {
    api::HttpSettings s;
    s.timeout = kDeskTimeout;
    s.user_agent = std::string(kDeskUserAgent);
    s.max_body_bytes = kDeskMaxBodyBytes;
    return s;
}

std::expected<std::shared_ptr<api::HttpClient>, DeskError> build_desk_client(const api::HttpSettings& settings) {
    try {
        return std::make_shared<api::HttpClient>(settings);
    } catch (...) {
        return std::unexpected(DeskError::of(DeskError::Kind::Unreachable));
    }
}

DeskSession::DeskSession(ServerUrl server, SecretBuffer token, std::shared_ptr<api::HttpClient> client)
    : server_(std::move(server)),
      token_(std::move(token)),
      client_(std::move(client)),
      generation_(next_generation()) {}

DeskSession::DeskSession(const DeskSession& other)
    : server_(other.server_),
      token_(SecretBuffer::copy_of(other.token_.view())),
      client_(other.client_),
      generation_(other.generation_) {}

DeskSession& DeskSession::operator=(const DeskSession& other) {
    if (this != &other) {
        DeskSession copy(other);
        *this = std::move(copy);
    }
    return *this;
}

std::expected<DeskSession, DeskError> current_desk_session(DeskSessionSlot& slot) {
    auto held = slot.lock();
    if (!held || !**held) return std::unexpected(DeskError::of(DeskError::Kind::SessionEnded));
    return ***held;
}

std::expected<void, DeskError> set_desk_session(DeskSessionSlot& slot, std::optional<DeskSession> session) {
    auto held = slot.lock();
    if (!held) return std::unexpected(DeskError::of(DeskError::Kind::SessionEnded));
    **held = std::move(session);
    return {};
}

bool desk_session_active(DeskSessionSlot& slot) {
    auto held = slot.lock();
    return held && (*held)->has_value();
}

std::expected<std::optional<DeskSession>, DeskError> load_desk_session(const api::HttpSettings& settings) {
    const auto entry = session_entry();
    auto secret = entry.get_secret();
    if (!secret) {
        switch (secret.error()) {
        case api::KeychainFailure::NoEntry: return std::nullopt;
        case api::KeychainFailure::Unavailable:
            return std::unexpected(DeskError::of(DeskError::Kind::KeychainUnavailable));
        // Bytes that are not text are as damaged as text without a server part.
        case api::KeychainFailure::NotText: break;
        }
    }
    const std::string_view text = secret ? secret->view() : std::string_view{};
    const std::size_t line_feed = text.find('\n');
    std::optional<ServerUrl> server;
    if (secret && line_feed != std::string_view::npos) {
        if (auto parsed = parse_server_address(text.substr(0, line_feed))) server = std::move(*parsed);
    }
    if (!server) {
        if (!entry.remove()) return std::unexpected(DeskError::of(DeskError::Kind::KeychainUnavailable));
        return std::nullopt;
    }
    SecretBuffer token = SecretBuffer::copy_of(text.substr(line_feed + 1));
    auto client = build_desk_client(settings);
    if (!client) return std::unexpected(client.error());
    return DeskSession(std::move(*server), std::move(token), std::move(*client));
}

std::expected<void, DeskError> store_desk_session(const DeskSession& session) {
    SecretBuffer secret(session.server_text().size() + 1 + session.token().size());
    secret.append(session.server_text());
    secret.append(std::string_view("\n"));
    secret.append(session.token());
    if (!session_entry().set_secret(secret.view()))
        return std::unexpected(DeskError::of(DeskError::Kind::KeychainUnavailable));
    return {};
}

std::expected<void, DeskError> delete_desk_session() {
    if (!session_entry().remove()) return std::unexpected(DeskError::of(DeskError::Kind::KeychainUnavailable));
    return {};
}

api::HttpRequest desk_request(const DeskSession& session, std::string_view method, std::string_view path) {
    api::HttpRequest req;
    req.method = std::string(method);
    req.url = std::string(session.server_text());
    static constexpr char hex[] = "0123456789ABCDEF";
    for (unsigned char c : path) {
        // Bytes outside ASCII travel percent-encoded in a URL, and so does a number sign, which
        // would otherwise start a fragment that is never sent.
        if (c >= 0x80 || c == '#') {
            req.url += '%';
            req.url += hex[c >> 4];
            req.url += hex[c & 0x0F];
        } else {
            req.url += static_cast<char>(c);
        }
    }
    req.set_bearer(session.token());
    return req;
}

json::Value write_desk_account(const DeskAccount& account) {
    json::Value v = json::Value::object();
    v["memberId"] = account.member_id;
    v["displayName"] = account.display_name;
    v["role"] = account.role;
    v["server"] = account.server;
    return v;
}

}  // namespace qv::desk
