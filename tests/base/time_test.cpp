#include <limits>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/time.hpp"

using namespace qv;

namespace {
constexpr Millis kDec14 = 1'797'240'600'000;  // 2026-12-14T09:30:00Z
}

TEST(Rfc3339, Writing) {
    EXPECT_EQ(*format_rfc3339_millis(kDec14), "2026-12-14T09:30:00Z");
    EXPECT_EQ(*format_rfc3339_millis(kDec14 + 250), "2026-12-14T09:30:00.25Z");
    EXPECT_EQ(*format_rfc3339_millis(kDec14, 7200), "2026-12-14T11:30:00+02:00");
    EXPECT_EQ(*format_rfc3339_millis(kDec14, -(5 * 3600 + 30 * 60)), "2026-12-14T04:00:00-05:30");
    EXPECT_EQ(*format_rfc3339({0, 1, 0}), "1970-01-01T00:00:00.000000001Z");
    EXPECT_EQ(*format_rfc3339_millis(-1), "1969-12-31T23:59:59.999Z");
    EXPECT_FALSE(format_rfc3339({0, 0, 86400}).has_value());
    EXPECT_FALSE(format_rfc3339({0, 0, 30}).has_value());
    EXPECT_FALSE(format_rfc3339({253402300800, 0, 0}).has_value());  // year 10000
    EXPECT_TRUE(format_rfc3339({253402300799, 0, 0}).has_value());
    EXPECT_FALSE(format_rfc3339({-62167219201, 0, 0}).has_value());
    // The extremes cannot be written, and reaching that answer overflows nothing.
    EXPECT_FALSE(format_rfc3339_millis(std::numeric_limits<Millis>::min()).has_value());
    EXPECT_FALSE(format_rfc3339_millis(std::numeric_limits<Millis>::max()).has_value());
}

TEST(Rfc3339, Reading) {
    struct Case {
        const char* text;
        std::optional<Millis> ms;
    };
    const Case cases[] = {
        {"2026-12-14T09:30:00Z", kDec14},
        {"2026-12-14t09:30:00.25z", kDec14 + 250},
        {"2026-12-14T11:30:00+02:00", kDec14},
        {"2026-12-14T09:30:00.123456789Z", kDec14 + 123},
        {"1969-12-31T23:59:59.999Z", -1},
        {"2026-12-14 09:30:00Z", std::nullopt},
        {"2026-12-14T09:30:00", std::nullopt},
        {"2026-02-30T09:30:00Z", std::nullopt},
        {"2026-12-14T24:00:00Z", std::nullopt},
        {"2026-12-14T09:30:00.Z", std::nullopt},
        {"2026-12-14T09:30:00.1234567890Z", std::nullopt},
        {"2026-12-14T09:30:00+2:00", std::nullopt},
        {"2026-12-14T09:30:00Zjunk", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = parse_rfc3339_millis(c.text);
        if (c.ms) {
            ASSERT_TRUE(r) << c.text;
            EXPECT_EQ(*r, *c.ms) << c.text;
        } else {
            EXPECT_FALSE(r) << c.text;
        }
    }
    EXPECT_EQ(parse_rfc3339("2026-12-14T11:30:00+02:00")->offset_seconds, 7200);
}

TEST(CivilDates, Calendar) {
    EXPECT_EQ(days_from_civil({1970, 1, 1}), 0);
    EXPECT_EQ(civil_from_days(-1), (CivilDate{1969, 12, 31}));
    EXPECT_EQ(weekday_of({2026, 12, 14}), 0u);  // a Monday
    EXPECT_EQ(weekday_of({2026, 12, 20}), 6u);
    EXPECT_EQ(format_date({2026, 3, 9}), "2026-03-09");
    EXPECT_EQ(*parse_date("2024-02-29"), (CivilDate{2024, 2, 29}));
    EXPECT_FALSE(parse_date("2023-02-29"));
    EXPECT_FALSE(parse_date("2023-2-28"));
}

// These run once per zone (see CMakeLists.txt); each expectation holds in every zone.
TEST(LocalTime, OffsetAndDateAgree) {
    for (Millis at : {kDec14, Millis{1'782'000'000'000}, Millis{0}}) {
        std::int32_t off = local_offset_seconds(at);
        Millis local = at + Millis{off} * 1000;
        EXPECT_EQ(local_date_of(at),
                  civil_from_days(local >= 0 ? local / 86'400'000 : (local - 86'399'999) / 86'400'000));
    }
}

TEST(LocalTime, MidnightsAndDaylightSavingDays) {
    const std::string zone = std::getenv("TZ") ? std::getenv("TZ") : "";
    // The length of each local day around the zones' spring changes.
    auto day_hours = [](CivilDate d) {
        CivilDate next = civil_from_days(days_from_civil(d) + 1);
        return (local_midnight(next) - local_midnight(d)) / 3'600'000;
    };
    if (zone == "Europe/Berlin") {
        EXPECT_EQ(local_offset_seconds(kDec14), 3600);
        EXPECT_EQ(day_hours({2026, 3, 29}), 23);
        EXPECT_EQ(day_hours({2026, 10, 25}), 25);
        EXPECT_EQ(*format_rfc3339_millis(local_midnight({2026, 12, 14}), 3600), "2026-12-14T00:00:00+01:00");
    } else if (zone == "America/New_York") {
        EXPECT_EQ(local_offset_seconds(kDec14), -5 * 3600);
        EXPECT_EQ(day_hours({2026, 3, 8}), 23);
        EXPECT_EQ(day_hours({2026, 11, 1}), 25);
    } else if (zone == "America/Santiago") {
        // Daylight saving starts at midnight: 6 September begins at 01:00.
        EXPECT_EQ(*format_rfc3339_millis(local_midnight({2026, 9, 6}), -3 * 3600), "2026-09-06T01:00:00-03:00");
        EXPECT_EQ(day_hours({2026, 9, 6}), 23);
        EXPECT_EQ(day_hours({2026, 4, 4}), 25);
    } else if (zone == "America/Havana") {
        EXPECT_EQ(*format_rfc3339_millis(local_midnight({2026, 3, 8}), -4 * 3600), "2026-03-08T01:00:00-04:00");
        EXPECT_EQ(day_hours({2026, 3, 8}), 23);
        EXPECT_EQ(day_hours({2026, 11, 1}), 25);
    } else if (zone == "Asia/Kolkata") {
        EXPECT_EQ(local_offset_seconds(kDec14), 5 * 3600 + 1800);
        EXPECT_EQ(day_hours({2026, 3, 29}), 24);
    }
    for (CivilDate d :
         {CivilDate{2026, 3, 29}, CivilDate{2026, 3, 8}, CivilDate{2026, 9, 6}, CivilDate{2026, 12, 14}}) {
        EXPECT_EQ(local_date_of(local_midnight(d)), d);
        EXPECT_EQ(local_date_of(local_midnight(d) - 1), civil_from_days(days_from_civil(d) - 1));
    }
}
