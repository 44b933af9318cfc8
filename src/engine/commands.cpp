#include "engine/commands.hpp"

#include <array>

#include "engine/local_day.hpp"
#include "engine/reporting.hpp"
#include "engine/status.hpp"
#include "engine/store_access.hpp"
#include "engine/timer.hpp"
#include "engine/totals.hpp"
#include "store/activity.hpp"

namespace qv {
namespace {

CommandResult null_or_text(std::expected<void, EngineError> r) {
    if (!r) return std::unexpected(engine_error_text(std::move(r.error())));
    return json::Value(nullptr);
}

}  // namespace

std::expected<void, EngineError> store_note_draft(EngineCore& core, std::string_view note) {
    auto db = lock_database(core);
    if (!db) return std::unexpected(db.error());
    auto running = running_time_entry(**db);
    if (!running) return std::unexpected(EngineError(running.error()));
    if (*running) return std::unexpected(EngineError::of(EngineError::Kind::NoteLocked));
    auto s = lock_engine_state(core);
    if (!s) return std::unexpected(s.error());
    (*s)->note_draft.assign(note);
    return {};
}

CommandResult start_timer_command(EngineContext& ctx, const json::Value&) {
    return null_or_text(switch_timer(ctx, false));
}

CommandResult pause_timer_command(EngineContext& ctx, const json::Value&) {
    return null_or_text(switch_timer(ctx, true));
}

CommandResult quit_app_command(EngineContext& ctx, const json::Value&) { return null_or_text(quit_app(ctx)); }

CommandResult set_note_draft_command(EngineContext& ctx, const json::Value& args) {
    auto note = CommandArgs(args, "set_note_draft").text("note");
    if (!note) return std::unexpected(note.error());
    return null_or_text(store_note_draft(*ctx.core, *note));
}

CommandResult take_pending_link_command(EngineContext& ctx, const json::Value&) {
    auto link = take_pending_link(ctx.slots);
    return link ? json::Value(std::move(*link)) : json::Value(nullptr);
}

CommandResult dismiss_auto_stop_command(EngineContext& ctx, const json::Value&) {
    {
        auto db = lock_database(*ctx.core);
        if (!db) return std::unexpected(engine_error_text(std::move(db.error())));
        if (auto r = clear_auto_stop(**db); !r) return std::unexpected(engine_error_text(EngineError(r.error())));
    }
    emit_status_changed(ctx);
    return json::Value(nullptr);
}

CommandResult dismiss_name_notice_command(EngineContext& ctx, const json::Value&) {
    {
        auto db = lock_database(*ctx.core);
        if (!db) return std::unexpected(engine_error_text(std::move(db.error())));
        if (auto r = mark_name_notice_seen(**db); !r) return std::unexpected(engine_error_text(EngineError(r.error())));
    }
    emit_status_changed(ctx);
    return json::Value(nullptr);
}

CommandResult rename_not_now_command(EngineContext& ctx, const json::Value&) {
    bool reset = false;
    if (auto s = ctx.core->state.lock()) {
        (*s)->rename_state = RenameState::none;
        reset = true;
    }
    if (!reset) log_event(ctx, "rename_state_failed");
    emit_status_changed(ctx);
    return json::Value(nullptr);
}

CommandResult activity_for_day_command(EngineContext& ctx, const json::Value& args) {
    auto day = CommandArgs(args, "activity_for_day").text("day");
    if (!day) return std::unexpected(day.error());
    auto now = to_local_datetime(ctx.clock.now_ms());
    if (!now) return std::unexpected(std::string(activity_day_error_text(now.error())));
    auto date = parse_day(*day, now->date);
    if (!date) return std::unexpected(std::string(activity_day_error_text(date.error())));
    auto range = local_day_start(*date);
    if (!range) return std::unexpected(std::string(activity_day_error_text(range.error())));
    auto events = activity_events_between(ctx.core->database, range->first, range->second);
    if (!events) return std::unexpected(engine_error_text(std::move(events.error())));
    json::Value out = json::Value::array();
    for (const auto& e : *events) {
        json::Value item = json::Value::object();
        item["atMs"] = e.at;
        item["code"] = display(e.code);
        item["idleMinutes"] = e.idle_minutes ? json::Value(*e.idle_minutes) : json::Value(nullptr);
        out.push_back(std::move(item));
    }
    return out;
}

std::span<const EngineCommand> engine_commands() {
    static constexpr std::array<EngineCommand, 12> table{{
        {"agent_status", agent_status_command},
        {"agent_totals", agent_totals_command},
        {"set_totals_period", set_totals_period_command},
        {"start_timer", start_timer_command},
        {"pause_timer", pause_timer_command},
        {"quit_app", quit_app_command},
        {"set_note_draft", set_note_draft_command},
        {"take_pending_link", take_pending_link_command},
        {"dismiss_auto_stop", dismiss_auto_stop_command},
        {"dismiss_name_notice", dismiss_name_notice_command},
        {"rename_not_now", rename_not_now_command},
        {"activity_for_day", activity_for_day_command},
    }};
    return table;
}

}  // namespace qv
