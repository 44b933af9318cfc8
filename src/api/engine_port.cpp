#include "api/engine_port.hpp"

#include <array>
#include <memory>

#include "engine/reporting.hpp"
#include "engine/store_access.hpp"
#include "engine/timer.hpp"
#include "store/activity.hpp"
#include "store/enrollment.hpp"
#include "store/entries.hpp"

namespace qv::api {
namespace {

std::string text_of(EngineError e) { return e.display(); }
std::string text_of(const StoreError& e) { return EngineError(e).display(); }

PortResult void_or_text(std::expected<void, EngineError> r) {
    if (!r) return std::unexpected(text_of(std::move(r.error())));
    return {};
}

ActivityCode activity_code(ConnectionState s) {
    switch (s) {
    case ConnectionState::offline: return ActivityCode::offline;
    case ConnectionState::server_unavailable: return ActivityCode::server_unavailable;
    case ConnectionState::online: break;
    }
    return ActivityCode::online;
}

bool problem_allows_enrollment(std::optional<LocalStateProblem> p) { return !p || leaves_data_readable(*p); }

}  // namespace

EngineApiPort::EngineApiPort(EngineContext& engine, AgentClientSlot& clients, ShellHooks hooks, HttpSettings settings)
    : engine_(engine), clients_(clients), hooks_(std::move(hooks)), settings_(std::move(settings)) {}

Millis EngineApiPort::now_ms() { return engine_.clock.now_ms(); }

std::optional<AgentClient> EngineApiPort::current_agent_client() { return api::current_agent_client(clients_); }

bool EngineApiPort::set_capture_support(CaptureStatus status) {
    auto s = core().state.lock();
    if (!s) return false;
    (*s)->capture_support = status;
    return true;
}

std::optional<CaptureStatus> EngineApiPort::last_reported_capture() {
    auto r = engine_.slots.reported_capture_state.lock();
    if (!r) return std::nullopt;
    return **r;
}

void EngineApiPort::set_last_reported_capture(CaptureStatus status) {
    if (auto r = engine_.slots.reported_capture_state.lock()) **r = status;
}

std::optional<ConnectionState> EngineApiPort::exchange_connection(ConnectionState state) {
    auto s = core().state.lock();
    if (!s) return std::nullopt;
    return std::exchange((*s)->connection, state);
}

void EngineApiPort::record_connection_activity(ConnectionState state, Millis at) {
    auto db = core().database.lock();
    if (!db) {
        core().activity_not_saved.store(true);
        return;
    }
    static constexpr std::array<ActivityCode, 3> kConnectionCodes{ActivityCode::online, ActivityCode::offline,
                                                                  ActivityCode::server_unavailable};
    auto latest = latest_activity_code(**db, kConnectionCodes);
    if (!latest) {
        core().activity_not_saved.store(true);
        return;
    }
    const ActivityCode wanted = activity_code(state);
    if (latest->value_or(ActivityCode::online) == wanted) return;
    if (!insert_activity_event(**db, ActivityEvent{at, wanted, std::nullopt})) core().activity_not_saved.store(true);
}

void EngineApiPort::record_failure(std::optional<std::string> text) { qv::record_failure(engine_, std::move(text)); }

void EngineApiPort::emit_status_changed() { qv::emit_status_changed(engine_); }

void EngineApiPort::emit_agent_failure(std::string text) { (void)qv::emit_agent_failure(engine_, text); }

void EngineApiPort::wake_sync() { engine_.port.wake_sync(); }

PortResult EngineApiPort::stop_timer(Millis at) { return void_or_text(qv::stop_timer(core(), at)); }

PortResult EngineApiPort::set_device_revoked() {
    auto s = lock_engine_state(core());
    if (!s) return std::unexpected(text_of(s.error()));
    (*s)->device_revoked = true;
    return {};
}

PortResult EngineApiPort::drop_pending_preview() {
    std::optional<PendingPreview> dropped;  // wiped after the lock is released
    auto s = lock_engine_state(core());
    if (!s) return std::unexpected(text_of(s.error()));
    dropped = std::exchange((*s)->pending_preview, std::nullopt);
    return {};
}

PortResult EngineApiPort::close_preview_window() {
    if (!hooks_.close_preview_window) return {};
    return hooks_.close_preview_window();
}

std::expected<std::optional<EnrolledDevice>, std::string> EngineApiPort::read_enrollment() {
    auto e = read_enrollment_locked(core().database);
    if (!e) return std::unexpected(text_of(std::move(e.error())));
    if (!*e) return std::optional<EnrolledDevice>{};
    auto server = parse_server_address((*e)->server_url);
    if (!server) return std::unexpected(text_of(StoreError::server_not_allowed()));
    return std::optional<EnrolledDevice>(EnrolledDevice{std::move(*server), (*e)->device_id, (*e)->public_key});
}

PortResult EngineApiPort::apply_config_refresh(const ConfigUpdate& update) {
    auto db = lock_database(core());
    if (!db) return std::unexpected(text_of(db.error()));
    if (update.privacy_notice_version) {
        if (auto saved = save_privacy_notice_state(**db, *update.privacy_notice_version); !saved)
            return std::unexpected(text_of(saved.error()));
    }
    auto s = lock_engine_state(core());
    if (!s) return std::unexpected(text_of(s.error()));
    (*s)->key_changed = update.key_changed;
    (*s)->work_minimum = update.minimum;
    if (!update.track_app_usage) (*s)->usage.reset();

    Database& conn = **db;
    auto tx = Transaction::begin(conn);
    if (!tx) return std::unexpected(text_of(StoreError(tx.error())));
    if (auto r = update_enrollment_settings(conn, update.capture_template, update.idle_minutes, update.track_app_usage);
        !r)
        return std::unexpected(text_of(r.error()));
    if (!update.track_app_usage) {
        if (auto r = clear_all_app_usage(conn); !r) return std::unexpected(text_of(r.error()));
    }
    if (auto r = tx->commit(); !r) return std::unexpected(text_of(StoreError(r.error())));
    return {};
}

bool EngineApiPort::desk_session_active() { return hooks_.desk_session_active && hooks_.desk_session_active(); }

std::expected<std::optional<WorkGuard>, std::string> EngineApiPort::begin_work_guard() {
    auto guard = qv::begin_work_guard(engine_.core);
    if (!guard) return std::unexpected(text_of(guard.error()));
    if (!*guard) return std::optional<WorkGuard>{};
    auto held = std::make_shared<std::optional<qv::WorkGuard>>(std::move(*guard));
    return std::optional<WorkGuard>(std::in_place, [held] { held->reset(); });
}

std::expected<std::optional<LocalStateProblem>, std::string> EngineApiPort::local_state_problem() {
    auto s = lock_engine_state(core());
    if (!s) return std::unexpected(text_of(s.error()));
    return (*s)->local_state_problem;
}

std::expected<bool, std::string> EngineApiPort::device_revoked() {
    auto s = lock_engine_state(core());
    if (!s) return std::unexpected(text_of(s.error()));
    return (*s)->device_revoked;
}

std::expected<bool, std::string> EngineApiPort::has_pending_uploads() {
    auto db = lock_database(core());
    if (!db) return std::unexpected(text_of(db.error()));
    auto counts = count_pending_uploads(**db);
    if (!counts) return std::unexpected(text_of(counts.error()));
    return counts->entries > 0 || counts->screenshots > 0;
}

std::expected<std::vector<EntryRevision>, std::string> EngineApiPort::unsent_entries() {
    auto db = lock_database(core());
    if (!db) return std::unexpected(text_of(db.error()));
    auto unsent = unsent_entry_revisions(**db);
    if (!unsent) return std::unexpected(text_of(unsent.error()));
    return std::move(*unsent);
}

std::expected<bool, std::string> EngineApiPort::has_local_data() {
    auto db = lock_database(core());
    if (!db) return std::unexpected(text_of(db.error()));
    auto any = qv::has_local_data(**db);
    if (!any) return std::unexpected(text_of(any.error()));
    return *any;
}

PortResult EngineApiPort::use_memory_database_queue_without_organization() {
    return void_or_text(use_memory_database(core(), LocalStateProblem::queue_without_organization));
}

PortResult EngineApiPort::commit_enrollment(const NewEnrollment& row, std::span<const EntryRevision> own) {
    std::optional<PendingPreview> dropped;  // wiped after both locks are released
    auto db = lock_database(core());
    if (!db) return std::unexpected(text_of(db.error()));
    auto s = lock_engine_state(core());
    if (!s) return std::unexpected(text_of(s.error()));
    EngineState& st = **s;
    Database& conn = **db;

    if (!problem_allows_enrollment(st.local_state_problem))
        return std::unexpected(text_of(EngineError::of(EngineError::Kind::StateUnreadable)));
    // Data recorded while the server phase ran would be deleted unsent; the confirmation's own
    // stop of a synced entry is not such data.
    if (!st.device_revoked) {
        auto counts = count_pending_uploads_except(conn, own);
        if (!counts) return std::unexpected(text_of(counts.error()));
        if (counts->entries > 0 || counts->screenshots > 0)
            return std::unexpected(text_of(EngineError::of(EngineError::Kind::PendingUploads)));
    }

    Enrollment stored;
    stored.server_url = row.server_url;
    stored.device_id = row.device_id;
    stored.organization_name = row.organization_name;
    stored.member_name = row.member_name;
    stored.public_key = row.public_key;
    stored.capture_template = row.capture_template;
    stored.idle_minutes = row.idle_minutes;
    stored.track_app_usage = row.track_app_usage;
    if (auto r = replace_enrollment(conn, stored); !r) return std::unexpected(text_of(r.error()));

    st.usage.reset();
    st.next_capture_at.reset();
    st.last_capture_at.reset();
    st.key_changed = false;
    st.device_revoked = false;
    st.note_draft.clear();
    st.started_note.reset();
    st.local_state_problem.reset();
    dropped = std::exchange(st.pending_preview, std::nullopt);
    return {};
}

PortResult EngineApiPort::store_privacy_acceptance() {
    return void_or_text(qv::store_privacy_acceptance(core().database));
}

PortResult EngineApiPort::store_work_minimum(std::optional<WorkMinimum> minimum) {
    return void_or_text(qv::store_work_minimum(core(), minimum));
}

void EngineApiPort::install_agent_client(AgentClient client) {
    api::install_agent_client(clients_, engine_.slots, std::move(client));
}

void EngineApiPort::record_local_state_problem(LocalStateProblem problem) {
    if (auto s = core().state.lock()) (*s)->local_state_problem = problem;
}

void EngineApiPort::log_event(std::string_view code) { qv::log_event(engine_, code); }

void EngineApiPort::set_pending_link(std::string link) {
    if (auto slot = engine_.slots.pending_link.lock()) **slot = std::move(link);
}

void EngineApiPort::emit_enrollment_link(const std::string& link) {
    if (hooks_.emit_enrollment_link) hooks_.emit_enrollment_link(link);
}

void EngineApiPort::show_popover() {
    if (hooks_.show_popover) hooks_.show_popover();
}

}  // namespace qv::api
