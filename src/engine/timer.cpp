#include "engine/timer.hpp"

#include <algorithm>

#include "engine/reporting.hpp"
#include "engine/seal.hpp"
#include "engine/store_access.hpp"
#include "store/enrollment.hpp"

namespace qv {
namespace {

EngineError store_error(StoreError e) { return EngineError(std::move(e)); }

bool data_usable(std::optional<LocalStateProblem> p) { return !p || leaves_data_readable(*p); }

}  // namespace

std::expected<void, EngineError> start_time_entry(EngineCore& core, Millis now, CaptureRng& rng) {
    auto problem = local_state_problem(core);
    if (!problem) return std::unexpected(problem.error());
    if (!data_usable(*problem)) return std::unexpected(EngineError::of(EngineError::Kind::StateUnreadable));

    auto enrollment = read_enrollment_locked(core.database);
    if (!enrollment) return std::unexpected(enrollment.error());
    if (!*enrollment) return std::unexpected(EngineError::of(EngineError::Kind::NotEnrolled));

    {
        auto s = lock_engine_state(core);
        if (!s) return std::unexpected(s.error());
        if ((*s)->device_revoked) return std::unexpected(EngineError::of(EngineError::Kind::Revoked));
    }

    const Millis start = now;
    std::optional<std::string> note;
    {
        auto db = lock_database(core);
        if (!db) return std::unexpected(db.error());
        auto running = running_time_entry(**db);
        if (!running) return std::unexpected(store_error(running.error()));
        {
            auto s = lock_engine_state(core);
            if (!s) return std::unexpected(s.error());
            if ((*s)->quitting) return std::unexpected(EngineError::of(EngineError::Kind::Quitting));
        }
        if (*running) {
            // An entry already runs (one revived beside a break, say): the break still ends, or
            // the loop would resume it again at every tick.
            if (auto r = end_open_break(**db, start); !r) return std::unexpected(store_error(r.error()));
            return {};
        }
        {
            auto s = lock_engine_state(core);
            if (!s) return std::unexpected(s.error());
            if ((*s)->update_installing) return std::unexpected(EngineError::of(EngineError::Kind::InstallingUpdate));
            note = normalized_note((*s)->note_draft);
        }
        // The break ends with the new entry's start, or not at all: never an open break beside
        // a running entry.
        auto tx = Transaction::begin(**db);
        if (!tx) return std::unexpected(store_error(tx.error()));
        if (auto r = end_open_break(**db, start); !r) return std::unexpected(store_error(r.error()));
        if (auto r = insert_started_entry(**db, Uuid::random_v4(), start, note); !r)
            return std::unexpected(store_error(r.error()));
        if (auto r = tx->commit(); !r) return std::unexpected(store_error(r.error()));
        if (!clear_auto_stop(**db)) core.activity_not_saved.store(true);
    }

    const auto first = first_capture_time(capture_schedule((*enrollment)->capture_template), start, rng);
    auto s = lock_engine_state(core);
    if (!s) return std::unexpected(s.error());
    (*s)->started_note = std::move(note);
    (*s)->next_capture_at = first;
    return {};
}

std::expected<void, EngineError> stop_timer(EngineCore& core, Millis at) {
    {
        auto s = lock_engine_state(core);
        if (!s) return std::unexpected(s.error());
        (*s)->usage.fold_samples();
    }
    auto db = lock_database(core);
    if (!db) return std::unexpected(db.error());
    return stop_running_entry(core, **db, at);
}

std::expected<void, EngineError> stop_running_entry(EngineCore& core, Database& db, Millis at) {
    auto running = running_time_entry(db);
    if (!running) return std::unexpected(store_error(running.error()));
    if (!*running) {
        auto s = lock_engine_state(core);
        if (!s) return std::unexpected(s.error());
        (*s)->next_capture_at.reset();
        (*s)->usage.reset();
        return {};
    }
    if (auto r = stop_running_entry_row(db, (*running)->id, at); !r) return std::unexpected(store_error(r.error()));
    return seal_app_usage_summary(core, db, **running, at);
}

std::expected<void, EngineError> extend_running_entry(EngineCore& core, const TimeEntry& entry, Millis at) {
    auto db = lock_database(core);
    if (!db) return std::unexpected(db.error());
    if (auto r = extend_running_entry_row(**db, entry.id, at); !r) return std::unexpected(store_error(r.error()));
    return seal_app_usage_summary(core, **db, entry, at);
}

std::expected<void, EngineError> switch_timer(EngineContext& ctx, bool pause) {
    EngineCore& core = *ctx.core;
    const Millis now = ctx.clock.now_ms();
    std::optional<EngineError> failure;

    auto before = timer_running(core);
    if (!before) {
        failure = before.error();
    } else {
        auto done = pause ? stop_timer(core, now) : start_time_entry(core, now, thread_capture_rng());
        if (!done) {
            failure = done.error();
        } else {
            auto after = timer_running(core);
            if (!after) {
                failure = after.error();
            } else if (*after != *before) {
                if (!record_activity(core, *after ? ActivityCode::timer_started : ActivityCode::timer_paused, now))
                    core.activity_not_saved.store(true);
            }
        }
    }

    ctx.port.wake_sync();
    emit_status_changed(ctx);
    if (failure) return std::unexpected(std::move(*failure));
    if (!pause) ctx.port.spawn_after_timer_change_refresh();
    return {};
}

std::expected<void, EngineError> quit_app(EngineContext& ctx) {
    EngineCore& core = *ctx.core;
    const Millis now = ctx.clock.now_ms();
    {
        auto s = lock_engine_state(core);
        if (!s) return std::unexpected(s.error());
        (*s)->usage.fold_samples();
    }
    {
        // The decision and the stop under one hold of the database lock: a start that comes
        // later, a tick's resume after a break among them, finds the flag; one that came before
        // is stopped here. Nothing waits for the tick itself.
        auto db = lock_database(core);
        if (!db) return std::unexpected(db.error());
        auto set_quitting = [&](bool on) -> std::expected<void, EngineError> {
            auto s = lock_engine_state(core);
            if (!s) return std::unexpected(s.error());
            (*s)->quitting = on;
            (*s)->quit_at = now;
            return {};
        };
        if (auto r = set_quitting(true); !r) return r;
        if (auto r = stop_running_entry(core, **db, now); !r) {
            // The agent stays: the timer works as before.
            (void)set_quitting(false);
            return r;
        }
    }
    record_activity_quietly(*ctx.core, ActivityCode::app_quit, now);
    log_unsaved_activity(ctx);
    ctx.port.exit_app(0);
    return {};
}

std::expected<void, EngineError> record_activity(EngineCore& core, ActivityCode code, Millis at) {
    auto db = lock_database(core);
    if (!db) return std::unexpected(db.error());
    if (auto r = insert_activity_event(**db, ActivityEvent{at, code, std::nullopt}); !r)
        return std::unexpected(store_error(r.error()));
    return {};
}

void record_activity_quietly(EngineCore& core, ActivityCode code, Millis at) {
    if (!record_activity(core, code, at)) core.activity_not_saved.store(true);
}

std::expected<bool, EngineError> auto_stop_for_idle(EngineCore& core, const TimeEntry& entry, Millis idle_start,
                                                    std::uint32_t idle_minutes) {
    return auto_stop_running_entry(
        core, entry.id, AutoStop{AutoStopReason::idle, std::max(entry.started_at, idle_start), idle_minutes});
}

std::expected<bool, EngineError> auto_stop_for_sleep(EngineCore& core, const TimeEntry& entry, Millis at) {
    return auto_stop_running_entry(core, entry.id,
                                   AutoStop{AutoStopReason::sleep, std::max(entry.started_at, at), std::nullopt});
}

std::expected<bool, EngineError> auto_stop_running_entry(EngineCore& core, const Uuid& entry_id, const AutoStop& stop) {
    auto db = lock_database(core);
    if (!db) return std::unexpected(db.error());
    auto running = running_time_entry(**db);
    if (!running) return std::unexpected(store_error(running.error()));
    if (!*running || (*running)->id != entry_id) return false;
    {
        auto s = lock_engine_state(core);
        if (!s) return std::unexpected(s.error());
        (*s)->usage.samples.clear();
    }
    if (auto r = stop_running_entry(core, **db, stop.at); !r) return std::unexpected(r.error());
    if (!record_auto_stop(**db, stop)) core.activity_not_saved.store(true);
    return true;
}

std::expected<void, EngineError> seal_app_usage_summary(EngineCore& core, Database& db, const TimeEntry& entry,
                                                        Millis at) {
    std::optional<EngineError> failure;
    {
        auto enrollment = read_enrollment(db);
        if (!enrollment) {
            failure = EngineError(enrollment.error());
        } else if (!*enrollment) {
            return {};
        } else {
            auto s = lock_engine_state(core);
            if (!s) return std::unexpected(s.error());
            const UsageTracker& usage = (*s)->usage;
            if ((*s)->key_changed || !usage.tracking || usage.entry_id != entry.id) return {};
            const auto elapsed = std::chrono::milliseconds(std::max<Millis>(0, at - entry.started_at));
            auto rows = summary_rows(usage.totals, elapsed);
            auto padded = padded_summary(entry.id, rows);
            if (!padded) {
                failure = EngineError(padded.error() == SummaryFailure::TooLarge ? UsageError::too_large()
                                                                                 : UsageError::encoding());
            } else if (*padded) {
                auto sealed = seal_to_public_key((*enrollment)->public_key, (**padded).bytes());
                (**padded).wipe();
                if (!sealed) {
                    failure = EngineError(UsageError(sealed.error()));
                } else if (auto stored = store_app_usage(db, entry.id, *sealed); !stored) {
                    failure = EngineError(stored.error());
                }
            }
        }
    }
    if (!failure) return {};
    auto s = lock_engine_state(core);
    if (!s) return std::unexpected(s.error());
    (*s)->last_failure = engine_error_text(std::move(*failure));
    return {};
}

std::expected<std::optional<BreakRow>, EngineError> read_open_break_locked(EngineCore& core) {
    auto db = lock_database(core);
    if (!db) return std::unexpected(db.error());
    auto open = read_open_break(**db);
    if (!open) return std::unexpected(store_error(open.error()));
    return std::move(*open);
}

std::expected<void, EngineError> resume_work(EngineCore& core, Millis now, CaptureRng& rng) {
    if (auto r = start_time_entry(core, now, rng); !r) return r;
    auto schedule = screenshot_schedule(core);
    if (!schedule) return std::unexpected(schedule.error());
    const auto next = next_capture_time(*schedule, now, rng);
    auto s = lock_engine_state(core);
    if (!s) return std::unexpected(s.error());
    (*s)->next_capture_at = next;
    return {};
}

}  // namespace qv
