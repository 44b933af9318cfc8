#include "engine/tick.hpp"

#include <array>
#include <limits>

#include "base/enum_table.hpp"
#include "engine/local_day.hpp"
#include "engine/notifications.hpp"
#include "engine/preview.hpp"
#include "engine/reporting.hpp"
#include "engine/store_access.hpp"
#include "engine/timer.hpp"
#include "store/activity.hpp"
#include "store/enrollment.hpp"
#include "store/entries.hpp"
#include "store/plans.hpp"

namespace qv {
namespace {

constexpr auto kOwnerLockReasonNames = std::to_array<EnumName<OwnerLockReason>>({
    {OwnerLockReason::slept, "slept"},
    {OwnerLockReason::idle, "idle"},
    {OwnerLockReason::closed, "closed"},
});
static_assert(covers_in_order(kOwnerLockReasonNames));

}  // namespace

std::string_view display(OwnerLockReason r) { return name_of(kOwnerLockReasonNames, r); }

Ticker::Ticker(LoopServices services)
    : s_(services),
      previous_wall_(services.engine.clock.now_ms()),
      previous_monotonic_(services.engine.clock.monotonic()) {}

void Ticker::tick() {
    // After a quit the tick changes nothing; a tick already past this point is stopped by the
    // checks its writes make.
    if (quit_decided(*s_.engine.core)) return;
    owner_window_hints();
    delete_old_activity();
    auto outcome = timekeeping();
    if (!outcome) {
        record_failure(s_.engine, engine_error_text(std::move(outcome.error())));
    } else if (*outcome) {
        act_on(**outcome);
    }
    mark_tick_end();
    if (preview_lapse()) close_idle_preview_window();
    emit_status_changed(s_.engine);
}

void Ticker::owner_window_hints() {
    Clock& clock = s_.engine.clock;
    const Millis wall = clock.now_ms();
    const auto monotonic = clock.monotonic();
    const auto idle = idle_seconds(s_.idle.idle_time());
    const Millis wall_advance = wall - previous_wall_;
    const auto monotonic_advance = std::max(monotonic - previous_monotonic_, std::chrono::milliseconds{0});
    previous_wall_ = wall;
    previous_monotonic_ = monotonic;

    std::optional<OwnerLockReason> reason;
    // The monotonic clock stands still while the computer is suspended.
    if (wall_advance - monotonic_advance.count() > kSleptLockGap.count())
        reason = OwnerLockReason::slept;
    else if (idle && *idle >= kOwnerIdleLock.count())
        reason = OwnerLockReason::idle;
    if (!reason) return;
    if (auto locked = s_.port.lock_owner_window(*reason); !locked) record_failure(s_.engine, locked.error());
}

void Ticker::delete_old_activity() {
    EngineCore& core = *s_.engine.core;
    bool failed = true;
    auto today = to_local_datetime(s_.engine.clock.now_ms());
    if (today) {
        auto bounds = local_day_start(six_days_before(today->date));
        if (bounds) {
            auto db = lock_database(core);
            if (db) {
                auto state = lock_engine_state(core);
                if (state) {
                    if ((*state)->retention_date == today->date) {
                        failed = false;
                    } else if (delete_activity_before(**db, bounds->first)) {
                        (*state)->retention_date = today->date;
                        failed = false;
                    }
                }
            }
        }
    }
    if (failed) log_event(s_.engine, "old_activity_not_deleted");
}

std::expected<std::optional<TickOutcome>, EngineError> Ticker::timekeeping() {
    EngineCore& core = *s_.engine.core;
    Clock& clock = s_.engine.clock;
    const Millis now = clock.now_ms();
    const auto elapsed = clock.elapsed_with_suspend();
    const auto idle = idle_seconds(s_.idle.idle_time());
    CaptureRng& rng = thread_capture_rng();

    std::optional<Millis> previous_tick;
    std::optional<std::chrono::milliseconds> previous_elapsed = last_tick_elapsed_;
    {
        auto state = lock_engine_state(core);
        if (!state) return std::unexpected(state.error());
        previous_tick = (*state)->last_tick_at;
        (*state)->last_tick_at = now;
        last_tick_elapsed_ = elapsed;
    }

    auto enrollment = read_enrollment_locked(core.database);
    if (!enrollment) return std::unexpected(std::move(enrollment.error()));
    if (!*enrollment) return std::nullopt;

    auto open_break = read_open_break_locked(core);
    if (!open_break) return std::unexpected(std::move(open_break.error()));
    if (*open_break && now >= (*open_break)->ends_at) {
        const BreakRow& row = **open_break;
        if (row.kind == BreakKind::meal || row.kind == BreakKind::personal) {
            if (auto resumed = resume_work(core, now, rng); !resumed) {
                if (resumed.error().kind() == EngineError::Kind::Quitting) return std::nullopt;
                return std::unexpected(std::move(resumed.error()));
            }
            record_activity_quietly(core, ActivityCode::break_over_resumed, now);
            return TickOutcome{TickOutcome::Kind::BreakResumed, 0, {}};
        }
        auto db = lock_database(core);
        if (!db) return std::unexpected(db.error());
        auto announced = mark_break_announced(**db, row.id);
        if (!announced) return std::unexpected(EngineError(std::move(announced.error())));
        if (*announced) return TickOutcome{TickOutcome::Kind::BreakAnnounced, 0, {}};
    }

    std::optional<TimeEntry> entry;
    {
        auto db = lock_database(core);
        if (!db) return std::unexpected(db.error());
        auto running = running_time_entry(**db);
        if (!running) return std::unexpected(EngineError(std::move(running.error())));
        entry = std::move(*running);
    }
    if (!entry) return std::nullopt;

    // Sleep is measured on the suspend-aware clock, so a suspend shows up whatever the wall
    // clock does. A wall clock set forward while awake is no sleep, but the time it skipped
    // was not worked: past the same limit the entry stops at the previous tick too. An entry
    // started after the previous tick counts only the time since its start.
    std::optional<std::chrono::milliseconds> awake;
    if (previous_tick && previous_elapsed) {
        awake = elapsed - *previous_elapsed;
        const Millis t0 = std::max(*previous_tick, entry->started_at);
        const auto asleep = *awake - std::chrono::milliseconds(t0 - *previous_tick);
        const auto skipped = std::chrono::milliseconds(now - t0) - *awake;
        if (asleep > kSleepGap || skipped > kSleepGap) {
            auto stopped = auto_stop_for_sleep(core, *entry, t0);
            if (!stopped) return std::unexpected(std::move(stopped.error()));
            if (*stopped) return TickOutcome{TickOutcome::Kind::SleepStopped, 0, {}};
            return std::nullopt;
        }
    }

    const std::uint32_t idle_minutes = (*enrollment)->idle_minutes;
    if (idle && *idle >= std::int64_t{idle_minutes} * 60) {
        Millis idle_start = 0;
        if (!__builtin_mul_overflow(*idle, Millis{1000}, &idle_start) &&
            !__builtin_sub_overflow(now, idle_start, &idle_start)) {
            auto stopped = auto_stop_for_idle(core, *entry, idle_start, idle_minutes);
            if (!stopped) return std::unexpected(std::move(stopped.error()));
            if (*stopped) return TickOutcome{TickOutcome::Kind::IdleStopped, idle_minutes, {}};
            return std::nullopt;
        }
    }

    // A heartbeat adds no more than the suspend-aware time since the last one, so a smaller
    // wall-clock step forward is not credited either.
    Millis extend_to = now;
    if (last_heartbeat_ && last_heartbeat_->entry_id == entry->id && last_heartbeat_->ended_at == entry->ended_at) {
        extend_to = std::min(now, entry->ended_at + (elapsed - last_heartbeat_->elapsed).count());
    } else if (awake) {
        extend_to = std::min(now, std::max(*previous_tick, entry->started_at) + awake->count());
    }
    if (auto extended = extend_running_entry(core, *entry, extend_to); !extended)
        return std::unexpected(std::move(extended.error()));
    if (extend_to > entry->ended_at) last_heartbeat_ = Heartbeat{entry->id, extend_to, elapsed};

    const ScreenshotSchedule schedule = capture_schedule((*enrollment)->capture_template);
    auto state = lock_engine_state(core);
    if (!state) return std::unexpected(state.error());
    EngineState& st = **state;
    if (st.next_capture_at && now >= *st.next_capture_at) {
        st.next_capture_at = next_capture_time(schedule, now, rng);
        // A capture that may not happen now is passed over, not postponed.
        if (schedule.kind != ScheduleKind::None && st.capture_support == CaptureStatus::Active && !st.key_changed)
            return TickOutcome{TickOutcome::Kind::CaptureDue, 0, entry->id};
    }
    return std::nullopt;
}

void Ticker::act_on(const TickOutcome& outcome) {
    if (outcome.kind == TickOutcome::Kind::CaptureDue) {
        if (s_.screenshot) s_.screenshot->run(outcome.entry_id);
        return;
    }
    announce_outcome(s_.engine, s_.port, outcome);
}

void Ticker::mark_tick_end() {
    // A long screenshot step must not look like sleep at the next tick.
    const Millis now = s_.engine.clock.now_ms();
    const auto elapsed = s_.engine.clock.elapsed_with_suspend();
    auto state = lock_engine_state(*s_.engine.core);
    if (!state) {
        record_failure(s_.engine, engine_error_text(state.error()));
        return;
    }
    (*state)->last_tick_at = now;
    last_tick_elapsed_ = elapsed;
}

bool Ticker::preview_lapse() {
    std::optional<PendingPreview> lapsed;
    {
        auto state = lock_engine_state(*s_.engine.core);
        if (!state) {
            record_failure(s_.engine, engine_error_text(state.error()));
            return false;
        }
        auto& slot = (*state)->pending_preview;
        if (slot && s_.engine.clock.now_ms() >= slot->sends_at) lapsed = std::exchange(slot, std::nullopt);
    }
    if (!lapsed) return true;
    lapsed.reset();  // wipes its screens
    // That screenshot may leave now.
    s_.engine.port.wake_sync();
    return true;
}

void Ticker::close_idle_preview_window() {
    bool empty = false;
    {
        auto state = lock_engine_state(*s_.engine.core);
        if (!state) {
            record_failure(s_.engine, std::string(display(PreviewWindowError::ShowFailed)));
            return;
        }
        empty = !(*state)->pending_preview;
    }
    if (!empty) return;
    if (!s_.port.close_preview_window())
        record_failure(s_.engine, std::string(display(PreviewWindowError::ShowFailed)));
}

}  // namespace qv
