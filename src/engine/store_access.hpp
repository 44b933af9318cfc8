#pragma once
// The store's reads and writes that callers make under their own short hold of the database
// lock: each takes the lock, runs the store function and reports as the engine does (Poisoned
// for a poisoned lock).
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "engine/errors.hpp"
#include "store/activity.hpp"
#include "store/enrollment.hpp"

namespace qv {

std::expected<std::optional<Enrollment>, EngineError> read_enrollment_locked(DatabaseSlot& slot);
// Marks the name notice seen once, when it was never recorded (the enrollment must be readable).
std::expected<void, EngineError> ensure_name_notice(DatabaseSlot& slot);
std::expected<std::optional<std::string>, EngineError> read_privacy_notice_state(DatabaseSlot& slot);
std::expected<void, EngineError> store_privacy_acceptance(DatabaseSlot& slot);
std::expected<bool, EngineError> privacy_notice_accepted(DatabaseSlot& slot);
std::expected<void, EngineError> save_totals_period(DatabaseSlot& slot, TotalsPeriod period);
// True when no time entry waits for upload.
std::expected<bool, EngineError> all_entries_synced(DatabaseSlot& slot);
// Events with from <= at < to, newest first, for an enrolled computer only (NotEnrolled otherwise).
std::expected<std::vector<ActivityEvent>, EngineError> activity_events_between(DatabaseSlot& slot, Millis from,
                                                                               Millis to);

}  // namespace qv
