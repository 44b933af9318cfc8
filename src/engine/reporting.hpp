#pragma once
// The three ways every part of the agent reports: an event code in the event log, a failure
// text kept for the status, and "status-changed" so that the UI reads the status again.
#include <optional>
#include <string>
#include <string_view>

#include "engine/context.hpp"
#include "engine/errors.hpp"

namespace qv {

// Appends the code to the event log; a write failure becomes the failure text
// "event log failed: {}". Never fails the caller.
void log_event(EngineContext& ctx, std::string_view code);

// Replaces the kept failure text (none clears it). With the engine-state lock poisoned the
// text is dropped and "agent-failure" carries the lock's text instead. Must not be called
// while the caller holds the engine-state lock.
void record_failure(EngineContext& ctx, std::optional<std::string> text);

std::expected<void, std::string> emit_agent_failure(EngineContext& ctx, std::string_view text);

// Logs lost activity once, queues the tray refresh and sends "status-changed".
void emit_status_changed(EngineContext& ctx);

// Turns the activity-not-saved flag into one "activity_not_saved" log line.
void log_unsaved_activity(EngineContext& ctx);

std::string engine_error_text(EngineError e);

}  // namespace qv
