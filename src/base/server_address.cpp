#include "base/server_address.hpp"

#include <array>
#include <cstdlib>
#include <memory>

#include <idn2.h>
#include <curl/curl.h>

#include "base/enum_table.hpp"
#include "base/text.hpp"

namespace qv {

namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::optional<std::string> get_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* out = nullptr;
    if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
}

bool is_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Host of a web address in its ASCII form: lower case, international names as punycode.
std::optional<std::string> normalise_host(std::string_view host) {
    if (host.empty()) return std::nullopt;
    if (host.front() == '[') return ascii_lower(host);
    if (is_ascii(host)) return ascii_lower(host);
    if (!text::is_valid_utf8(host)) return std::nullopt;
    std::string input(host);
    char* out = nullptr;
    int rc = idn2_to_ascii_8z(input.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK) {
        if (out) idn2_free(out);
        out = nullptr;
        rc = idn2_to_ascii_8z(input.c_str(), &out, IDN2_NFC_INPUT | IDN2_TRANSITIONAL);
    }
    if (rc != IDN2_OK || !out) {
        if (out) idn2_free(out);
        return std::nullopt;
    }
    std::string result = ascii_lower(out);
    idn2_free(out);
    return result;
}

}  // namespace

namespace {

constexpr auto kInvitationLinkErrors = std::to_array<EnumText<InvitationLinkError>>({
    {InvitationLinkError::NotALink, "NotALink", "Paste the full invitation link you received."},
    {InvitationLinkError::NotHttps, "NotHttps", "The invitation must use a secure https server address."},
    {InvitationLinkError::IncompleteCode, "IncompleteCode",
     "The invitation code is incomplete. Copy the whole link again."},
});
static_assert(covers_in_order(kInvitationLinkErrors));

}  // namespace

std::string invitation_link_error_text(InvitationLinkError e) {
    return std::string(sentence_of(kInvitationLinkErrors, e));
}

std::string_view invitation_link_error_name(InvitationLinkError e) { return name_of(kInvitationLinkErrors, e); }

std::expected<ParsedUrl, InvitationLinkError> parse_url(std::string_view text) {
    if (text.empty() || text.find('\0') != std::string_view::npos)
        return std::unexpected(InvitationLinkError::NotALink);
    UrlHandle u(curl_url(), &curl_url_cleanup);
    if (!u) return std::unexpected(InvitationLinkError::NotALink);
    const std::string input(text);
    if (curl_url_set(u.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::unexpected(InvitationLinkError::NotALink);

    ParsedUrl url;
    auto scheme = get_part(u.get(), CURLUPART_SCHEME);
    if (!scheme) return std::unexpected(InvitationLinkError::NotALink);
    url.scheme = ascii_lower(*scheme);
    const bool web = url.scheme == "https" || url.scheme == "http";
    // A zone names an interface of this computer; the origin would silently drop it.
    if (web && get_part(u.get(), CURLUPART_ZONEID)) return std::unexpected(InvitationLinkError::NotALink);
    if (auto host = get_part(u.get(), CURLUPART_HOST); host && !host->empty()) {
        if (web) {
            auto ascii = normalise_host(*host);
            if (!ascii) return std::unexpected(InvitationLinkError::NotALink);
            url.host = std::move(*ascii);
        } else {
            url.host = std::move(*host);
        }
    }
    if (auto port = get_part(u.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) {
        char* end = nullptr;
        const long p = std::strtol(port->c_str(), &end, 10);
        if (!end || *end != '\0' || p < 0 || p > 65535) return std::unexpected(InvitationLinkError::NotALink);
        url.port = static_cast<std::uint16_t>(p);
    }
    url.user = get_part(u.get(), CURLUPART_USER);
    url.password = get_part(u.get(), CURLUPART_PASSWORD);
    url.path = get_part(u.get(), CURLUPART_PATH).value_or("/");
    url.query = get_part(u.get(), CURLUPART_QUERY);
    auto serialized = get_part(u.get(), CURLUPART_URL);
    if (!serialized) return std::unexpected(InvitationLinkError::NotALink);
    url.serialized = std::move(*serialized);
    return url;
}

std::string_view ServerUrl::base() const {
    std::string_view s = text_;
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

std::expected<ServerUrl, InvitationLinkError> validate_server_url(const ParsedUrl& url) {
    if (url.user && !url.user->empty()) return std::unexpected(InvitationLinkError::NotALink);
    if (url.password) return std::unexpected(InvitationLinkError::NotALink);
    if (!url.host || url.host->empty()) return std::unexpected(InvitationLinkError::NotALink);
    if (url.scheme != "https") return std::unexpected(InvitationLinkError::NotHttps);

    std::string origin = "https://" + *url.host;
    if (url.port && *url.port != 443) origin += ":" + std::to_string(*url.port);
    auto again = parse_url(origin);
    if (!again || !again->host) return std::unexpected(InvitationLinkError::NotALink);
    ServerUrl out;
    out.host_ = *again->host;
    out.port_ = again->port;
    out.text_ = "https://" + out.host_;
    if (out.port_) out.text_ += ":" + std::to_string(*out.port_);
    out.text_ += "/";
    return out;
}

std::expected<ServerUrl, InvitationLinkError> parse_server_address(std::string_view text) {
    auto url = parse_url(text::trim(text));
    if (!url) return std::unexpected(url.error());
    return validate_server_url(*url);
}

namespace {

std::string form_decode(std::string_view piece) {
    std::string plus(piece);
    for (char& c : plus)
        if (c == '+') c = ' ';
    int len = 0;
    char* out = curl_easy_unescape(nullptr, plus.data(), static_cast<int>(plus.size()), &len);
    if (!out) return plus;
    std::string decoded(out, static_cast<std::size_t>(len));
    curl_free(out);
    return text::from_lossy(decoded);
}

}  // namespace

std::expected<std::string, InvitationLinkError> query_param(const ParsedUrl& url, std::string_view key) {
    if (!url.query) return std::unexpected(InvitationLinkError::NotALink);
    std::string_view rest = *url.query;
    for (;;) {
        const std::size_t amp = rest.find('&');
        std::string_view piece = rest.substr(0, amp);
        if (!piece.empty()) {
            const std::size_t eq = piece.find('=');
            std::string_view name = piece.substr(0, eq);
            std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
            if (form_decode(name) == key) return form_decode(value);
        }
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return std::unexpected(InvitationLinkError::NotALink);
}

bool is_invitation_code(std::string_view code) {
    if (code.size() != 43) return false;
    for (char c : code) {
        const bool ok =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::expected<InvitationLink, InvitationLinkError> parse_invitation_link(std::string_view text) {
    auto url = parse_url(text::trim(text));
    if (!url) return std::unexpected(url.error());

    if (url->scheme == "kestravon") {
        // The host exactly as written: the URL parser also reads "%65nroll" and
        // "kestravon:///enroll" as the host "enroll". A user name or a port beside it is no
        // part of the host and is not looked at.
        const std::string_view written = text::trim(text);
        const std::size_t colon = written.find(':');
        const std::string_view rest = written.substr(colon + 1);
        std::string_view host = rest.starts_with("//") ? rest.substr(2, rest.find_first_of("/?#", 2) - 2) : "";
        if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
        host = host.substr(0, host.find(':'));
        if (host != "enroll" || !url->host || *url->host != "enroll")
            return std::unexpected(InvitationLinkError::NotALink);
        auto server_text = query_param(*url, "server");
        if (!server_text) return std::unexpected(server_text.error());
        auto server = parse_server_address(*server_text);
        if (!server) return std::unexpected(server.error());
        auto token = query_param(*url, "token");
        if (!token) return std::unexpected(token.error());
        if (!is_invitation_code(*token)) return std::unexpected(InvitationLinkError::IncompleteCode);
        return InvitationLink{std::move(*server), std::move(*token)};
    }

    auto server = validate_server_url(*url);
    if (!server) return std::unexpected(server.error());
    std::string_view path = url->path;
    if (!path.starts_with("/join/")) return std::unexpected(InvitationLinkError::NotALink);
    path.remove_prefix(6);
    const std::size_t slash = path.find('/');
    const std::string_view code = path.substr(0, slash);
    if (slash != std::string_view::npos) {
        for (char c : path.substr(slash))
            if (c != '/') return std::unexpected(InvitationLinkError::NotALink);
    }
    if (!is_invitation_code(code)) return std::unexpected(InvitationLinkError::IncompleteCode);
    return InvitationLink{std::move(*server), std::string(code)};
}

}  // namespace qv
