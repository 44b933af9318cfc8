#include "store/server_address.hpp"

#include <memory>

#include <curl/curl.h>

#include "base/text.hpp"

namespace qv {

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlString {
    char* p = nullptr;
    ~CurlString() { curl_free(p); }
};

bool has_part(CURLU* u, CURLUPart part) {
    CurlString s;
    return curl_url_get(u, part, &s.p, 0) == CURLUE_OK && s.p && *s.p;
}

}  // namespace

std::expected<std::string, ServerAddressFault> server_origin_of(std::string_view text) {
    std::string trimmed(text::trim(text));
    if (trimmed.empty() || trimmed.find('\0') != std::string::npos) return std::unexpected(ServerAddressFault::NotALink);
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return std::unexpected(ServerAddressFault::NotALink);
    if (curl_url_set(url.get(), CURLUPART_URL, trimmed.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::unexpected(ServerAddressFault::NotALink);

    CurlString scheme;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme.p, 0) != CURLUE_OK || !scheme.p)
        return std::unexpected(ServerAddressFault::NotALink);
    if (std::string_view(scheme.p) != "https") return std::unexpected(ServerAddressFault::NotHttps);
    if (has_part(url.get(), CURLUPART_USER) || has_part(url.get(), CURLUPART_PASSWORD))
        return std::unexpected(ServerAddressFault::NotALink);

    CurlString host;
    if (curl_url_get(url.get(), CURLUPART_HOST, &host.p, CURLU_PUNYCODE) != CURLUE_OK || !host.p || !*host.p)
        return std::unexpected(ServerAddressFault::NotALink);
    std::string origin = "https://";
    for (const char* c = host.p; *c; ++c)
        origin += (*c >= 'A' && *c <= 'Z') ? static_cast<char>(*c - 'A' + 'a') : *c;
    CurlString port;
    if (curl_url_get(url.get(), CURLUPART_PORT, &port.p, CURLU_NO_DEFAULT_PORT) == CURLUE_OK && port.p && *port.p) {
        origin += ':';
        origin += port.p;
    }
    return origin;
}

}  // namespace qv
