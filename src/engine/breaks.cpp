#include "engine/breaks.hpp"

#include <limits>

#include "engine/reporting.hpp"
#include "engine/store_access.hpp"
#include "plan/commands.hpp"
#include "plan/day_plan.hpp"
#include "plan/fit.hpp"
#include "plan/readers.hpp"
#include "store/enrollment.hpp"

namespace qv {

namespace {

constexpr Millis kMinuteMillis = 60'000;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

Millis saturating_add(Millis a, Millis b) {
    Millis out = 0;
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? std::numeric_limits<Millis>::max() : std::numeric_limits<Millis>::min();
    return out;
}

ActivityCode started_code(BreakKind kind) {
    switch (kind) {
    case BreakKind::meal: return ActivityCode::meal_break_started;
    case BreakKind::personal: return ActivityCode::personal_break_started;
    case BreakKind::pomodoro: return ActivityCode::pomodoro_break_started;
    }
    return ActivityCode::personal_break_started;
}

// Begins the break, then wakes the sync and emits "status-changed".
CommandResult take_break(EngineContext& ctx, BreakKind kind, std::uint32_t minutes, const PlanRefit* refit = nullptr) {
    const Millis now = ctx.clock.now_ms();
    if (auto r = begin_break(*ctx.core, now, kind, std::chrono::minutes(minutes), refit); !r)
        return fail(engine_error_text(std::move(r.error())));
    ctx.port.wake_sync();
    emit_status_changed(ctx);
    return json::Value(nullptr);
}

}  // namespace

std::expected<BreakRow, EngineError> begin_break(EngineCore& core, Millis now, BreakKind kind,
                                                 std::chrono::milliseconds length, const PlanRefit* refit) {
    auto enrollment = read_enrollment_locked(core.database);
    if (!enrollment) return std::unexpected(enrollment.error());
    if (!*enrollment) return std::unexpected(EngineError::of(EngineError::Kind::NotEnrolled));
    {
        auto s = lock_engine_state(core);
        if (!s) return std::unexpected(s.error());
        (*s)->usage.fold_samples();
    }

    BreakRow row;
    {
        auto db = lock_database(core);
        if (!db) return std::unexpected(db.error());
        auto open = read_open_break(**db);
        if (!open) return std::unexpected(EngineError(open.error()));
        if (*open) return **open;

        row.id = Uuid::random_v4();
        row.kind = kind;
        row.started_at = now;
        row.ends_at = saturating_add(now, length.count());
        row.revision = 1;
        // The plan, the stop and the break row land together: a crash never leaves a stopped
        // timer without its break, and a plan shows no break that was never taken.
        auto tx = Transaction::begin(**db);
        if (!tx) return std::unexpected(EngineError(tx.error()));
        if (refit) {
            if (auto r = upsert_day_plan(**db, refit->day, refit->offset_seconds, refit->blocks, PlanOrigin::keep());
                !r)
                return std::unexpected(EngineError(r.error()));
        }
        if (auto r = stop_running_entry(core, **db, now); !r) return std::unexpected(r.error());
        if (auto r = insert_break(**db, row.id, kind, row.started_at, row.ends_at); !r)
            return std::unexpected(EngineError(r.error()));
        if (auto r = tx->commit(); !r) return std::unexpected(EngineError(r.error()));
    }
    record_activity_quietly(core, started_code(kind), now);
    return row;
}

CommandResult start_break_command(EngineContext& ctx, const json::Value& args) {
    auto request = plan::read_break_request(ctx.core->database, args, "start_break");
    if (!request) return fail(request.error());
    const plan::LocalDay& local = request->local;
    const BlockKind kind = request->kind;

    std::uint32_t length = request->minutes;
    std::optional<PlanRefit> refit;
    if (auto fit = plan::fit_break(request->plan.blocks, local.minute, kind, request->minutes)) {
        const std::int64_t fitted = std::int64_t{fit->break_block.end} - std::int64_t{fit->break_block.start};
        if (fitted < 1 || !plan::is_break_length(static_cast<std::uint32_t>(fitted)))
            return fail(plan::plan_text(PlanError::BreakLength));
        length = static_cast<std::uint32_t>(fitted);
        auto when = plan::day_and_offset(local);
        if (!when) return fail(when.error());
        refit = PlanRefit{when->day, when->offset_seconds, std::move(fit->blocks)};
    }
    return take_break(ctx, kind == BlockKind::meal ? BreakKind::meal : BreakKind::personal, length,
                      refit ? &*refit : nullptr);
}

CommandResult start_pomodoro_break_command(EngineContext& ctx, const json::Value& args) {
    auto minutes = CommandArgs(args, "start_pomodoro_break").u32("minutes");
    if (!minutes) return fail(minutes.error());
    if (!plan::is_break_length(*minutes)) return fail(plan::plan_text(PlanError::BreakLength));
    return take_break(ctx, BreakKind::pomodoro, *minutes);
}

CommandResult add_break_time_command(EngineContext& ctx, const json::Value& args) {
    auto minutes = CommandArgs(args, "add_break_time").u32("minutes");
    if (!minutes) return fail(minutes.error());
    if (!plan::is_break_length(*minutes)) return fail(plan::plan_text(PlanError::BreakLength));
    {
        auto db = lock_database(*ctx.core);
        if (!db) return fail(engine_error_text(db.error()));
        auto open = read_open_break(**db);
        if (!open) return fail(store_error_text(open.error()));
        if (*open) {
            const Millis ends = saturating_add((*open)->ends_at, std::int64_t{*minutes} * kMinuteMillis);
            if (auto r = set_open_break_end(**db, (*open)->id, ends); !r) return fail(store_error_text(r.error()));
            if (auto again = read_open_break(**db); !again) return fail(store_error_text(again.error()));
        }
    }
    emit_status_changed(ctx);
    return json::Value(nullptr);
}

CommandResult back_to_work_command(EngineContext& ctx, const json::Value&) {
    const Millis now = ctx.clock.now_ms();
    if (auto r = resume_work(*ctx.core, now, thread_capture_rng()); !r)
        return fail(engine_error_text(std::move(r.error())));
    if (!record_activity(*ctx.core, ActivityCode::back_to_work, now)) ctx.core->activity_not_saved.store(true);
    ctx.port.wake_sync();
    emit_status_changed(ctx);
    return json::Value(nullptr);
}

}  // namespace qv
