#pragma once
// The plan commands that need only the store: the routine list, saving and deleting a routine,
// and the break preview. None emits an event or wakes the sync: routines stay on this
// computer and a preview changes nothing (beyond a plan copied from a routine on load).
#include <span>
#include <string_view>

#include "base/command_args.hpp"
#include "base/json.hpp"
#include "plan/day_plan.hpp"
#include "plan/readers.hpp"
#include "store/enrollment.hpp"

namespace qv::plan {

struct PlanContext {
    DatabaseSlot& database;
};

// No arguments; every routine by bytewise name order.
CommandResult routines_command(PlanContext& ctx, const json::Value& args);
// "routine": {id, name, days, blocks} or that four-element array; stored as given.
CommandResult save_routine_command(PlanContext& ctx, const json::Value& args);
// "id": a routine identifier; an unknown one changes nothing.
CommandResult delete_routine_command(PlanContext& ctx, const json::Value& args);
// "local", "kind", "minutes": the plan as the break would leave it, or null when it does not fit.
CommandResult preview_break_command(PlanContext& ctx, const json::Value& args);

// Whole minutes from 1 to 1440.
bool is_break_length(std::uint32_t minutes);

struct BreakRequest {
    LocalDay local;
    BlockKind kind = BlockKind::meal;
    std::uint32_t minutes = 0;
    LoadedPlan plan;
};
// The shared start of preview_break and start_break: reads "local", "kind" and "minutes" in
// that order, loads the day's plan, then checks the length.
std::expected<BreakRequest, std::string> read_break_request(DatabaseSlot& database, const json::Value& args,
                                                            std::string_view command);

struct PlanCommand {
    std::string_view name;
    CommandResult (*run)(PlanContext&, const json::Value&);
    bool task = false;  // false: synchronous on the main thread
};

// routines, save_routine, delete_routine, preview_break; all run on the main thread.
std::span<const PlanCommand> plan_commands();

}  // namespace qv::plan
