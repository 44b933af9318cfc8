#pragma once
// The slots of the application state that the engine's commands read and write. The shell
// keeps one of these in its AppState beside the slots that belong to later subsystems.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/guarded.hpp"
#include "base/single_flight.hpp"
#include "base/time.hpp"
#include "engine/state_types.hpp"

namespace qv {

struct TotalsPeriodStarts {
    Millis week_start = 0;
    Millis month_start = 0;
    friend bool operator==(const TotalsPeriodStarts&, const TotalsPeriodStarts&) = default;
};

struct TotalsFetch {
    std::chrono::milliseconds at{0};  // monotonic
    TotalsPeriodStarts starts;
    bool succeeded = false;
};

struct TotalsRequest {
    // The starts of the latest agent_totals call; absent until the first call.
    std::optional<TotalsPeriodStarts> requested;
    // Written by the sync driver after each totals fetch.
    std::optional<TotalsFetch> last_fetch;
    bool refresh_soon = false;
};

struct AppSlots {
    // An invitation link that arrived before the UI could take it.
    Guarded<std::optional<std::string>> pending_link;
    Guarded<TotalsRequest> totals_request;
    // The capture state last reported to the server.
    Guarded<std::optional<CaptureStatus>> reported_capture_state;
    // Held by the capture-status report that waits to run or waits for its answer.
    SingleFlight capture_report;
    // Held by an owner sign-in and by an enrollment confirmation over their commits, each of
    // which checks the other's result again under it, so that the two can never both succeed
    // on one computer. Never held across a server request.
    std::mutex owner_or_enrollment;
    // Held for a whole sync round and by the deletion of a sent screenshot, so the two never
    // overlap. Holds no data.
    std::mutex upload_lock;
};

// These do nothing when their slot's lock is poisoned. Forgetting the reported state also
// lets a new report start beside one still out for the client that was replaced.
void forget_reported_capture_state(AppSlots& slots);
void forget_totals_fetch(AppSlots& slots);
void request_totals_refresh(AppSlots& slots);
std::optional<std::string> take_pending_link(AppSlots& slots);

}  // namespace qv
