#include "engine/app_slots.hpp"

namespace qv {

void forget_reported_capture_state(AppSlots& slots) {
    if (auto s = slots.reported_capture_state.lock()) **s = std::nullopt;
    slots.capture_report.reset();
}

void forget_totals_fetch(AppSlots& slots) {
    if (auto t = slots.totals_request.lock()) (*t)->last_fetch.reset();
}

void request_totals_refresh(AppSlots& slots) {
    if (auto t = slots.totals_request.lock()) (*t)->refresh_soon = true;
}

std::optional<std::string> take_pending_link(AppSlots& slots) {
    auto link = slots.pending_link.lock();
    if (!link) return std::nullopt;
    return std::exchange(**link, std::nullopt);
}

}  // namespace qv
