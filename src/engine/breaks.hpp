#pragma once
// Breaks: taking one stops the timer and records the break with its planned end, in one
// transaction; starting the timer again ends it (start_time_entry, in the same transaction as
// the new entry). Meal and personal breaks are fitted into today's plan first; pomodoro breaks
// leave the plan alone. Only one break is open at a time.
//
// The background loop resumes a meal or personal break whose planned end has passed with
// `resume_work` (engine/timer.hpp): it ends the open break, starts the timer and schedules the
// next screenshot from `now`.
#include <chrono>
#include <expected>
#include <vector>

#include "base/command_args.hpp"
#include "base/json.hpp"
#include "engine/context.hpp"
#include "engine/errors.hpp"
#include "engine/timer.hpp"
#include "store/plans.hpp"

namespace qv {

// A day plan refitted around the break, stored with it.
struct PlanRefit {
    CivilDate day;
    std::int32_t offset_seconds = 0;
    std::vector<Block> blocks;
};

// The open break when one is open already (nothing changes then), else the new break: the
// refitted plan (when given), the timer's stop and the break row in one transaction. Refused
// when the computer is not enrolled.
std::expected<BreakRow, EngineError> begin_break(EngineCore& core, Millis now, BreakKind kind,
                                                 std::chrono::milliseconds length, const PlanRefit* refit = nullptr);

// "local", "kind" (a block kind word), "minutes": fits the break into today's plan and stores
// the refitted plan, then begins a meal break (kind meal) or a personal one (any other kind).
CommandResult start_break_command(EngineContext& ctx, const json::Value& args);
// "minutes": a pomodoro break; the plan is not touched.
CommandResult start_pomodoro_break_command(EngineContext& ctx, const json::Value& args);
// "minutes": moves the open break's planned end later; without an open break nothing changes.
// The sync is not woken: the planned end is never sent.
CommandResult add_break_time_command(EngineContext& ctx, const json::Value& args);
// No arguments: ends the open break and starts the timer (resume_work), records "back_to_work".
CommandResult back_to_work_command(EngineContext& ctx, const json::Value& args);

}  // namespace qv
