#include "engine/notifications.hpp"

#include <fmt/format.h>

#include "engine/reporting.hpp"
#include "store/plans.hpp"

namespace qv {
namespace {

constexpr Millis kDayMs = 86'400'000;
constexpr Millis kMinuteMs = 60'000;

CivilDate utc_date_of(Millis at) {
    Millis days = at / kDayMs;
    if (at % kDayMs < 0) --days;
    return civil_from_days(days);
}

// The plan's clock time of an instant: hours and minutes in its own offset.
std::pair<int, int> clock_in_offset(Millis at, std::int32_t offset_seconds) {
    Millis local = at + Millis{offset_seconds} * 1000;
    Millis of_day = local % kDayMs;
    if (of_day < 0) of_day += kDayMs;
    const auto minutes = static_cast<int>(of_day / kMinuteMs);
    return {minutes / 60, minutes % 60};
}

}  // namespace

std::string idle_stop_text(std::uint32_t idle_minutes) {
    return fmt::format("Timer paused after {} minutes without activity.", idle_minutes);
}

std::string twelve_hour_clock(int hour, int minute) {
    const int shown = (hour == 0 || hour == 12) ? 12 : (hour > 12 ? hour - 12 : hour);
    return fmt::format("{}:{:02} {}", shown, minute, hour < 12 ? "AM" : "PM");
}

std::expected<std::string, EngineError> resume_sentence(EngineCore& core, Millis now) {
    const std::int64_t today = days_from_civil(utc_date_of(now));
    std::vector<DayPlanRow> plans;
    {
        auto db = lock_database(core);
        if (!db) return std::unexpected(db.error());
        auto rows = day_plans_between(**db, civil_from_days(today - 1), civil_from_days(today + 1));
        if (!rows) return std::unexpected(EngineError(std::move(rows.error())));
        plans = std::move(*rows);
    }
    for (const auto& plan : plans) {
        const Millis midnight = days_from_civil(plan.day) * kDayMs - Millis{plan.offset_seconds} * 1000;
        for (const auto& block : plan.blocks) {
            if (block.kind != BlockKind::work) continue;
            const Millis start = midnight + Millis{block.start} * kMinuteMs;
            const Millis end = midnight + Millis{block.end} * kMinuteMs;
            if (start <= now && now < end) {
                auto [hour, minute] = clock_in_offset(end, plan.offset_seconds);
                return fmt::format("{} continues until {}. {}", block.name, twelve_hour_clock(hour, minute),
                                   kTimerRunningText);
            }
        }
    }
    return std::string(kTimerRunningText);
}

void show_notification(EngineContext& ctx, LoopPort& port, std::string_view title, std::string_view body) {
    if (auto shown = port.show_notification(title, body); !shown)
        record_failure(ctx, fmt::format("notification failed: {}", shown.error()));
}

void announce_outcome(EngineContext& ctx, LoopPort& port, const TickOutcome& outcome) {
    switch (outcome.kind) {
    case TickOutcome::Kind::IdleStopped:
        show_notification(ctx, port, kNotificationTitle, idle_stop_text(outcome.idle_minutes));
        ctx.port.wake_sync();
        break;
    case TickOutcome::Kind::SleepStopped: ctx.port.wake_sync(); break;
    case TickOutcome::Kind::BreakResumed: {
        auto sentence = resume_sentence(*ctx.core, ctx.clock.now_ms());
        if (sentence)
            show_notification(ctx, port, kBreakOverTitle, *sentence);
        else
            record_failure(ctx, engine_error_text(std::move(sentence.error())));
        ctx.port.wake_sync();
        emit_status_changed(ctx);
        break;
    }
    case TickOutcome::Kind::BreakAnnounced:
        show_notification(ctx, port, kBreakOverTitle, kBackToWorkText);
        emit_status_changed(ctx);
        break;
    case TickOutcome::Kind::CaptureDue: break;
    }
}

}  // namespace qv
