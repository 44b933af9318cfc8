#include "engine/local_day.hpp"

#include <ctime>

namespace qv {
namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// The C library's offset at an instant given in Unix seconds.
std::expected<std::int32_t, ActivityDayError> offset_at(std::int64_t unix_seconds) {
    auto t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return std::unexpected(ActivityDayError::TimeZoneUnreadable);
    return static_cast<std::int32_t>(tm.tm_gmtoff);
}

std::expected<Millis, ActivityDayError> midnight_of(const CivilDate& d) {
    const std::int64_t utc_midnight = days_from_civil(d) * 86'400;
    auto first = offset_at(utc_midnight);
    if (!first) return std::unexpected(first.error());
    auto second = offset_at(utc_midnight - *first);
    if (!second) return std::unexpected(second.error());
    return (utc_midnight - *second) * 1000;
}

}  // namespace

std::string_view activity_day_error_text(ActivityDayError e) {
    switch (e) {
    case ActivityDayError::InvalidDay:
        return "The day is not a valid date.";
    case ActivityDayError::OutsideWindow:
        return "Activity is kept for the last 7 days only.";
    case ActivityDayError::TimeZoneUnreadable:
        break;
    }
    return "Quenlor Varez could not read the time zone of this computer.";
}

std::expected<LocalDateTime, ActivityDayError> to_local_datetime(Millis at) {
    auto t = static_cast<std::time_t>(floor_div(at, 1000));
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return std::unexpected(ActivityDayError::TimeZoneUnreadable);
    LocalDateTime out;
    out.date = {tm.tm_year + 1900, static_cast<std::uint32_t>(tm.tm_mon + 1), static_cast<std::uint32_t>(tm.tm_mday)};
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
    out.offset_seconds = static_cast<std::int32_t>(tm.tm_gmtoff);
    return out;
}

std::expected<CivilDate, ActivityDayError> parse_day(std::string_view text, const CivilDate& today) {
    auto date = parse_date(text);
    if (!date) return std::unexpected(ActivityDayError::InvalidDay);
    if (*date < six_days_before(today) || *date > today) return std::unexpected(ActivityDayError::OutsideWindow);
    return *date;
}

std::expected<std::pair<Millis, Millis>, ActivityDayError> local_day_start(const CivilDate& date) {
    if (!is_valid_date(date) || date == CivilDate{9999, 12, 31}) return std::unexpected(ActivityDayError::InvalidDay);
    const CivilDate next = civil_from_days(days_from_civil(date) + 1);
    auto start = midnight_of(date);
    if (!start) return std::unexpected(start.error());
    auto end = midnight_of(next);
    if (!end) return std::unexpected(end.error());
    return std::pair{*start, *end};
}

CivilDate six_days_before(const CivilDate& date) { return civil_from_days(days_from_civil(date) - 6); }

}  // namespace qv
