// Runs with TZ=Europe/Berlin (set by CTest) so that the daylight-saving days are known.
#include "engine/local_day.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

Millis at(const char* rfc3339) { return parse_rfc3339_millis(rfc3339).value(); }

TEST(LocalDay, DaylightSavingDaysAre23And25HoursLong) {
    auto spring = local_day_start({2026, 3, 29});
    ASSERT_TRUE(spring);
    EXPECT_EQ(spring->first, at("2026-03-28T23:00:00Z"));
    EXPECT_EQ(spring->second, at("2026-03-29T22:00:00Z"));
    EXPECT_EQ(spring->second - spring->first, 23 * 3'600'000);

    auto autumn = local_day_start({2026, 10, 25});
    ASSERT_TRUE(autumn);
    EXPECT_EQ(autumn->second - autumn->first, 25 * 3'600'000);

    auto plain = local_day_start({2026, 12, 31});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->first, at("2026-12-30T23:00:00Z"));
    EXPECT_EQ(plain->second, at("2026-12-31T23:00:00Z"));

    EXPECT_EQ(local_day_start({9999, 12, 31}).error(), ActivityDayError::InvalidDay);
}

// Zones whose daylight saving starts at midnight: the day starts at 01:00 and lasts 23 hours.
TEST(LocalDay, DaylightSavingThatSkipsMidnight) {
    struct Case {
        const char* zone;
        CivilDate day;
        const char* start;
        const char* end;
    };
    for (const Case& c : {Case{"America/Santiago", {2026, 9, 6}, "2026-09-06T04:00:00Z", "2026-09-07T03:00:00Z"},
                          Case{"America/Havana", {2026, 3, 8}, "2026-03-08T05:00:00Z", "2026-03-09T04:00:00Z"}}) {
        SCOPED_TRACE(c.zone);
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        auto day = local_day_start(c.day);
        ASSERT_TRUE(day);
        EXPECT_EQ(day->first, at(c.start));
        EXPECT_EQ(day->second, at(c.end));
        // The day before ends where this one starts.
        EXPECT_EQ(local_day_start(civil_from_days(days_from_civil(c.day) - 1))->second, day->first);
    }
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
}

TEST(LocalDay, LocalDateOfAnInstant) {
    auto late = to_local_datetime(at("2026-03-29T21:30:00Z"));  // 23:30 summer time
    ASSERT_TRUE(late);
    EXPECT_EQ(late->date, (CivilDate{2026, 3, 29}));
    EXPECT_EQ(late->offset_seconds, 7200);
    EXPECT_EQ(to_local_datetime(at("2026-12-31T23:30:00Z"))->date, (CivilDate{2027, 1, 1}));
}

TEST(LocalDay, ParseDayAcceptsTheLastSevenDaysOnly) {
    const CivilDate today{2026, 12, 21};
    struct Case {
        const char* text;
        std::optional<ActivityDayError> error;
    };
    const Case cases[] = {
        {"2026-12-21", std::nullopt},
        {"2026-12-15", std::nullopt},
        {"2026-12-14", ActivityDayError::OutsideWindow},
        {"2026-12-22", ActivityDayError::OutsideWindow},
        {"2026-1-5", ActivityDayError::InvalidDay},
        {" 2026-12-21", ActivityDayError::InvalidDay},
        {"2026-12-21x", ActivityDayError::InvalidDay},
        {"2026-02-30", ActivityDayError::InvalidDay},
        {"", ActivityDayError::InvalidDay},
    };
    for (const auto& c : cases) {
        auto r = parse_day(c.text, today);
        if (c.error)
            EXPECT_EQ(r.error(), *c.error) << c.text;
        else
            EXPECT_TRUE(r) << c.text;
    }
}

TEST(LocalDay, SixDaysBeforeCrossesMonthsAndYears) {
    EXPECT_EQ(six_days_before({2027, 1, 5}), (CivilDate{2026, 12, 30}));
    EXPECT_EQ(six_days_before({2028, 3, 6}), (CivilDate{2028, 2, 29}));
    EXPECT_EQ(six_days_before({2026, 12, 21}), (CivilDate{2026, 12, 15}));
}

TEST(LocalDay, ErrorTexts) {
    EXPECT_EQ(activity_day_error_text(ActivityDayError::InvalidDay), "The day is not a valid date.");
    EXPECT_EQ(activity_day_error_text(ActivityDayError::OutsideWindow), "Activity is kept for the last 7 days only.");
    EXPECT_EQ(activity_day_error_text(ActivityDayError::TimeZoneUnreadable),
              "Quenlor Varez could not read the time zone of this computer.");
}

}  // namespace
}  // namespace qv
