#pragma once
// What the user is told when a tick stopped the timer or a break ran out, and the sentence
// that names the planned work the timer went back to.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "engine/core.hpp"
#include "engine/errors.hpp"
#include "engine/tick.hpp"

namespace qv {

inline constexpr std::string_view kNotificationTitle = "Quenlor Varez";
inline constexpr std::string_view kBreakOverTitle = "Break over";
inline constexpr std::string_view kBackToWorkText = "Press Back to Work when you're ready.";
inline constexpr std::string_view kTimerRunningText = "The timer is running.";

// The organization's limit, not the measured idle time, goes into the text.
std::string idle_stop_text(std::uint32_t idle_minutes);

// "9:05 AM", "12:00 PM", "12:30 AM": no leading zero, no seconds.
std::string twelve_hour_clock(int hour, int minute);

// "{name} continues until {end}. The timer is running." for the first planned work block of
// yesterday's, today's or tomorrow's plan (UTC days) that holds `now`, in the plan's own
// offset; "The timer is running." when none does.
std::expected<std::string, EngineError> resume_sentence(EngineCore& core, Millis now);

// Shows one notification; a failing service becomes "notification failed: {}".
void show_notification(EngineContext& ctx, LoopPort& port, std::string_view title, std::string_view body);

// The notification and follow-up of every outcome but CaptureDue.
void announce_outcome(EngineContext& ctx, LoopPort& port, const TickOutcome& outcome);

}  // namespace qv
