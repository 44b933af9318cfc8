#pragma once
// What the server-facing flows need from the rest of the agent (engine core, store, AppState
// slots, windows). api/engine_port.hpp implements them over the engine core and the slots; tests use
// fakes. Failures come back as the user text of the engine's or store's error.
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/agent_config.hpp"
#include "api/client.hpp"
#include "api/keychain.hpp"
#include "base/single_flight.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "engine/errors.hpp"
#include "engine/state_types.hpp"
#include "store/entries.hpp"
#include "store/errors.hpp"

namespace qv::api {

// CaptureStatus and ConnectionState are the engine's; display() gives the activity code that
// records a connection state.
using qv::CaptureStatus;

// The fields of the stored enrollment row that these flows read.
struct EnrolledDevice {
    ServerUrl server;
    Uuid device_id;
    PublicKey public_key{};
};

using PortResult = std::expected<void, std::string>;

class AgentPort {
public:
    virtual ~AgentPort() = default;

    virtual Millis now_ms() = 0;
    // AppState's agent-client slot (a copy; none when empty or poisoned).
    virtual std::optional<AgentClient> current_agent_client() = 0;
    // Engine-state capture support; false when the engine lock is poisoned.
    virtual bool set_capture_support(CaptureStatus status) = 0;
    // AppState's last reported capture state; a poisoned lock reads as none and skips the write.
    virtual std::optional<CaptureStatus> last_reported_capture() = 0;
    virtual void set_last_reported_capture(CaptureStatus status) = 0;
    // The gate that keeps one capture-status report out at a time; none: no such limit.
    virtual SingleFlight* capture_report_gate() { return nullptr; }
    // Stores the new connection state under the engine lock and gives the old one; none when
    // the lock is poisoned.
    virtual std::optional<ConnectionState> exchange_connection(ConnectionState state) = 0;
    // Writes an activity row for the state when the latest connection row (none = online)
    // differs; any failure only sets the activity-not-saved flag.
    virtual void record_connection_activity(ConnectionState state, Millis at) = 0;
    virtual void record_failure(std::optional<std::string> text) = 0;
    virtual void emit_status_changed() = 0;
    virtual void emit_agent_failure(std::string text) = 0;
    // The "internal state lock is poisoned" text of the engine.
    virtual std::string poisoned_text() { return EngineError::poisoned().display(); }
    virtual void wake_sync() = 0;

    // Revoked device: stop_timer at a whole millisecond; then the revoked flag, dropping the
    // pending preview (images wiped) and closing the preview window.
    virtual PortResult stop_timer(Millis at) = 0;
    virtual PortResult set_device_revoked() = 0;
    virtual PortResult drop_pending_preview() = 0;
    virtual PortResult close_preview_window() = 0;

    // read_enrollment_locked.
    virtual std::expected<std::optional<EnrolledDevice>, std::string> read_enrollment() = 0;

    struct ConfigUpdate {
        bool key_changed = false;
        bool track_app_usage = false;  // already false when the key changed
        std::optional<WorkMinimum> minimum;
        std::optional<std::string> privacy_notice_version;
        std::string capture_template;
        std::uint32_t idle_minutes = 0;
    };
    // The refresh's store and engine steps, under the database lock and then the engine lock:
    // save the privacy-notice state when given; set key_changed and the work minimum, empty the
    // usage tracker when tracking is off; in one transaction update the enrollment row's
    // capture_template, idle_minutes and track_app_usage and, when tracking is off, clear every
    // entry's app_usage. Gives the text of the first failure (engine changes are kept).
    virtual PortResult apply_config_refresh(const ConfigUpdate& update) = 0;
};

// Held while a confirmation runs so that an update install waits for it.
class WorkGuard {
public:
    explicit WorkGuard(std::function<void()> end) : end_(std::move(end)) {}
    WorkGuard(WorkGuard&& o) noexcept : end_(std::exchange(o.end_, nullptr)) {}
    WorkGuard& operator=(WorkGuard&&) = delete;
    WorkGuard(const WorkGuard&) = delete;
    ~WorkGuard() {
        if (end_) end_();
    }

private:
    std::function<void()> end_;
};

struct NewEnrollment {
    std::string server_url;  // no trailing "/"
    Uuid device_id;
    std::string organization_name;
    std::string member_name;
    PublicKey public_key{};
    std::string capture_template;
    std::uint32_t idle_minutes = 0;
    bool track_app_usage = false;
};

class EnrollmentPort : public AgentPort {
public:
    // AppState's desk-session slot holds a session (a poisoned lock counts as none).
    virtual bool desk_session_active() = 0;
    // None when an update install has started; an error text when the engine lock is poisoned.
    virtual std::expected<std::optional<WorkGuard>, std::string> begin_work_guard() = 0;
    virtual std::expected<std::optional<LocalStateProblem>, std::string> local_state_problem() = 0;
    virtual std::expected<bool, std::string> device_revoked() = 0;
    // count_pending_uploads under the database lock: any unsynced entry or outbox screenshot.
    virtual std::expected<bool, std::string> has_pending_uploads() = 0;
    // unsent_entry_revisions under the database lock: taken right after the confirmation stopped
    // the timer, it names what the confirmation itself left unsent.
    virtual std::expected<std::vector<EntryRevision>, std::string> unsent_entries() = 0;
    // has_local_data under the database lock.
    virtual std::expected<bool, std::string> has_local_data() = 0;
    // use_memory_database with queue_without_organization.
    virtual PortResult use_memory_database_queue_without_organization() = 0;

    // The commit, holding the database lock and then the engine lock throughout:
    // 1. the local-state problem must be none, keychain_unavailable or client_unavailable, else
    //    the StateUnreadable text;
    // 2. unless the device-revoked flag is set, count_pending_uploads again: anything unsent
    //    refuses with the PendingUploads text (it appeared after the first check), except the
    //    entries still exactly as the confirmation's own stop of the timer left them (`own`);
    // 3. the transaction that empties the local tables and writes the enrollment row;
    // 4. the engine-state reset (usage, capture times, key_changed, device_revoked, note draft,
    //    started note, local-state problem, pending preview).
    virtual PortResult commit_enrollment(const NewEnrollment& row, std::span<const EntryRevision> own) = 0;
    // A commit with nothing of the confirmation's own left unsent.
    PortResult commit_enrollment(const NewEnrollment& row) { return commit_enrollment(row, {}); }
    virtual PortResult store_privacy_acceptance() = 0;
    virtual PortResult store_work_minimum(std::optional<WorkMinimum> minimum) = 0;
    virtual void install_agent_client(AgentClient client) = 0;
    // Records a LocalStateProblem under the engine lock (for the local-state retry).
    virtual void record_local_state_problem(LocalStateProblem problem) = 0;
    virtual void log_event(std::string_view code) = 0;

    // The device-token keychain entry and the HTTP settings; tests replace them.
    virtual std::expected<void, CredentialError> store_device_token(const Uuid& id, std::string_view token) {
        return api::store_device_token(id, token);
    }
    virtual std::expected<void, CredentialError> delete_device_token(const Uuid& id) {
        return api::delete_device_token(id);
    }
    virtual HttpSettings http_settings() { return agent_http_settings(); }
    virtual std::string computer_name();
    // The lock an owner sign-in holds from its enrollment check to its commit; held by the
    // confirmation so that the two never both succeed. Fakes need none.
    virtual std::unique_lock<std::mutex> exclude_owner_sign_in() { return {}; }
};

}  // namespace qv::api
