#pragma once
// The engine's UI commands, each taking the JSON argument object and answering a JSON value
// or the user sentence of its failure; `engine_commands` lists them for the shell's table.
#include <span>
#include <string_view>

#include "base/command_args.hpp"
#include "base/json.hpp"
#include "engine/context.hpp"
#include "engine/errors.hpp"

namespace qv {

// Replaces the note draft exactly as typed; refused while an entry runs.
std::expected<void, EngineError> store_note_draft(EngineCore& core, std::string_view note);

CommandResult start_timer_command(EngineContext& ctx, const json::Value& args);
CommandResult pause_timer_command(EngineContext& ctx, const json::Value& args);
CommandResult quit_app_command(EngineContext& ctx, const json::Value& args);
CommandResult set_note_draft_command(EngineContext& ctx, const json::Value& args);
CommandResult take_pending_link_command(EngineContext& ctx, const json::Value& args);
CommandResult dismiss_auto_stop_command(EngineContext& ctx, const json::Value& args);
CommandResult dismiss_name_notice_command(EngineContext& ctx, const json::Value& args);
CommandResult rename_not_now_command(EngineContext& ctx, const json::Value& args);
CommandResult activity_for_day_command(EngineContext& ctx, const json::Value& args);

struct EngineCommand {
    std::string_view name;
    CommandResult (*run)(EngineContext&, const json::Value&);
};

// agent_status, agent_totals, set_totals_period, start_timer, pause_timer, quit_app,
// set_note_draft, take_pending_link, dismiss_auto_stop, dismiss_name_notice, rename_not_now,
// activity_for_day. All are synchronous.
std::span<const EngineCommand> engine_commands();

}  // namespace qv
