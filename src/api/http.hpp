#pragma once
// HTTPS over libcurl: https only, no redirects followed, a total time limit per request, a
// size cap on every reply body, and connections reused by requests that follow each other.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.hpp"

namespace qv::api {

struct HttpSettings {
    std::chrono::milliseconds timeout{60'000};
    std::string user_agent;
    std::size_t max_body_bytes = 4u << 20;
    // Trusted in addition to the system's roots; empty means SSL_CERT_FILE when it is set.
    std::string extra_ca_file;
};

struct MultipartPart {
    std::string name;
    std::optional<std::string> file_name;
    std::string data;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    // "Authorization: Bearer ..." kept in wiped memory, NUL-terminated for libcurl.
    std::optional<SecretBuffer> authorization;
    std::optional<std::string> body;
    std::optional<std::string> content_type;
    std::vector<MultipartPart> multipart;
    // Set when the request must not be sent (a header value that is not allowed).
    bool refused = false;
    // A body that carries a secret: sent from wiped memory, never copied into `body`.
    std::optional<SecretBuffer> secret_body;
    // The reply body carries a secret: it is read into HttpResponse::secret_body instead.
    bool secret_reply = false;
    // A stop asked here ends the transfer as the agent's ending does: a failure, never a reply.
    std::stop_token stop;

    void json_body(std::string text);
    // "Authorization: Bearer <token>" in wiped memory; a token that is not visible ASCII
    // (so could not stand in a header) refuses the request instead.
    void set_bearer(std::string_view token);
};

struct HttpResponse {
    std::uint16_t status = 0;
    std::string body;
    // False when the body ended early (connection cut, time limit) or passed the size cap.
    bool body_complete = true;
    // The body was cut because it passed the size cap.
    bool body_too_large = false;
    // The body of a secret_reply request, in wiped memory (`body` stays empty then).
    std::shared_ptr<SecretBuffer> secret_body;
};

// ReplyLost: the request went out and its connection closed before the reply; it may have
// been applied, and it is not sent again.
enum class SendFailure { Refused, NotHttps, Connect, Tls, Timeout, ReplyLost, Other };

struct SendError {
    SendFailure kind;
    std::string detail;  // curl's description; never carries header values
};

class HttpClient {
public:
    explicit HttpClient(HttpSettings settings);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Blocks until the reply is read, the limit passes or sending fails. Safe from several
    // threads at once.
    std::expected<HttpResponse, SendError> send(const HttpRequest& request);

    const HttpSettings& settings() const { return settings_; }

private:
    void* take_handle();
    void give_back(void* handle);

    HttpSettings settings_;
    std::mutex mutex_;
    std::vector<void*> idle_;
};

// Visible ASCII only (0x21..0x7E): what may stand in a bearer header.
bool is_visible_ascii(std::string_view s);

}  // namespace qv::api
