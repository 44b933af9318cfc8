#include "engine/reporting.hpp"

#include <fmt/format.h>

#include "store/event_log.hpp"

namespace qv {
namespace {

void append_code(EngineContext& ctx, std::string_view code) {
    if (!ctx.log_folder) return;
    const Millis now = ctx.clock.now_ms();
    auto r = append_log_line(*ctx.log_folder, code, now);
    if (!r) record_failure(ctx, fmt::format("event log failed: {}", r.error()));
}

}  // namespace

void log_event(EngineContext& ctx, std::string_view code) { append_code(ctx, code); }

void record_failure(EngineContext& ctx, std::optional<std::string> text) {
    {
        auto s = ctx.core->state.lock();
        if (s) {
            (*s)->last_failure = std::move(text);
            return;
        }
    }
    (void)emit_agent_failure(ctx, EngineError::poisoned().display());
}

std::expected<void, std::string> emit_agent_failure(EngineContext& ctx, std::string_view text) {
    return ctx.port.send_agent_failure(text);
}

void emit_status_changed(EngineContext& ctx) {
    log_unsaved_activity(ctx);
    ctx.port.queue_tray_refresh();
    ctx.port.send_status_changed();
}

void log_unsaved_activity(EngineContext& ctx) {
    if (ctx.core->activity_not_saved.exchange(false)) append_code(ctx, "activity_not_saved");
}

std::string engine_error_text(EngineError e) { return e.display(); }

}  // namespace qv
