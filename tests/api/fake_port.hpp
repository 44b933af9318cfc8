#pragma once
// An in-memory stand-in for the engine, store and AppState slots that the server flows use.
#include <map>
#include <mutex>
#include <vector>

#include "api/ports.hpp"

namespace qv::api::test {

class FakePort : public EnrollmentPort {
public:
    // AppState and engine state
    std::optional<AgentClient> client;
    std::optional<CaptureStatus> capture_support;
    std::optional<CaptureStatus> last_reported;
    ConnectionState connection = ConnectionState::online;
    std::optional<std::string> latest_connection_row;  // none: no row yet
    std::vector<std::string> activity_rows;
    std::vector<std::optional<std::string>> failures;
    std::vector<std::string> agent_failures;
    std::vector<std::string> log_events;
    int status_changed = 0;
    int wakes = 0;
    bool engine_poisoned = false;
    bool timer_running = false;
    std::optional<Millis> timer_stopped_at;
    bool device_revoked_flag = false;
    bool pending_preview = false;
    bool desk_session = false;
    bool update_installing = false;
    int work_guards = 0;
    std::optional<LocalStateProblem> problem;
    // store
    std::optional<EnrolledDevice> enrollment;
    std::optional<NewEnrollment> written_row;
    int rows_cleared = 0;
    bool pending_uploads = false;
    bool local_data = false;
    bool memory_database = false;
    std::optional<std::string> privacy_state;
    std::optional<WorkMinimum> work_minimum;
    bool key_changed = false;
    bool tracking_stored = false;
    std::optional<ConfigUpdate> applied;
    std::string fail_store_privacy;  // non-empty: that failure
    std::string fail_apply;
    // keychain and HTTP
    std::map<std::string, std::string> keychain;
    bool real_keychain = false;  // the Secret Service instead of the map
    bool keychain_write_fails = false;
    bool keychain_delete_fails = false;
    HttpSettings settings = agent_http_settings();
    Millis now = 1'797'206'400'123;

    Millis now_ms() override { return now; }
    std::optional<AgentClient> current_agent_client() override { return client; }
    bool set_capture_support(CaptureStatus s) override {
        if (engine_poisoned) return false;
        capture_support = s;
        return true;
    }
    std::optional<CaptureStatus> last_reported_capture() override { return last_reported; }
    void set_last_reported_capture(CaptureStatus s) override { last_reported = s; }
    std::optional<ConnectionState> exchange_connection(ConnectionState s) override {
        if (engine_poisoned) return std::nullopt;
        return std::exchange(connection, s);
    }
    void record_connection_activity(ConnectionState s, Millis) override {
        const std::string code(display(s));
        if (latest_connection_row.value_or("online") != code) {
            activity_rows.push_back(code);
            latest_connection_row = code;
        }
    }
    void record_failure(std::optional<std::string> text) override { failures.push_back(std::move(text)); }
    void emit_status_changed() override { ++status_changed; }
    void emit_agent_failure(std::string text) override { agent_failures.push_back(std::move(text)); }
    void wake_sync() override { ++wakes; }
    PortResult stop_timer(Millis at) override {
        if (timer_running) timer_stopped_at = at;
        timer_running = false;
        return {};
    }
    PortResult set_device_revoked() override {
        if (engine_poisoned) return std::unexpected(poisoned_text());
        device_revoked_flag = true;
        return {};
    }
    PortResult drop_pending_preview() override {
        pending_preview = false;
        return {};
    }
    PortResult close_preview_window() override { return {}; }
    std::expected<std::optional<EnrolledDevice>, std::string> read_enrollment() override { return enrollment; }
    PortResult apply_config_refresh(const ConfigUpdate& u) override {
        applied = u;
        if (u.privacy_notice_version) privacy_state = u.privacy_notice_version;
        key_changed = u.key_changed;
        work_minimum = u.minimum;
        if (!fail_apply.empty()) return std::unexpected(fail_apply);
        tracking_stored = u.track_app_usage;
        return {};
    }

    bool desk_session_active() override { return desk_session; }
    std::expected<std::optional<WorkGuard>, std::string> begin_work_guard() override {
        if (engine_poisoned) return std::unexpected(poisoned_text());
        if (update_installing) return std::optional<WorkGuard>{};
        ++work_guards;
        return std::optional<WorkGuard>(WorkGuard([this] { --work_guards; }));
    }
    std::expected<std::optional<LocalStateProblem>, std::string> local_state_problem() override { return problem; }
    std::expected<bool, std::string> device_revoked() override { return device_revoked_flag; }
    std::expected<bool, std::string> has_pending_uploads() override { return pending_uploads; }
    std::expected<bool, std::string> has_local_data() override { return local_data; }
    PortResult use_memory_database_queue_without_organization() override {
        memory_database = true;
        problem = LocalStateProblem::queue_without_organization;
        return {};
    }
    std::expected<std::vector<EntryRevision>, std::string> unsent_entries() override { return {}; }
    // Writes only: the commit's refusals are tested over the real port (wiring_test.cpp).
    using EnrollmentPort::commit_enrollment;
    PortResult commit_enrollment(const NewEnrollment& row, std::span<const EntryRevision>) override {
        written_row = row;
        enrollment = EnrolledDevice{parse_server_address(row.server_url).value(), row.device_id, row.public_key};
        ++rows_cleared;
        pending_uploads = false;
        device_revoked_flag = false;
        key_changed = false;
        problem = std::nullopt;
        pending_preview = false;
        return {};
    }
    PortResult store_privacy_acceptance() override {
        if (!fail_store_privacy.empty()) return std::unexpected(fail_store_privacy);
        privacy_state = "2026-12-14";
        return {};
    }
    PortResult store_work_minimum(std::optional<WorkMinimum> m) override {
        work_minimum = m;
        return {};
    }
    void install_agent_client(AgentClient c) override {
        client = std::move(c);
        last_reported.reset();
    }
    void record_local_state_problem(LocalStateProblem p) override { problem = p; }
    void log_event(std::string_view code) override { log_events.emplace_back(code); }
    std::expected<void, CredentialError> store_device_token(const Uuid& id, std::string_view token) override {
        if (real_keychain) return EnrollmentPort::store_device_token(id, token);
        if (keychain_write_fails) return std::unexpected(CredentialError::KeychainUnavailable);
        keychain[id.to_string()] = std::string(token);
        return {};
    }
    std::expected<void, CredentialError> delete_device_token(const Uuid& id) override {
        if (real_keychain) return EnrollmentPort::delete_device_token(id);
        if (keychain_delete_fails) return std::unexpected(CredentialError::KeychainUnavailable);
        keychain.erase(id.to_string());
        return {};
    }
    HttpSettings http_settings() override { return settings; }
    std::string computer_name() override { return "build-box"; }
};

}  // namespace qv::api::test
