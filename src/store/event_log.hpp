#pragma once
// The plain-text event log: "agent.log" in the log folder, one line per event, rotated to
// "agent.log.1" once it has reached 64 KiB.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/time.hpp"

namespace qv {

inline constexpr std::uintmax_t kLogRotateBytes = 65536;
inline constexpr std::string_view kLogFileName = "agent.log";
inline constexpr std::string_view kLogPreviousName = "agent.log.1";

// Appends "<RFC 3339 time> <text>\n". The text lands on one line: line breaks and other control
// characters are escaped. Callers never pass secrets. The result is only for reporting: a
// caller treats a failure as a diagnostic and carries on.
std::expected<void, std::string> append_log_line(const std::filesystem::path& folder, std::string_view text, Millis at,
                                                 std::int32_t offset_seconds = 0);

}  // namespace qv
