#pragma once
// The application's agent-client slot: the client every server user takes a copy of. A new
// client makes the next capture-status report and totals fetch happen again.
#include <optional>

#include "api/client.hpp"
#include "base/guarded.hpp"
#include "engine/app_slots.hpp"

namespace qv::api {

using AgentClientSlot = Guarded<std::optional<AgentClient>>;

// A copy (shared HTTP client, own copy of the token); none when empty or poisoned.
std::optional<AgentClient> current_agent_client(AgentClientSlot& slot);
// Replaces the held client, then forgets the reported capture state and the totals fetch.
// A poisoned slot drops the new client (its token wiped); the forget steps still run.
void install_agent_client(AgentClientSlot& slot, AppSlots& slots, AgentClient client);
// Empties the slot, then the same forget steps; a poisoned slot is left as it is (the forget
// steps still run).
void clear_agent_client(AgentClientSlot& slot, AppSlots& slots);

}  // namespace qv::api
