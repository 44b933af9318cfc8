#pragma once
// The timer: at most one running time entry. Starting inserts it, the heartbeat moves its end
// forward, a stop (user, idle, sleep, quit, break) ends it.
#include <cstdint>
#include <expected>
#include <optional>

#include "base/uuid.hpp"
#include "engine/context.hpp"
#include "engine/core.hpp"
#include "engine/errors.hpp"
#include "store/activity.hpp"
#include "store/entries.hpp"
#include "store/plans.hpp"

namespace qv {

// Starts an entry at `now` unless one runs already; either way an open break ends at `now`.
// Checks in order: a local-state problem (other than keychain or client), enrollment, revoked
// device, a quit under way, running entry, update install.
std::expected<void, EngineError> start_time_entry(EngineCore& core, Millis now, CaptureRng& rng);
// Folds the usage samples into the totals, then stops the running entry at `at`.
std::expected<void, EngineError> stop_timer(EngineCore& core, Millis at);
// The store part of a stop; the caller holds the database lock and passes its connection.
std::expected<void, EngineError> stop_running_entry(EngineCore& core, Database& db, Millis at);
// The heartbeat: the end only moves forward, and the revision rises only when it moves.
std::expected<void, EngineError> extend_running_entry(EngineCore& core, const TimeEntry& entry, Millis at);

// The user's start (pause = false) or pause. Wakes the sync driver and emits "status-changed"
// whatever happened.
std::expected<void, EngineError> switch_timer(EngineContext& ctx, bool pause);
// Stops the entry and exits with code 0; when the entry cannot be stopped the app keeps running.
// From its stop on, no entry starts and no screenshot is queued (EngineState::quitting).
std::expected<void, EngineError> quit_app(EngineContext& ctx);

std::expected<void, EngineError> record_activity(EngineCore& core, ActivityCode code, Millis at);
void record_activity_quietly(EngineCore& core, ActivityCode code, Millis at);

// True when the entry (still the running one) was stopped.
std::expected<bool, EngineError> auto_stop_for_idle(EngineCore& core, const TimeEntry& entry, Millis idle_start,
                                                    std::uint32_t idle_minutes);
std::expected<bool, EngineError> auto_stop_for_sleep(EngineCore& core, const TimeEntry& entry, Millis at);
std::expected<bool, EngineError> auto_stop_running_entry(EngineCore& core, const Uuid& entry_id, const AutoStop& stop);

// Seals the app-usage summary of the entry when usage is tracked for it. Only a poisoned
// engine-state lock is returned; every other failure becomes the kept failure text.
std::expected<void, EngineError> seal_app_usage_summary(EngineCore& core, Database& db, const TimeEntry& entry,
                                                        Millis at);

// The open break that started last, under the database lock.
std::expected<std::optional<BreakRow>, EngineError> read_open_break_locked(EngineCore& core);
// Starts the timer at `now`, then schedules the next screenshot from `now`.
std::expected<void, EngineError> resume_work(EngineCore& core, Millis now, CaptureRng& rng);

}  // namespace qv
