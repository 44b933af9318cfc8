#pragma once
// Instants as signed Unix milliseconds, RFC 3339 text, local offsets and calendar dates.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qv {

using Millis = std::int64_t;  // Unix time in milliseconds

struct Rfc3339 {
    std::int64_t seconds = 0;         // Unix seconds of the instant
    std::uint32_t nanos = 0;          // 0..999'999'999
    std::int32_t offset_seconds = 0;  // of the written local time, east of UTC
};

// "2026-12-14T09:30:00.25Z": fraction only when non-zero, trailing zeros dropped; "Z" for a
// zero offset, else "+hh:mm". Fails for years outside 0..9999, offsets of 24 h or more, or
// offsets with seconds.
std::expected<std::string, std::string> format_rfc3339(const Rfc3339& t);
std::expected<std::string, std::string> format_rfc3339_millis(Millis ms, std::int32_t offset_seconds = 0);
// Accepts "T"/"t" and "Z"/"z" or a numeric offset, up to 9 fraction digits.
std::expected<Rfc3339, std::string> parse_rfc3339(std::string_view s);
// Whole milliseconds (fractions below a millisecond are cut towards the past); errors when out of range.
std::expected<Millis, std::string> parse_rfc3339_millis(std::string_view s);

// The computer's UTC offset at an instant (seconds east of UTC), from the C library's zone rules.
std::int32_t local_offset_seconds(Millis at);

struct CivilDate {
    std::int32_t year = 1970;
    std::uint32_t month = 1;  // 1..12
    std::uint32_t day = 1;    // 1..31
    friend bool operator==(const CivilDate&, const CivilDate&) = default;
    friend auto operator<=>(const CivilDate&, const CivilDate&) = default;
};

bool is_valid_date(const CivilDate& d);
// Days since 1970-01-01.
std::int64_t days_from_civil(const CivilDate& d);
CivilDate civil_from_days(std::int64_t days);
// 0 = Monday .. 6 = Sunday
std::uint32_t weekday_of(const CivilDate& d);
// "YYYY-MM-DD"
std::string format_date(const CivilDate& d);
std::expected<CivilDate, std::string> parse_date(std::string_view s);

// The local calendar date of an instant, and the local midnight that starts a date (the first
// instant of that date where a daylight-saving change skips midnight).
CivilDate local_date_of(Millis at);
Millis local_midnight(const CivilDate& d);

}  // namespace qv
