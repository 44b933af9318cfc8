#include "engine/local_day.hpp"

#include <array>
#include <ctime>

#include "base/enum_table.hpp"

namespace qv {
namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

constexpr auto kActivityDayErrors = std::to_array<EnumText<ActivityDayError>>({
    {ActivityDayError::InvalidDay, "invalid_day", "The day is not a valid date."},
    {ActivityDayError::OutsideWindow, "outside_window", "Activity is kept for the last 7 days only."},
    {ActivityDayError::TimeZoneUnreadable, "time_zone_unreadable",
     "Quenlor Varez could not read the time zone of this computer."},
});
static_assert(covers_in_order(kActivityDayErrors));

}  // namespace

std::string_view activity_day_error_text(ActivityDayError e) { return sentence_of(kActivityDayErrors, e); }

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
    // Where daylight saving starts at midnight the day starts at the first instant after the gap.
    return std::pair{local_midnight(date), local_midnight(next)};
}

CivilDate six_days_before(const CivilDate& date) { return civil_from_days(days_from_civil(date) - 6); }

}  // namespace qv
