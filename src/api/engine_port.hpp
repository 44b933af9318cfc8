#pragma once
// The server flows' port over the real engine core, store and application slots. What only
// the shell can do (windows, events, the owner desk) comes in as small callbacks.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/client_slot.hpp"
#include "api/deep_link.hpp"
#include "api/ports.hpp"
#include "engine/context.hpp"

namespace qv::api {

// An unset callback does nothing (a desk session then counts as absent).
struct ShellHooks {
    // The owner-desk session slot holds a session (a poisoned slot counts as none).
    std::function<bool()> desk_session_active;
    std::function<std::expected<void, std::string>()> close_preview_window;
    std::function<void()> show_popover;
    // "enrollment-link" to every window with the link as a JSON string; failures ignored.
    std::function<void(const std::string&)> emit_enrollment_link;
};

class EngineApiPort final : public EnrollmentPort, public DeepLinkPort {
public:
    EngineApiPort(EngineContext& engine, AgentClientSlot& clients, ShellHooks hooks,
                  HttpSettings settings = agent_http_settings());

    // AgentPort
    Millis now_ms() override;
    std::optional<AgentClient> current_agent_client() override;
    bool set_capture_support(CaptureStatus status) override;
    std::optional<CaptureStatus> last_reported_capture() override;
    void set_last_reported_capture(CaptureStatus status) override;
    SingleFlight* capture_report_gate() override { return &engine_.slots.capture_report; }
    std::optional<ConnectionState> exchange_connection(ConnectionState state) override;
    void record_connection_activity(ConnectionState state, Millis at) override;
    void record_failure(std::optional<std::string> text) override;
    void emit_status_changed() override;
    void emit_agent_failure(std::string text) override;
    void wake_sync() override;
    PortResult stop_timer(Millis at) override;
    PortResult set_device_revoked() override;
    PortResult drop_pending_preview() override;
    PortResult close_preview_window() override;
    std::expected<std::optional<EnrolledDevice>, std::string> read_enrollment() override;
    PortResult apply_config_refresh(const ConfigUpdate& update) override;

    // EnrollmentPort
    bool desk_session_active() override;
    std::expected<std::optional<WorkGuard>, std::string> begin_work_guard() override;
    std::expected<std::optional<LocalStateProblem>, std::string> local_state_problem() override;
    std::expected<bool, std::string> device_revoked() override;
    std::expected<bool, std::string> has_pending_uploads() override;
    std::expected<std::vector<EntryRevision>, std::string> unsent_entries() override;
    std::expected<bool, std::string> has_local_data() override;
    PortResult use_memory_database_queue_without_organization() override;
    using EnrollmentPort::commit_enrollment;
    PortResult commit_enrollment(const NewEnrollment& row, std::span<const EntryRevision> own) override;
    PortResult store_privacy_acceptance() override;
    PortResult store_work_minimum(std::optional<WorkMinimum> minimum) override;
    void install_agent_client(AgentClient client) override;
    void record_local_state_problem(LocalStateProblem problem) override;
    void log_event(std::string_view code) override;
    HttpSettings http_settings() override { return settings_; }
    std::unique_lock<std::mutex> exclude_owner_sign_in() override {
        return std::unique_lock(engine_.slots.owner_or_enrollment);
    }

    // DeepLinkPort
    void set_pending_link(std::string link) override;
    void emit_enrollment_link(const std::string& link) override;
    void show_popover() override;

    EngineContext& engine() { return engine_; }
    AgentClientSlot& clients() { return clients_; }

private:
    EngineCore& core() { return *engine_.core; }

    EngineContext& engine_;
    AgentClientSlot& clients_;
    ShellHooks hooks_;
    HttpSettings settings_;
};

}  // namespace qv::api
