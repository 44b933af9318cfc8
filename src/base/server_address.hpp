#pragma once
// Server addresses and invitation links. Every server address the agent talks to passes
// validate_server_url and is kept in origin form (scheme, host, port when not 443).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

enum class InvitationLinkError : std::uint8_t { NotALink = 0, NotHttps = 1, IncompleteCode = 2 };

std::string invitation_link_error_text(InvitationLinkError e);
std::string_view invitation_link_error_name(InvitationLinkError e);

// A URL as the URL parser read it: scheme lower-cased; the host as written for other schemes,
// lower-cased and IDNA-encoded for https and http.
struct ParsedUrl {
    std::string scheme;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;  // absent when not given or the scheme's default
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::string path;                  // as serialized, "/" at least for hierarchical URLs
    std::optional<std::string> query;  // without "?"
    std::string serialized;            // the parser's text of the whole URL
};

std::expected<ParsedUrl, InvitationLinkError> parse_url(std::string_view text);

// The origin of a checked server address.
class ServerUrl {
public:
    // "https://host[:port]/"
    const std::string& text() const { return text_; }
    // text() without its trailing "/": what request paths are appended to.
    std::string_view base() const;
    // Host alone (an IPv6 address in brackets), no scheme, no port.
    const std::string& host() const { return host_; }
    std::optional<std::uint16_t> port() const { return port_; }

    friend bool operator==(const ServerUrl&, const ServerUrl&) = default;

private:
    friend std::expected<ServerUrl, InvitationLinkError> validate_server_url(const ParsedUrl& url);
    std::string text_;
    std::string host_;
    std::optional<std::uint16_t> port_;
};

std::expected<ServerUrl, InvitationLinkError> validate_server_url(const ParsedUrl& url);
// Trims Unicode white space, parses, then validate_server_url.
std::expected<ServerUrl, InvitationLinkError> parse_server_address(std::string_view text);

// The decoded value of the first query pair named `key` (form-urlencoded), or NotALink.
std::expected<std::string, InvitationLinkError> query_param(const ParsedUrl& url, std::string_view key);

struct InvitationLink {
    ServerUrl server;
    std::string code;  // 43 characters of A-Z a-z 0-9 - _
};

std::expected<InvitationLink, InvitationLinkError> parse_invitation_link(std::string_view text);

bool is_invitation_code(std::string_view code);

}  // namespace qv
