#include "api/client_slot.hpp"

namespace qv::api {

std::optional<AgentClient> current_agent_client(AgentClientSlot& slot) {
    auto held = slot.lock();
    if (!held) return std::nullopt;
    return **held;
}

void install_agent_client(AgentClientSlot& slot, AppSlots& slots, AgentClient client) {
    std::optional<AgentClient> old;
    if (auto held = slot.lock()) old = std::exchange(**held, std::move(client));
    // `client` (when the slot was poisoned) and the old one wipe their tokens on the way out.
    forget_reported_capture_state(slots);
    forget_totals_fetch(slots);
}

void clear_agent_client(AgentClientSlot& slot, AppSlots& slots) {
    std::optional<AgentClient> old;
    if (auto held = slot.lock()) old = std::exchange(**held, std::nullopt);
    forget_reported_capture_state(slots);
    forget_totals_fetch(slots);
}

}  // namespace qv::api
