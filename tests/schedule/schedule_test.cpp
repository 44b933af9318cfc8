#include "schedule/schedule.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace qv {
namespace {

Millis at(const char* rfc3339) {
    auto r = parse_rfc3339_millis(rfc3339);
    EXPECT_TRUE(r.has_value()) << rfc3339;
    return r.value_or(0);
}

TEST(CaptureSchedule, TemplatesMatchExactly) {
    struct Case {
        std::string text;
        ScreenshotSchedule expected;
    };
    const Case cases[] = {
        {"every_5_min", ScreenshotSchedule::every(300)},
        {"random_15_min", ScreenshotSchedule::random(900)},
        {"time_only", ScreenshotSchedule::none()},
        {"Every_5_min", ScreenshotSchedule::every(600)},
        {"time_only ", ScreenshotSchedule::every(600)},
        {" random_15_min", ScreenshotSchedule::every(600)},
        {"", ScreenshotSchedule::every(600)},
        {"every_10_min", ScreenshotSchedule::every(600)},
    };
    for (const auto& c : cases) EXPECT_EQ(capture_schedule(c.text), c.expected) << '"' << c.text << '"';
}

TEST(CaptureSchedule, CoverageWindows) {
    EXPECT_EQ(coverage_window_seconds(capture_schedule("every_5_min")), 420);
    EXPECT_EQ(coverage_window_seconds(capture_schedule("random_15_min")), 1920);
    EXPECT_EQ(coverage_window_seconds(capture_schedule("anything")), 720);
    EXPECT_EQ(coverage_window_seconds(capture_schedule("time_only")), 0);
}

TEST(CaptureSchedule, WindowStartIsAlignedToUnixTimeAndFloorsNegatives) {
    EXPECT_EQ(capture_window_start(at("1969-12-31T23:59:59Z"), 900), at("1969-12-31T23:45:00Z"));
    EXPECT_EQ(capture_window_start(-1, 900), -900'000);
    EXPECT_EQ(capture_window_start(at("2026-12-14T10:07:00.500Z"), 900), at("2026-12-14T10:00:00Z"));
    EXPECT_EQ(capture_window_start(at("2026-12-14T10:15:00Z"), 900), at("2026-12-14T10:15:00Z"));
    // The offset of the written time does not matter: 12:07+02:00 is 10:07Z.
    EXPECT_EQ(capture_window_start(at("2026-12-14T12:07:00+02:00"), 900), at("2026-12-14T10:00:00Z"));
    // Kolkata's half-hour offset does not shift the windows either.
    EXPECT_EQ(capture_window_start(at("2026-12-14T15:40:00+05:30"), 900), at("2026-12-14T10:00:00Z"));
}

TEST(CaptureSchedule, RandomInstantStaysInsideHalfOpenRange) {
    CaptureRng rng(7);
    const Millis t = at("2026-12-14T10:00:00Z");
    EXPECT_EQ(random_instant_between(t, t, rng), t);
    EXPECT_EQ(random_instant_between(t, t + 1, rng), t);
    EXPECT_EQ(random_instant_between(t, t - 5000, rng), t);
    std::set<Millis> seen;
    for (int i = 0; i < 200; ++i) seen.insert(random_instant_between(t, t + 2, rng));
    EXPECT_EQ(seen, (std::set<Millis>{t, t + 1}));
    for (int i = 0; i < 1000; ++i) {
        Millis r = random_instant_between(t, t + 900'000, rng);
        ASSERT_GE(r, t);
        ASSERT_LT(r, t + 900'000);
    }
}

TEST(CaptureSchedule, EveryFiveMinutesCountsFromTheStartThenFromTheTick) {
    CaptureRng rng(1);
    auto s = capture_schedule("every_5_min");
    EXPECT_EQ(first_capture_time(s, at("2026-12-14T10:02:13Z"), rng), at("2026-12-14T10:07:13Z"));
    // Noticed at the tick 10:07:25: the next one counts from there.
    EXPECT_EQ(next_capture_time(s, at("2026-12-14T10:07:25Z"), rng), at("2026-12-14T10:12:25Z"));
}

TEST(CaptureSchedule, RandomFallsInTheRestOfThisWindowThenInTheNextWindow) {
    CaptureRng rng(3);
    auto s = capture_schedule("random_15_min");
    for (int i = 0; i < 300; ++i) {
        auto first = first_capture_time(s, at("2026-12-14T10:07:00Z"), rng);
        ASSERT_TRUE(first);
        ASSERT_GE(*first, at("2026-12-14T10:07:00Z"));
        ASSERT_LT(*first, at("2026-12-14T10:15:00Z"));
        auto next = next_capture_time(s, at("2026-12-14T10:11:05Z"), rng);
        ASSERT_TRUE(next);
        ASSERT_GE(*next, at("2026-12-14T10:15:00Z"));
        ASSERT_LT(*next, at("2026-12-14T10:30:00Z"));
    }
}

TEST(CaptureSchedule, TimeOnlyNeverFallsDue) {
    CaptureRng rng(5);
    auto s = capture_schedule("time_only");
    EXPECT_EQ(first_capture_time(s, 0, rng), std::nullopt);
    EXPECT_EQ(next_capture_time(s, 0, rng), std::nullopt);
}

}  // namespace
}  // namespace qv
