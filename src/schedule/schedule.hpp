#pragma once
// When screenshots fall due while the timer runs, from the organization's capture template.
// Pure functions: the due instant itself lives in the engine state.
#include <cstdint>
#include <optional>
#include <random>
#include <string_view>

#include "base/time.hpp"

namespace qv {

enum class ScheduleKind : std::uint8_t { Every = 0, Random = 1, None = 2 };

struct ScreenshotSchedule {
    ScheduleKind kind = ScheduleKind::None;
    // Interval (Every) or window length (Random), whole seconds; 0 for None.
    std::int64_t seconds = 0;

    static ScreenshotSchedule every(std::int64_t s) { return {ScheduleKind::Every, s}; }
    static ScreenshotSchedule random(std::int64_t s) { return {ScheduleKind::Random, s}; }
    static ScreenshotSchedule none() { return {ScheduleKind::None, 0}; }
    friend bool operator==(const ScreenshotSchedule&, const ScreenshotSchedule&) = default;
};

// The generator each caller passes (its thread's own); no cryptographic quality is needed.
using CaptureRng = std::mt19937_64;

// Exact, case-sensitive match on the whole text; anything unknown is every ten minutes.
ScreenshotSchedule capture_schedule(std::string_view capture_template);

// Start of the window of `window_seconds` (aligned to Unix time, UTC) that holds `t`, whole
// seconds. `t` is returned unchanged when the start falls outside the years -9999..9999.
Millis capture_window_start(Millis t, std::int64_t window_seconds);

// A uniform instant in [start, end) at millisecond resolution; `start` when the span is one
// millisecond or less.
Millis random_instant_between(Millis start, Millis end, CaptureRng& rng);

std::optional<Millis> first_capture_time(const ScreenshotSchedule& s, Millis now, CaptureRng& rng);
std::optional<Millis> next_capture_time(const ScreenshotSchedule& s, Millis t, CaptureRng& rng);

// How far back one screenshot may vouch for the work, in seconds.
std::int64_t coverage_window_seconds(const ScreenshotSchedule& s);

}  // namespace qv
