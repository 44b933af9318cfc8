#include "plan/commands.hpp"

#include <array>

#include "plan/day_plan.hpp"
#include "plan/fit.hpp"
#include "plan/readers.hpp"
#include "store/routines.hpp"

namespace qv::plan {

namespace {

constexpr std::uint32_t kMaxBreakMinutes = 1440;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace

CommandResult routines_command(PlanContext& ctx, const json::Value&) {
    auto routines = list_routines_locked(ctx.database);
    if (!routines) return fail(routines.error());
    json::Value list = json::Value::array();
    for (const Routine& r : *routines) list.push_back(routine_json(r));
    return list;
}

CommandResult save_routine_command(PlanContext& ctx, const json::Value& args) {
    auto routine = parse_routine_arg(CommandArgs(args, "save_routine"));
    if (!routine) return fail(routine.error());
    auto db = ctx.database.lock();
    if (!db) return fail(plan_text(PlanError::LockPoisoned));
    if (auto r = save_routine(**db, *routine); !r) return fail(store_error_text(r.error()));
    return json::Value(nullptr);
}

CommandResult delete_routine_command(PlanContext& ctx, const json::Value& args) {
    auto id = parse_uuid_arg(CommandArgs(args, "delete_routine"), "id");
    if (!id) return fail(id.error());
    auto db = ctx.database.lock();
    if (!db) return fail(plan_text(PlanError::LockPoisoned));
    if (auto r = delete_routine(**db, *id); !r) return fail(store_error_text(r.error()));
    return json::Value(nullptr);
}

bool is_break_length(std::uint32_t minutes) { return minutes >= 1 && minutes <= kMaxBreakMinutes; }

std::expected<BreakRequest, std::string> read_break_request(DatabaseSlot& database, const json::Value& args,
                                                            std::string_view command) {
    const CommandArgs in(args, command);
    auto local = parse_local_day(in);
    if (!local) return fail(local.error());
    auto kind = parse_break_kind_arg(in);
    if (!kind) return fail(kind.error());
    auto minutes = in.u32("minutes");
    if (!minutes) return fail(minutes.error());
    auto plan = load_day_plan(database, *local);
    if (!plan) return fail(plan.error());
    if (!is_break_length(*minutes)) return fail(plan_text(PlanError::BreakLength));
    return BreakRequest{std::move(*local), *kind, *minutes, std::move(*plan)};
}

CommandResult preview_break_command(PlanContext& ctx, const json::Value& args) {
    auto request = read_break_request(ctx.database, args, "preview_break");
    if (!request) return fail(request.error());
    auto preview = fit_break(request->plan.blocks, request->local.minute, request->kind, request->minutes);
    if (!preview) return json::Value(nullptr);
    return break_preview_json(*preview);
}

std::span<const PlanCommand> plan_commands() {
    static constexpr std::array<PlanCommand, 4> kCommands{{
        {"routines", routines_command, false},
        {"save_routine", save_routine_command, false},
        {"delete_routine", delete_routine_command, false},
        {"preview_break", preview_break_command, false},
    }};
    return kCommands;
}

}  // namespace qv::plan
