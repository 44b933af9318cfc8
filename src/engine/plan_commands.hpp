#pragma once
// The day-plan commands that need the engine: today's plan with its progress, saving an
// edited or applied plan, and working through a break block. Saving and working through wake
// the sync driver and emit "status-changed"; all three run on the main thread.
#include <span>
#include <string_view>

#include "base/command_args.hpp"
#include "base/json.hpp"
#include "engine/context.hpp"

namespace qv {

// "local", "dayStartMs": {blocks, routineId, edited, openBreak, minimum, noticeAccepted,
// breakSecondsToday, loggedSeconds}.
CommandResult today_plan_command(EngineContext& ctx, const json::Value& args);
// "local", "blocks", optional "routineId": stored exactly as given.
CommandResult save_day_plan_command(EngineContext& ctx, const json::Value& args);
// "local": the meal or personal block holding the current minute ends now; "Work" takes the rest.
CommandResult work_through_break_block_command(EngineContext& ctx, const json::Value& args);

struct EngineTaskCommand {
    std::string_view name;
    CommandResult (*run)(EngineContext&, const json::Value&);
    bool task = false;  // false: synchronous on the main thread
};

// today_plan, save_day_plan, work_through_break_block and the break commands (breaks.hpp):
// start_break, start_pomodoro_break, add_break_time, back_to_work. All synchronous.
std::span<const EngineTaskCommand> plan_engine_commands();

}  // namespace qv
