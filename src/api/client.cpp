#include "api/client.hpp"

#include <cstring>

#include <sodium.h>

#include "base/encoding.hpp"
#include "base/json.hpp"

namespace qv::api {

AgentClient::AgentClient(ServerUrl server, std::shared_ptr<HttpClient> http)
    : server_(std::move(server)), http_(std::move(http)) {}

AgentClient::AgentClient(const AgentClient& other) : server_(other.server_), http_(other.http_) {
    if (other.credential_)
        credential_.emplace(DeviceCredential{SecretBuffer::copy_of(other.credential_->device_token.view()),
                                             other.credential_->device_id});
}

AgentClient& AgentClient::operator=(const AgentClient& other) {
    if (this != &other) {
        AgentClient copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void AgentClient::attach(Uuid device_id, SecretBuffer token) {
    credential_.emplace(DeviceCredential{std::move(token), device_id});
}

HttpSettings agent_http_settings() {
    HttpSettings s;
    s.timeout = kAgentTimeout;
    s.user_agent = std::string(kAgentUserAgent);
    s.max_body_bytes = 4u << 20;
    return s;
}

std::expected<AgentClient, ApiError> agent_http_client(const ServerUrl& server, const HttpSettings& settings) {
    try {
        return AgentClient(server, std::make_shared<HttpClient>(settings));
    } catch (...) {
        return std::unexpected(ApiError::unreachable());
    }
}

std::expected<AgentClient, ApiError> build_agent_client(const ServerUrl& server, Uuid device_id, SecretBuffer token,
                                                        const HttpSettings& settings) {
    auto client = agent_http_client(server, settings);
    if (!client) {
        token.wipe();
        return std::unexpected(client.error());
    }
    client->attach(device_id, std::move(token));
    return std::move(*client);
}

HttpRequest agent_request(const AgentClient& client, std::string_view method, std::string_view path) {
    HttpRequest req;
    req.method = std::string(method);
    req.url = std::string(client.server().base());
    req.url += path;
    if (const auto& cred = client.credential()) {
        const std::string_view token = cred->device_token.view();
        if (token.empty())
            req.refused = true;
        else
            req.set_bearer(token);
    }
    return req;
}

namespace {

bool is_error_body(std::string_view body, ErrorDetail& out) {
    auto v = json::parse_strict(body, json::Limits{64u << 10, 16});
    if (!v || !v->is_object()) return false;
    auto it = v->find("error");
    if (it == v->end() || !it->is_object()) return false;
    auto code = it->find("code");
    auto message = it->find("message");
    if (code == it->end() || message == it->end() || !code->is_string() || !message->is_string()) return false;
    out.code = code->get<std::string>();
    out.message = message->get<std::string>();
    return true;
}

}  // namespace

std::expected<HttpResponse, ApiError> read_api_response(const AgentClient& client, const HttpRequest& request) {
    auto sent = client.http()->send(request);
    if (!sent) return std::unexpected(ApiError::unreachable());
    HttpResponse& r = *sent;
    if (r.status >= 200 && r.status <= 299) return std::move(r);
    if (r.status == 401) return std::unexpected(ApiError::revoked());
    if (r.status == 429) return std::unexpected(ApiError::busy());
    if (r.status >= 500 && r.status <= 599) return std::unexpected(ApiError::server_problem(r.status));
    ErrorDetail detail;
    // A reply read as secret keeps its body in wiped memory, refusals included.
    const std::string_view body = r.secret_body ? r.secret_body->view() : std::string_view(r.body);
    if (r.body_complete && is_error_body(body, detail)) return std::unexpected(ApiError::server(std::move(detail)));
    return std::unexpected(ApiError::server_problem(r.status));
}

std::expected<std::string, ApiError> format_utc_timestamp(const Rfc3339& time) {
    Rfc3339 utc = time;
    utc.offset_seconds = 0;
    auto text = format_rfc3339(utc);
    if (!text) return std::unexpected(ApiError::request_not_prepared());
    return std::move(*text);
}

std::expected<PublicKey, ApiError> decode_org_public_key(std::string_view text) {
    if (text.size() != 44) return std::unexpected(ApiError::unexpected_response());
    auto bytes = base64_decode(text);
    if (!bytes || bytes->size() != 32) return std::unexpected(ApiError::unexpected_response());
    // Canonical form only: the unused bits of the last character must be zero.
    if (base64_encode(std::span<const std::uint8_t>(*bytes)) != text)
        return std::unexpected(ApiError::unexpected_response());
    PublicKey key{};
    std::memcpy(key.data(), bytes->data(), 32);
    return key;
}

namespace {

// The canonical little-endian form of a field element mod 2^255 - 19, top bit ignored.
PublicKey canonical_field_element(const PublicKey& in) {
    PublicKey v = in;
    v[31] &= 0x7F;
    PublicKey plus{};
    unsigned carry = 19;
    for (std::size_t i = 0; i < 32; ++i) {
        const unsigned sum = v[i] + carry;
        plus[i] = static_cast<std::uint8_t>(sum & 0xFF);
        carry = sum >> 8;
    }
    // v + 19 reaches 2^255 exactly when v >= p; then v - p is v + 19 without that bit.
    const std::uint8_t over = static_cast<std::uint8_t>(plus[31] >> 7);
    plus[31] &= 0x7F;
    const std::uint8_t mask = static_cast<std::uint8_t>(0u - over);
    PublicKey out{};
    for (std::size_t i = 0; i < 32; ++i)
        out[i] = static_cast<std::uint8_t>((plus[i] & mask) | (v[i] & static_cast<std::uint8_t>(~mask)));
    return out;
}

}  // namespace

bool same_x25519_key(const PublicKey& a, const PublicKey& b) {
    const PublicKey ca = canonical_field_element(a);
    const PublicKey cb = canonical_field_element(b);
    return sodium_memcmp(ca.data(), cb.data(), 32) == 0;
}

}  // namespace qv::api
