#include "sync/driver.hpp"

#include <algorithm>
#include <limits>
#include <mutex>

#include "api/capture_status.hpp"
#include "engine/reporting.hpp"
#include "engine/store_access.hpp"
#include "store/activity.hpp"
#include "store/entries.hpp"
#include "store/sync_rows.hpp"
#include "sync/bodies.hpp"

namespace qv::sync {

namespace {

constexpr std::chrono::milliseconds kTotalsSoonAge = 30s;
constexpr std::chrono::milliseconds kTotalsAge = 300s;

template <std::size_t N>
std::chrono::milliseconds wait_from(const std::array<std::chrono::milliseconds, N>& table, std::uint32_t failures) {
    return table[std::min<std::size_t>(failures - 1, N - 1)];
}

}  // namespace

SyncDriver::SyncDriver(EngineContext& engine, api::AgentPort& port, WakeSignal& wake, Sleeper& sleeper)
    : engine_(engine), port_(port), wake_(wake), sleeper_(sleeper) {}

SyncDriver::~SyncDriver() { stop(); }

void SyncDriver::start() {
    if (thread_.joinable()) return;
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void SyncDriver::stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
}

void request_fresh_totals(AppSlots& slots, WakeSignal& wake) {
    request_totals_refresh(slots);
    wake.notify();
}

void SyncDriver::run(std::stop_token stop) {
    std::chrono::milliseconds wait = kFirstWait;
    while (!stop.stop_requested()) {
        if (sleeper_.wait(wait, stop, &wake_) == WaitResult::Stopped) return;
        if (stop.stop_requested()) return;
        auto next = run_pass(stop);
        if (!next) return;
        wait = *next;
    }
}

std::optional<std::chrono::milliseconds> SyncDriver::run_pass(std::stop_token stop) {
    prune_outbox_rows();

    auto client = port_.current_agent_client();
    if (!client) {
        auto wait = choose_wait(PassCode::NoClient, std::nullopt);
        emit_status_changed(engine_);
        return wait;
    }

    bool pending_before = false;
    if (auto pending = has_pending_uploads(*engine_.core); !pending) {
        record_failure(engine_, engine_error_text(std::move(pending.error())));
    } else {
        pending_before = *pending;
    }

    std::expected<SyncOutcome, SyncError> result = SyncOutcome::done();
    {
        std::lock_guard upload(engine_.slots.upload_lock);
        RoundContext round{*engine_.core, *client, port_, stop, &screenshot_waits_};
        result = sync_round(round);
    }

    PassCode code = PassCode::Done;
    std::optional<ApiError> error;
    if (!result) {
        record_failure(engine_, result.error().text());
        code = PassCode::Local;
    } else {
        switch (result->kind) {
        case SyncOutcome::Kind::Stopped: return std::nullopt;
        case SyncOutcome::Kind::Done:
            api::set_connection_state(port_, ConnectionState::online);
            check_uploaded();
            totals_step(pending_before);
            record_failure(engine_, std::nullopt);
            break;
        case SyncOutcome::Kind::Api: {
            error = result->error;
            ConnectionState state = ConnectionState::online;
            if (error->kind() == ApiError::Kind::Unreachable) state = ConnectionState::offline;
            if (error->kind() == ApiError::Kind::Busy || error->kind() == ApiError::Kind::ServerProblem)
                state = ConnectionState::server_unavailable;
            api::set_connection_state(port_, state);
            record_failure(engine_, api::api_error_text(*error));
            code = PassCode::Api;
            break;
        }
        case SyncOutcome::Kind::Revoked:
            api::handle_device_revoked(port_);
            record_failure(engine_, std::nullopt);
            code = PassCode::Revoked;
            break;
        case SyncOutcome::Kind::NotEnrolled: record_failure(engine_, std::nullopt); break;
        }
    }
    auto wait = choose_wait(code, error);
    emit_status_changed(engine_);
    return wait;
}

std::chrono::milliseconds SyncDriver::choose_wait(PassCode code, const std::optional<ApiError>& error) {
    if (code != PassCode::Api) {
        failures_ = 0;
        switch (code) {
        case PassCode::Local: return kLocalFailureWait;
        case PassCode::Revoked: return kRevokedWait;
        default: return kRoundWait;
        }
    }
    if (failures_ < std::numeric_limits<std::uint32_t>::max()) ++failures_;
    if (error && error->kind() == ApiError::Kind::Unreachable) return wait_from(kUnreachableWaits, failures_);
    return wait_from(kServerFailureWaits, failures_);
}

void SyncDriver::prune_outbox_rows() {
    const Millis cutoff = engine_.clock.now_ms() - kOutboxRetentionMs;
    std::optional<std::string> failure;
    if (auto db = engine_.core->database.lock(); !db) {
        failure = SyncError::lock_poisoned().text();
    } else if (auto pruned = prune_outbox(**db, cutoff); !pruned) {
        failure = engine_error_text(EngineError(std::move(pruned.error())));
    }
    if (failure) record_failure(engine_, std::move(failure));
}

void SyncDriver::check_uploaded() {
    EngineCore& core = *engine_.core;
    auto db = lock_database(core);
    if (!db) {
        core.activity_not_saved.store(true);
        return;
    }
    auto counts = count_pending_uploads(**db);
    auto edited = running_entry_edited(**db);
    if (!counts || !edited) {
        core.activity_not_saved.store(true);
        return;
    }
    std::uint32_t entries = counts->entries;
    if (*edited && entries > 0) --entries;
    if (entries != 0 || counts->screenshots != 0) return;
    static constexpr std::array<ActivityCode, 3> kCodes{ActivityCode::offline, ActivityCode::server_unavailable,
                                                        ActivityCode::uploaded};
    auto latest = latest_activity_code(**db, kCodes);
    if (!latest) {
        core.activity_not_saved.store(true);
        return;
    }
    if (*latest != ActivityCode::offline && *latest != ActivityCode::server_unavailable) return;
    if (!insert_activity_event(**db, ActivityEvent{engine_.clock.now_ms(), ActivityCode::uploaded, std::nullopt}))
        core.activity_not_saved.store(true);
}

void SyncDriver::totals_step(bool pending_before) {
    // 1. How old the last fetch may be.
    std::chrono::milliseconds max_age = kTotalsAge;
    {
        auto request = engine_.slots.totals_request.lock();
        if (request && std::exchange((*request)->refresh_soon, false)) max_age = kTotalsSoonAge;
    }
    if (pending_before) max_age = 0ms;

    // 2. Due when the UI asked for periods and the last fetch is missing, for other periods or old.
    std::optional<TotalsPeriodStarts> starts;
    {
        auto request = engine_.slots.totals_request.lock();
        if (!request || !(*request)->requested) return;
        const TotalsRequest& r = **request;
        const bool due = !r.last_fetch || r.last_fetch->starts != *r.requested ||
                         engine_.clock.monotonic() - r.last_fetch->at >= max_age;
        if (!due) return;
        starts = *r.requested;
    }

    // 4. The server's totals are read only when nothing of ours is missing from them.
    if (auto synced = all_entries_synced(engine_.core->database); !synced || !*synced) {
        request_totals_refresh(engine_.slots);
        return;
    }
    auto client = port_.current_agent_client();
    if (!client) return;

    bool succeeded = false;
    auto week = format_rfc3339_millis(starts->week_start, 0);
    auto month = format_rfc3339_millis(starts->month_start, 0);
    std::expected<api::HttpResponse, ApiError> reply = std::unexpected(ApiError::request_not_prepared());
    if (week && month) {
        auto req =
            api::agent_request(*client, "GET", "/v1/agent/totals?week_start=" + *week + "&month_start=" + *month);
        reply = api::read_api_response(*client, req);
    }
    std::expected<TotalsBody, ApiError> body =
        reply ? parse_totals_body(*reply) : std::expected<TotalsBody, ApiError>(std::unexpected(reply.error()));
    if (!body) {
        const ApiError& e = body.error();
        switch (e.kind()) {
        case ApiError::Kind::Revoked: api::handle_device_revoked(port_); break;
        case ApiError::Kind::Unreachable: api::set_connection_state(port_, ConnectionState::offline); break;
        case ApiError::Kind::Busy:
        case ApiError::Kind::ServerProblem:
            api::set_connection_state(port_, ConnectionState::server_unavailable);
            break;
        default: break;
        }
        if (e.kind() != ApiError::Kind::Revoked) log_event(engine_, "totals_unavailable");
    } else {
        if (api::set_connection_state(port_, ConnectionState::online)) wake();
        auto synced = all_entries_synced(engine_.core->database);
        if (!synced) {
            record_failure(engine_, engine_error_text(std::move(synced.error())));
        } else if (!*synced) {
            // An entry changed while the reply was on its way: the totals would miss it.
            succeeded = true;
        } else {
            const ServerTotals row{starts->week_start,  starts->month_start, body->week_seconds,
                                   body->month_seconds, body->as_of,         body->day_seconds};
            std::optional<std::string> failure;
            if (auto db = lock_database(*engine_.core); !db) {
                failure = engine_error_text(std::move(db.error()));
            } else if (auto written = write_server_totals(**db, row); !written) {
                failure = engine_error_text(EngineError(std::move(written.error())));
            } else {
                succeeded = true;
            }
            if (failure) record_failure(engine_, std::move(failure));
        }
    }

    if (auto request = engine_.slots.totals_request.lock())
        (*request)->last_fetch = TotalsFetch{engine_.clock.monotonic(), *starts, succeeded};
    emit_status_changed(engine_);
}

}  // namespace qv::sync
