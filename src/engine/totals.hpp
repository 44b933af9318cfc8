#pragma once
// The week or month total of the popover: the server's last totals plus this computer's time
// after their as-of instant.
#include "base/command_args.hpp"
#include "base/json.hpp"
#include "engine/context.hpp"
#include "engine/totals_math.hpp"

namespace qv {

json::Value to_json(const AgentTotals& t);

// Command: {"weekStartMs", "monthStartMs"} -> {"period", "seconds", "source", "asOfMs"}. Also
// tells the sync driver which week and month the UI shows.
CommandResult agent_totals_command(EngineContext& ctx, const json::Value& args);
// Command: {"period": "week" | "month"} -> null, after "status-changed".
CommandResult set_totals_period_command(EngineContext& ctx, const json::Value& args);

}  // namespace qv
