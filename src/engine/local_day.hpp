#pragma once
// Local calendar days: the date of an instant in this computer's zone, the instants that
// bound a local day, and the seven-day window of the activity view.
#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>

#include "base/time.hpp"

namespace qv {

enum class ActivityDayError : std::uint8_t { InvalidDay = 0, OutsideWindow = 1, TimeZoneUnreadable = 2 };

std::string_view activity_day_error_text(ActivityDayError e);

struct LocalDateTime {
    CivilDate date;
    std::int32_t hour = 0, minute = 0, second = 0;
    std::int32_t offset_seconds = 0;  // east of UTC
};

// The instant in the computer's local offset at that instant.
std::expected<LocalDateTime, ActivityDayError> to_local_datetime(Millis at);

// Exactly YYYY-MM-DD, a real date, and between six days before `today` and `today`.
std::expected<CivilDate, ActivityDayError> parse_day(std::string_view text, const CivilDate& today);

// The local midnights that start `date` and the date after it. Around a daylight-saving
// change the two are not 24 hours apart.
std::expected<std::pair<Millis, Millis>, ActivityDayError> local_day_start(const CivilDate& date);

CivilDate six_days_before(const CivilDate& date);

}  // namespace qv
