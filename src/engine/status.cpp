#include "engine/status.hpp"

#include <array>

#include "base/enum_table.hpp"
#include "base/server_address.hpp"
#include "base/text.hpp"
#include "engine/reporting.hpp"
#include "engine/seal.hpp"
#include "engine/store_access.hpp"
#include "store/instant.hpp"

namespace qv {
namespace {

// Six days: the rejected entries of today and the six days before are listed.
constexpr Millis kRejectedWindowMs = 518'400'000;

json::Value opt(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(nullptr); }
json::Value opt(const std::optional<std::int64_t>& v) { return v ? json::Value(*v) : json::Value(nullptr); }

}  // namespace

std::optional<LocalStateProblem> snapshot_recovery_kind(const EngineError& e) {
    const StoreError* store = e.store();
    if (!store) return std::nullopt;
    switch (store->kind()) {
    case StoreError::Kind::InvalidRow: return LocalStateProblem::database_unreadable;
    case StoreError::Kind::InvalidEnrollment: return LocalStateProblem::enrollment_invalid;
    case StoreError::Kind::ServerNotAllowed: return LocalStateProblem::server_not_allowed;
    case StoreError::Kind::TooLargeToSave: return std::nullopt;  // a refused write: the saved data is fine
    case StoreError::Kind::Database: break;
    }
    const DatabaseError* db = store->cause();
    if (db && is_access_failure(*db)) return std::nullopt;
    return LocalStateProblem::database_unreadable;
}

namespace {

constexpr auto kCaptureStateNames = std::to_array<EnumName<CaptureState>>({
    {CaptureState::active, "active"},
    {CaptureState::off, "off"},
    {CaptureState::no_permission, "no_permission"},
    {CaptureState::wayland_unsupported, "wayland_unsupported"},
    {CaptureState::key_changed, "key_changed"},
});
static_assert(covers_in_order(kCaptureStateNames));

constexpr auto kAppUsageNames = std::to_array<EnumName<AppUsageState>>({
    {AppUsageState::on, "on"},
    {AppUsageState::off, "off"},
    {AppUsageState::unavailable, "unavailable"},
});
static_assert(covers_in_order(kAppUsageNames));

constexpr auto kUpdateStatusNames = std::to_array<EnumName<UpdateStatus>>({
    {UpdateStatus::none, "none"},
    {UpdateStatus::waits_for_pause, "waits_for_pause"},
    {UpdateStatus::waits_for_note, "waits_for_note"},
    {UpdateStatus::waits_for_close, "waits_for_close"},
    {UpdateStatus::reinstall, "reinstall"},
});
static_assert(covers_in_order(kUpdateStatusNames));

}  // namespace

std::string_view display(CaptureState s) { return name_of(kCaptureStateNames, s); }

std::string_view display(AppUsageState s) { return name_of(kAppUsageNames, s); }

std::string_view display(UpdateStatus s) { return name_of(kUpdateStatusNames, s); }

json::Value to_json(const AgentStatus& s) {
    json::Value v = json::Value::object();
    v["enrolled"] = s.enrolled;
    v["organizationName"] = opt(s.organization_name);
    v["memberName"] = opt(s.member_name);
    v["serverHost"] = opt(s.server_host);
    v["fingerprint"] = opt(s.fingerprint);
    v["captureTemplate"] = opt(s.capture_template);
    v["running"] = s.running;
    v["startedAtMs"] = opt(s.started_at_ms);
    v["note"] = opt(s.note);
    v["todaySeconds"] = s.today_seconds;
    v["captureState"] = display(s.capture_state);
    v["appUsage"] = display(s.app_usage);
    v["lastCaptureAtMs"] = opt(s.last_capture_at_ms);
    json::Value pending = json::Value::object();
    pending["entries"] = s.pending.entries;
    pending["screenshots"] = s.pending.screenshots;
    v["pending"] = std::move(pending);
    json::Value rejected = json::Value::array();
    for (const auto& r : s.rejected) {
        json::Value e = json::Value::object();
        e["startedAtMs"] = r.started_ms;
        e["endedAtMs"] = r.ended_ms;
        e["reason"] = display(r.reason);
        e["note"] = opt(r.note);
        rejected.push_back(std::move(e));
    }
    v["rejected"] = std::move(rejected);
    v["deviceRevoked"] = s.device_revoked;
    v["syncProblem"] = opt(s.sync_problem);
    v["connection"] = display(s.connection);
    v["stateProblem"] = s.state_problem ? json::Value(display(*s.state_problem)) : json::Value(nullptr);
    v["update"] = display(s.update);
    v["nameNotice"] = s.name_notice;
    v["rename"] = display(s.rename);
    if (s.auto_stop) {
        json::Value a = json::Value::object();
        a["reason"] = display(s.auto_stop->reason);
        a["atMs"] = s.auto_stop->at;
        a["idleMinutes"] = s.auto_stop->idle_minutes ? json::Value(*s.auto_stop->idle_minutes) : json::Value(nullptr);
        v["autoStop"] = std::move(a);
    } else {
        v["autoStop"] = nullptr;
    }
    v["version"] = kAppVersion;
    return v;
}

Millis datetime_from_millis(std::int64_t ms) {
    if (ms < kMinStoredMillis || ms > kMaxStoredMillis) return 0;
    return ms;
}

std::string server_host(const Enrollment& e) {
    // The stored address passed the server-address rule when it was saved.
    auto server = parse_server_address(e.server_url);
    return server ? server->host() : std::string();
}

std::string key_fingerprint_text(const Enrollment& e) { return key_fingerprint_display(e.public_key); }

bool update_wait_reason(const EngineState& s) {
    const std::string_view trimmed = text::trim(s.note_draft);
    if (trimmed.empty()) return false;
    const std::string_view cut = text::take_chars(trimmed, 500);
    return !s.started_note || *s.started_note != cut;
}

std::expected<AgentStatus, EngineError> engine_snapshot(EngineCore& core, Millis day_start) {
    auto enrollment = read_enrollment_locked(core.database);
    if (!enrollment) return std::unexpected(enrollment.error());
    // The schedule comes from the enrollment just read.
    const ScreenshotSchedule schedule =
        *enrollment ? capture_schedule((*enrollment)->capture_template) : ScreenshotSchedule::none();

    std::optional<TimeEntry> running;
    PendingCounts counts;
    std::int64_t computed = 0;
    bool edited = false;
    NameNoticeState notice = NameNoticeState::Absent;
    std::optional<AutoStop> auto_stop;
    std::vector<RejectedTimeEntry> rejected;
    {
        auto db = lock_database(core);
        if (!db) return std::unexpected(db.error());
        Database& conn = **db;
        auto r = running_time_entry(conn);
        if (!r) return std::unexpected(EngineError(r.error()));
        running = std::move(*r);
        auto c = count_pending_uploads(conn);
        if (!c) return std::unexpected(EngineError(c.error()));
        counts = *c;
        auto totals = read_server_totals(conn);
        if (!totals) return std::unexpected(EngineError(totals.error()));
        // Entries that end at or before the instant counted from add nothing, so SQLite sums the
        // rest and a year of history is never read on each call.
        const TotalsPlan plan = plan_today(day_start, *totals);
        auto local = local_seconds_after(conn, plan.count_from);
        if (!local) return std::unexpected(EngineError(local.error()));
        computed = plan.base_seconds + *local;
        auto e = running_entry_edited(conn);
        if (!e) return std::unexpected(EngineError(e.error()));
        edited = *e;
        auto n = name_notice_state(conn);
        if (!n) return std::unexpected(EngineError(n.error()));
        notice = *n;
        auto a = read_auto_stop(conn);
        if (!a) return std::unexpected(EngineError(a.error()));
        auto_stop = *a;
        auto rj = rejected_entries_since(conn, day_start - kRejectedWindowMs);
        if (!rj) return std::unexpected(EngineError(rj.error()));
        rejected = std::move(*rj);
    }

    auto s = lock_engine_state(core);
    if (!s) return std::unexpected(s.error());
    EngineState& st = **s;
    AgentStatus out;

    std::uint32_t pending_entries = counts.entries;
    if (edited && st.connection == ConnectionState::online && pending_entries > 0) --pending_entries;
    out.pending = {pending_entries, counts.screenshots};

    out.today_seconds = monotonic_today_total(st.today_cache, day_start, computed, pending_entries != 0);
    st.today_cache = TodayCache{day_start, out.today_seconds};

    switch (st.update_state) {
    case UpdateStage::none: out.update = UpdateStatus::none; break;
    case UpdateStage::ready:
        out.update = running                  ? UpdateStatus::waits_for_pause
                     : update_wait_reason(st) ? UpdateStatus::waits_for_note
                                              : UpdateStatus::waits_for_close;
        break;
    case UpdateStage::reinstall: out.update = UpdateStatus::reinstall; break;
    }

    if (*enrollment) {
        const Enrollment& e = **enrollment;
        out.enrolled = true;
        out.organization_name = e.organization_name;
        out.member_name = e.member_name;
        out.capture_template = e.capture_template;
        out.server_host = server_host(e);
        out.fingerprint = key_fingerprint_text(e);
    }

    out.running = running.has_value();
    if (running) {
        out.started_at_ms = running->started_at;
        out.note = running->note;
    } else {
        out.note = normalized_note(st.note_draft);
    }

    if (st.key_changed)
        out.capture_state = CaptureState::key_changed;
    else if (schedule.kind == ScheduleKind::None)
        out.capture_state = CaptureState::off;
    else if (st.capture_support == CaptureStatus::NoPermission)
        out.capture_state = CaptureState::no_permission;
    else if (st.capture_support == CaptureStatus::WaylandUnsupported)
        out.capture_state = CaptureState::wayland_unsupported;
    else
        out.capture_state = CaptureState::active;

    out.last_capture_at_ms = st.last_capture_at;
    out.device_revoked = st.device_revoked;
    out.sync_problem = st.last_failure;
    out.connection = st.connection;
    out.rename = st.rename_state;
    out.state_problem = st.local_state_problem;
    out.app_usage = AppUsageState::unavailable;
    out.name_notice = notice == NameNoticeState::Due;
    out.auto_stop = auto_stop;
    out.rejected.reserve(rejected.size());
    for (auto& r : rejected)
        out.rejected.push_back({std::move(r.entry.note), r.entry.started_at, r.entry.ended_at, r.reason});
    return out;
}

CommandResult agent_status_command(EngineContext& ctx, const json::Value& args) {
    auto ms = CommandArgs(args, "agent_status").i64("dayStartMs");
    if (!ms) return std::unexpected(ms.error());
    const Millis day_start = datetime_from_millis(*ms);

    auto status = engine_snapshot(*ctx.core, day_start);
    if (status) return to_json(*status);

    const auto kind = snapshot_recovery_kind(status.error());
    if (!kind) return std::unexpected(engine_error_text(std::move(status.error())));
    if (auto r = use_memory_database(*ctx.core, *kind); !r)
        return std::unexpected(engine_error_text(std::move(r.error())));
    log_event(ctx, display(*kind));
    emit_status_changed(ctx);
    auto again = engine_snapshot(*ctx.core, day_start);
    if (!again) return std::unexpected(engine_error_text(std::move(again.error())));
    return to_json(*again);
}

}  // namespace qv
