#pragma once
// The server-address rule as the store needs it for the saved enrollment: the text, trimmed
// of Unicode white space, must be an https URL with a host and no user name or password; the
// result is its origin (scheme, lower-case host and a non-default port).
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qv {

enum class ServerAddressFault : std::uint8_t { NotALink, NotHttps };

std::expected<std::string, ServerAddressFault> server_origin_of(std::string_view text);

}  // namespace qv
