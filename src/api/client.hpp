#pragma once
// The agent's client for its organization's server: one shared HTTPS client, the server's
// origin and, once enrolled, the device credential.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/api_error.hpp"
#include "api/http.hpp"
#include "api/server_address.hpp"
#include "base/product.hpp"
#include "base/secret.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"

namespace qv::api {

inline constexpr std::string_view kAgentUserAgent = "Kestravon/0.6.8";
static_assert(kAgentUserAgent.substr(10) == qv::kAppVersion, "the user agent names the app version");
inline constexpr std::chrono::milliseconds kAgentTimeout{60'000};

using PublicKey = std::array<std::uint8_t, 32>;

struct DeviceCredential {
    SecretBuffer device_token;
    Uuid device_id;
};

class AgentClient {
public:
    AgentClient(ServerUrl server, std::shared_ptr<HttpClient> http);
    // Copies share the HTTP client and hold their own wiped copy of the token.
    AgentClient(const AgentClient& other);
    AgentClient& operator=(const AgentClient& other);
    AgentClient(AgentClient&&) noexcept = default;
    AgentClient& operator=(AgentClient&&) noexcept = default;

    const ServerUrl& server() const { return server_; }
    const std::optional<DeviceCredential>& credential() const { return credential_; }
    const std::shared_ptr<HttpClient>& http() const { return http_; }
    void attach(Uuid device_id, SecretBuffer token);

private:
    ServerUrl server_;
    std::optional<DeviceCredential> credential_;
    std::shared_ptr<HttpClient> http_;
};

// Default settings: 60 s, the agent's user agent, system roots plus SSL_CERT_FILE.
HttpSettings agent_http_settings();

// A client without a credential (the enrollment preview uses one).
std::expected<AgentClient, ApiError> agent_http_client(const ServerUrl& server,
                                                       const HttpSettings& settings = agent_http_settings());
// The token is wiped on every path.
std::expected<AgentClient, ApiError> build_agent_client(const ServerUrl& server, Uuid device_id, SecretBuffer token,
                                                        const HttpSettings& settings = agent_http_settings());

// URL = server origin without trailing "/" + path; bearer header when a credential is held.
// A token that is not visible ASCII never reaches a header: the request is refused at sending.
HttpRequest agent_request(const AgentClient& client, std::string_view method, std::string_view path);

// Sends and classifies. 2xx: the response with its body; 401 Revoked; 429 Busy; 5xx
// ServerProblem; anything else Server when the body is an error body, else ServerProblem.
std::expected<HttpResponse, ApiError> read_api_response(const AgentClient& client, const HttpRequest& request);

// RFC 3339 in UTC for query strings; years outside 0..9999 give RequestNotPrepared.
std::expected<std::string, ApiError> format_utc_timestamp(const Rfc3339& time);

// Standard base64 with padding in its canonical form, exactly 32 bytes; else UnexpectedResponse.
std::expected<PublicKey, ApiError> decode_org_public_key(std::string_view text);

// Equality of X25519 public keys as field elements (top bit ignored), in constant time.
bool same_x25519_key(const PublicKey& a, const PublicKey& b);

}  // namespace qv::api
