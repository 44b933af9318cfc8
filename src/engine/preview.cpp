#include "engine/preview.hpp"

#include <array>
#include <optional>

#include "base/enum_table.hpp"
#include "engine/reporting.hpp"
#include "store/entries.hpp"
#include "store/sent.hpp"

namespace qv {

namespace {

constexpr auto kPreviewWindowErrors = std::to_array<EnumText<PreviewWindowError>>({
    {PreviewWindowError::ShowFailed, "preview_show_failed", "Quenlor Varez could not show the screenshot preview."},
    {PreviewWindowError::CloseTimedOut, "preview_close_timed_out",
     "Quenlor Varez could not close the screenshot preview before the next screenshot."},
});
static_assert(covers_in_order(kPreviewWindowErrors));

}  // namespace

std::string_view display(PreviewWindowError e) { return sentence_of(kPreviewWindowErrors, e); }

std::expected<std::int64_t, EngineError> coverage_seconds(EngineCore& core) {
    auto schedule = screenshot_schedule(core);
    if (!schedule) return std::unexpected(schedule.error());
    return coverage_window_seconds(*schedule);
}

namespace {

std::string text_of(EngineError e) { return engine_error_text(std::move(e)); }
std::string text_of(const StoreError& e) { return engine_error_text(EngineError(e)); }

std::string already_sent() { return text_of(EngineError::of(EngineError::Kind::PreviewSent)); }

}  // namespace

std::expected<std::int64_t, std::string> discard_screenshot(EngineContext& ctx, const Uuid& id) {
    auto coverage = coverage_seconds(*ctx.core);
    if (!coverage) return std::unexpected(text_of(std::move(coverage.error())));
    const Millis now = ctx.clock.now_ms();
    std::optional<Millis> deadline;
    {
        auto s = lock_engine_state(*ctx.core);
        if (!s) return std::unexpected(text_of(std::move(s.error())));
        const auto& pending = (*s)->pending_preview;
        if (pending && pending->screenshot_id == id) deadline = pending->sends_at - 3'000;
    }
    if (!deadline || now >= *deadline) return std::unexpected(already_sent());

    std::expected<std::optional<ScreenshotDiscard>, StoreError> done = std::nullopt;
    {
        auto db = lock_database(*ctx.core);
        if (!db) return std::unexpected(text_of(std::move(db.error())));
        done = discard_held_screenshot(**db, id, now, *coverage);
    }
    if (!done) return std::unexpected(text_of(done.error()));
    if (!*done) return std::unexpected(already_sent());

    std::optional<PendingPreview> dropped;  // wipes its screens when it goes, outside the lock
    {
        auto s = lock_engine_state(*ctx.core);
        if (!s) return std::unexpected(text_of(std::move(s.error())));
        auto& pending = (*s)->pending_preview;
        if (pending && pending->screenshot_id == id) {
            dropped = std::move(pending);
            pending.reset();
        }
    }
    return ((*done)->captured_at - (*done)->covers_from) / 1000 / 60;
}

void preview_window_task(PreviewContext& ctx, std::chrono::milliseconds wait, const Uuid& id, std::stop_token stop) {
    if (wait.count() > 0 && ctx.sleeper.wait(wait, stop) == WaitResult::Stopped) return;
    auto released = release_preview(*ctx.engine.core, id);
    if (!released) {
        record_failure(ctx.engine, text_of(std::move(released.error())));
        return;
    }
    if (!*released) return;
    ctx.engine.port.wake_sync();
    if (!ctx.windows.close_preview_window())
        record_failure(ctx.engine, std::string(display(PreviewWindowError::ShowFailed)));
}

void release_on_window_close(PreviewContext& ctx) {
    // Taken out first so its images are wiped whether or not the release below succeeds.
    std::optional<PendingPreview> taken;
    if (auto s = lock_engine_state(*ctx.engine.core)) {
        taken = std::move((*s)->pending_preview);
        (*s)->pending_preview.reset();
    } else {
        record_failure(ctx.engine, text_of(std::move(s.error())));
        return;
    }
    if (!taken) return;
    std::expected<bool, StoreError> changed = false;
    {
        auto db = lock_database(*ctx.engine.core);
        if (!db) {
            record_failure(ctx.engine, text_of(std::move(db.error())));
            return;
        }
        changed = release_outbox_screenshot(**db, taken->screenshot_id);
    }
    if (!changed) {
        record_failure(ctx.engine, text_of(changed.error()));
        return;
    }
    if (*changed) ctx.engine.port.wake_sync();
}

namespace {

std::expected<Uuid, std::string> screenshot_id_arg(const json::Value& args, std::string_view command) {
    auto text = CommandArgs(args, command).uuid("screenshotId");
    if (!text) return std::unexpected(text.error());
    auto id = Uuid::parse(*text);
    if (!id) return std::unexpected(CommandArgs(args, command).error("screenshotId", id.error()));
    return *id;
}

}  // namespace

CommandResult keep_preview_command(PreviewContext& ctx, const json::Value& args) {
    auto id = screenshot_id_arg(args, "keep_preview");
    if (!id) return std::unexpected(id.error());
    auto released = release_preview(*ctx.engine.core, *id);
    if (!released) return std::unexpected(text_of(std::move(released.error())));
    ctx.engine.port.wake_sync();
    if (!ctx.windows.close_preview_window())
        return std::unexpected(std::string(display(PreviewWindowError::ShowFailed)));
    return json::Value(nullptr);
}

CommandResult discard_preview_command(PreviewContext& ctx, const json::Value& args) {
    auto id = screenshot_id_arg(args, "discard_preview");
    if (!id) return std::unexpected(id.error());
    auto minutes = discard_screenshot(ctx.engine, *id);
    if (!minutes) return std::unexpected(std::move(minutes.error()));
    ctx.engine.port.wake_sync();
    emit_status_changed(ctx.engine);
    if (!ctx.windows.close_preview_window())
        return std::unexpected(std::string(display(PreviewWindowError::ShowFailed)));
    return json::Value(*minutes);
}

CommandResult preview_capture_command(PreviewContext& ctx, const json::Value&) {
    Uuid id;
    Millis captured = 0, covers = 0, sends = 0;
    std::vector<std::string> screens;
    {
        auto s = lock_engine_state(*ctx.engine.core);
        if (!s) return std::unexpected(text_of(std::move(s.error())));
        const auto& pending = (*s)->pending_preview;
        if (!pending) return json::Value(nullptr);
        id = pending->screenshot_id;
        captured = pending->captured_at;
        covers = pending->covers_from;
        sends = pending->sends_at;
        screens = pending->screens;
    }
    json::Value out = json::Value::object();
    out["screenshotId"] = id.to_string();
    out["capturedAtMs"] = captured;
    out["coversFromMs"] = covers;
    out["sendsAtMs"] = sends;
    json::Value list = json::Value::array();
    // Moved, not copied: the reply holds the only copy, which the bridge wipes once sent.
    for (auto& text : screens) list.push_back(std::move(text));
    out["screens"] = std::move(list);
    return out;
}

std::span<const PreviewCommand> preview_commands() {
    static constexpr std::array<PreviewCommand, 3> table{{
        {"preview_capture", preview_capture_command, false},
        {"keep_preview", keep_preview_command, true},
        {"discard_preview", discard_preview_command, true},
    }};
    return table;
}

}  // namespace qv
