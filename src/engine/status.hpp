#pragma once
// The status snapshot that the popover draws after every "status-changed".
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/command_args.hpp"
#include "base/json.hpp"
#include "base/product.hpp"
#include "engine/context.hpp"
#include "engine/core.hpp"
#include "engine/errors.hpp"
#include "store/activity.hpp"
#include "store/enrollment.hpp"
#include "store/entries.hpp"

namespace qv {

enum class CaptureState : std::uint8_t {
    active = 0,
    off = 1,
    no_permission = 2,
    wayland_unsupported = 3,
    key_changed = 4
};
enum class AppUsageState : std::uint8_t { on = 0, off = 1, unavailable = 2 };
enum class UpdateStatus : std::uint8_t {
    none = 0,
    waits_for_pause = 1,
    waits_for_note = 2,
    waits_for_close = 3,
    reinstall = 4,
};
std::string_view display(CaptureState s);
std::string_view display(AppUsageState s);
std::string_view display(UpdateStatus s);

struct RejectedEntry {
    std::optional<std::string> note;
    Millis started_ms = 0;
    Millis ended_ms = 0;
    RejectionReason reason = RejectionReason::other;
};

struct AgentStatus {
    bool enrolled = false;
    std::optional<std::string> organization_name;
    std::optional<std::string> member_name;
    std::optional<std::string> server_host;
    std::optional<std::string> fingerprint;
    std::optional<std::string> capture_template;
    bool running = false;
    std::optional<Millis> started_at_ms;
    std::optional<std::string> note;
    std::int64_t today_seconds = 0;
    CaptureState capture_state = CaptureState::off;
    AppUsageState app_usage = AppUsageState::unavailable;
    std::optional<Millis> last_capture_at_ms;
    PendingCounts pending;
    std::vector<RejectedEntry> rejected;
    bool device_revoked = false;
    std::optional<std::string> sync_problem;
    ConnectionState connection = ConnectionState::online;
    std::optional<LocalStateProblem> state_problem;
    UpdateStatus update = UpdateStatus::none;
    bool name_notice = false;
    RenameState rename = RenameState::none;
    std::optional<AutoStop> auto_stop;
};

json::Value to_json(const AgentStatus& s);

// Out-of-range values (outside the years -9999..9999) become the Unix epoch.
Millis datetime_from_millis(std::int64_t ms);

// The host of a server origin: no scheme, no port; an IPv6 address keeps its brackets.
std::string server_host(const Enrollment& e);
std::string key_fingerprint_text(const Enrollment& e);

// Whether the draft, trimmed and cut to 500 characters, is not empty and differs from the note
// the last entry started with.
bool update_wait_reason(const EngineState& s);

// The local-state problem a failed snapshot recovers with, or none when the command replies with
// the error (a lock, or a database that is busy, full, read-only or cannot be opened: the data
// itself is not at fault then).
std::optional<LocalStateProblem> snapshot_recovery_kind(const EngineError& e);

std::expected<AgentStatus, EngineError> engine_snapshot(EngineCore& core, Millis day_start);

// Command: {"dayStartMs"} -> the status object. Recovers once onto an in-memory database when
// the local data cannot be read.
CommandResult agent_status_command(EngineContext& ctx, const json::Value& args);

}  // namespace qv
