#include "engine/plan_commands.hpp"

#include <array>

#include "engine/breaks.hpp"
#include "engine/reporting.hpp"
#include "engine/store_access.hpp"
#include "engine/timer.hpp"
#include "plan/day_plan.hpp"
#include "plan/fit.hpp"
#include "plan/readers.hpp"
#include "store/enrollment.hpp"
#include "store/entries.hpp"
#include "store/instant.hpp"
#include "store/plans.hpp"

namespace qv {

namespace {

constexpr Millis kDayMillis = 86'400'000;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }
std::string poisoned() { return plan::plan_text(PlanError::LockPoisoned); }

json::Value open_break_json(const std::optional<BreakRow>& open) {
    if (!open) return nullptr;
    json::Value o = json::Value::object();
    o["kind"] = display(open->kind);
    o["startedAtMs"] = open->started_at;
    o["endsAtMs"] = open->ends_at;
    return o;
}

json::Value minimum_json(const std::optional<WorkMinimum>& minimum) {
    if (!minimum) return nullptr;
    json::Value o = json::Value::object();
    o["mode"] = name_of(kWorkMinimumModeNames, minimum->mode);
    o["minutes"] = minimum->minutes;
    // A weekday bit set that the UI reads; passed on unchanged.
    o["workDays"] = minimum->work_days;
    return o;
}

}  // namespace

CommandResult today_plan_command(EngineContext& ctx, const json::Value& args) {
    const CommandArgs in(args, "today_plan");
    auto local = plan::parse_local_day(in);
    if (!local) return fail(local.error());
    auto day_start_ms = in.i64("dayStartMs");
    if (!day_start_ms) return fail(day_start_ms.error());

    EngineCore& core = *ctx.core;
    const Millis now = ctx.clock.now_ms();
    auto plan = plan::load_day_plan(core.database, *local);
    if (!plan) return fail(plan.error());

    const Millis day_start =
        *day_start_ms >= kMinStoredMillis && *day_start_ms <= kMaxStoredMillis ? *day_start_ms : now;
    std::int64_t break_seconds = 0;
    {
        auto db = core.database.lock();
        if (!db) return fail(poisoned());
        auto seconds = breaks_overlapping(**db, day_start, day_start + kDayMillis, now);
        if (!seconds) return fail(store_error_text(seconds.error()));
        break_seconds = *seconds;
    }
    std::vector<plan::Interval> intervals;
    {
        auto db = core.database.lock();
        if (!db) return fail(poisoned());
        auto entries = unrejected_time_entries(**db, day_start);
        if (!entries) return fail(store_error_text(entries.error()));
        intervals.reserve(entries->size());
        for (const TimeEntry& e : *entries) intervals.push_back({e.started_at, e.ended_at});
    }
    auto when = plan::day_and_offset(*local);
    if (!when) return fail(when.error());
    const auto logged = plan::logged_seconds_by_block(plan->blocks, when->day, when->offset_seconds, intervals);

    auto open = read_open_break_locked(core);
    if (!open) return fail(engine_error_text(open.error()));
    auto minimum = work_minimum(core);
    if (!minimum) return fail(engine_error_text(minimum.error()));
    auto accepted = privacy_notice_accepted(core.database);
    if (!accepted) return fail(engine_error_text(accepted.error()));

    json::Value reply = json::Value::object();
    reply["blocks"] = plan::blocks_json(plan->blocks);
    reply["routineId"] = plan->routine_id ? json::Value(plan->routine_id->to_string()) : json::Value(nullptr);
    reply["edited"] = plan->edited;
    reply["openBreak"] = open_break_json(*open);
    reply["minimum"] = minimum_json(*minimum);
    reply["noticeAccepted"] = *accepted;
    reply["breakSecondsToday"] = break_seconds;
    reply["loggedSeconds"] = plan::logged_seconds_json(logged);
    return reply;
}

CommandResult save_day_plan_command(EngineContext& ctx, const json::Value& args) {
    const CommandArgs in(args, "save_day_plan");
    auto local = plan::parse_local_day(in);
    if (!local) return fail(local.error());
    auto blocks = plan::parse_blocks_arg(in);
    if (!blocks) return fail(blocks.error());
    auto routine = plan::parse_optional_uuid_arg(in, "routineId");
    if (!routine) return fail(routine.error());
    auto loaded_day = in.optional_text("loadedDay");
    if (!loaded_day) return fail(loaded_day.error());

    auto when = plan::day_and_offset(*local);
    if (!when) return fail(when.error());
    // Blocks edited on a plan loaded before midnight are that day's, never the next one's.
    if (*loaded_day) {
        auto loaded = plan::parse_day_key(**loaded_day);
        if (!loaded) return fail(plan::plan_text(loaded.error()));
        if (*loaded != when->day) return fail(plan::plan_text(PlanError::OtherDay));
    }
    const PlanOrigin origin = *routine ? PlanOrigin::from_routine(**routine) : PlanOrigin::edited();
    if (auto r = plan::store_day_plan(ctx.core->database, when->day, when->offset_seconds, *blocks, origin); !r)
        return fail(r.error());
    ctx.port.wake_sync();
    emit_status_changed(ctx);
    return json::Value(nullptr);
}

CommandResult work_through_break_block_command(EngineContext& ctx, const json::Value& args) {
    auto local = plan::parse_local_day(CommandArgs(args, "work_through_break_block"));
    if (!local) return fail(local.error());
    auto plan = plan::load_day_plan(ctx.core->database, *local);
    if (!plan) return fail(plan.error());
    if (auto blocks = plan::work_through_plan(plan->blocks, local->minute)) {
        auto when = plan::day_and_offset(*local);
        if (!when) return fail(when.error());
        if (auto r = plan::store_day_plan(ctx.core->database, when->day, when->offset_seconds, *blocks,
                                          PlanOrigin::edited());
            !r)
            return fail(r.error());
    }
    ctx.port.wake_sync();
    emit_status_changed(ctx);
    return json::Value(nullptr);
}

std::span<const EngineTaskCommand> plan_engine_commands() {
    static constexpr std::array<EngineTaskCommand, 7> kCommands{{
        {"today_plan", today_plan_command, false},
        {"save_day_plan", save_day_plan_command, false},
        {"work_through_break_block", work_through_break_block_command, false},
        {"start_break", start_break_command, false},
        {"start_pomodoro_break", start_pomodoro_break_command, false},
        {"add_break_time", add_break_time_command, false},
        {"back_to_work", back_to_work_command, false},
    }};
    return kCommands;
}

}  // namespace qv
