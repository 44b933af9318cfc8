#pragma once
// The pending preview of the latest screenshot: holding it back for 60 s, releasing it (by
// the member, by closing the window, by the hold task) and discarding it, which cuts its
// covered time out of the time entry in one transaction.
#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/command_args.hpp"
#include "base/json.hpp"
#include "engine/context.hpp"
#include "engine/errors.hpp"
#include "engine/preview_port.hpp"

namespace qv {

inline constexpr Millis kPreviewHoldMs = 60'000;

enum class PreviewWindowError : std::uint8_t { ShowFailed = 0, CloseTimedOut = 1 };
std::string_view display(PreviewWindowError e);

struct PreviewContext {
    EngineContext& engine;
    PreviewPort& windows;
    Sleeper& sleeper;
};

// The coverage window of the enrolled capture template (0 s without an enrollment).
std::expected<std::int64_t, EngineError> coverage_seconds(EngineCore& core);

// Whole minutes removed, or the user text of the failure. Does everything but the window.
std::expected<std::int64_t, std::string> discard_screenshot(EngineContext& ctx, const Uuid& screenshot_id);

// Sleeps `wait`, then releases the screenshot; when it was still the pending preview, wakes
// the sync and closes the window.
void preview_window_task(PreviewContext& ctx, std::chrono::milliseconds wait, const Uuid& screenshot_id,
                         std::stop_token stop = {});

// The member closed the preview window: the pending preview is released for upload at once.
void release_on_window_close(PreviewContext& ctx);

// "screenshotId"; replies null. Asynchronous.
CommandResult keep_preview_command(PreviewContext& ctx, const json::Value& args);
// "screenshotId"; replies the whole minutes removed. Asynchronous; "status-changed" follows.
CommandResult discard_preview_command(PreviewContext& ctx, const json::Value& args);
// No arguments; replies {screenshotId, capturedAtMs, coversFromMs, sendsAtMs, screens} or null.
CommandResult preview_capture_command(PreviewContext& ctx, const json::Value& args);

struct PreviewCommand {
    std::string_view name;
    CommandResult (*run)(PreviewContext&, const json::Value&);
    bool task;  // runs as a task on the pool, else on the main thread
};

// preview_capture (main thread), keep_preview and discard_preview (tasks).
std::span<const PreviewCommand> preview_commands();

}  // namespace qv
