#include "app/windows.hpp"

#include <array>
#include <memory>
#include <optional>

#include "api/commands.hpp"
#include "app/context/config.hpp"
#include "app/popover.hpp"
#include "app/shell.hpp"
#include "base/enum_table.hpp"
#include "engine/core.hpp"
#include "engine/reporting.hpp"

namespace qv::app {

std::optional<desktop::Window> find_window(Shell& shell, std::string_view label) {
    if (!shell.app) return std::nullopt;
    return shell.app->find_window(label);
}

OpenOutcome open_or_focus_window(Shell& shell, desktop::WindowOptions options) {
    if (auto w = find_window(shell, options.label)) {
        if (!w->show()) return OpenOutcome::failed;
        if (!w->set_focus()) return OpenOutcome::failed;
        return OpenOutcome::shown;
    }
    shell.spawn_blocking([&shell, o = std::move(options)]() mutable {
        if (!shell.app || !shell.app->create_window(std::move(o))) shell.log_event("window_open_failed");
    });
    return OpenOutcome::building;
}

desktop::WindowOptions today_window_options(const std::optional<std::string>& choice) {
    desktop::WindowOptions w;
    w.label = "today";
    w.url = "index.html?view=today";
    if (choice) w.url += "&break=" + *choice;
    w.title = std::string(product_name);
    w.width = 1100;
    w.height = 760;
    w.min_width = 420;
    w.min_height = 560;
    return w;
}

desktop::WindowOptions owner_window_options() {
    desktop::WindowOptions w;
    w.label = "owner";
    w.url = "index.html?view=owner";
    w.title = std::string(product_name);
    w.width = 1180;
    w.height = 800;
    w.min_width = 420;
    w.min_height = 560;
    w.content_protected = true;
    return w;
}

desktop::WindowOptions preview_window_options() {
    desktop::WindowOptions w;
    w.label = "preview";
    w.url = "index.html?view=preview";
    w.title = std::string(product_name);
    w.width = 420;
    w.height = 520;
    w.always_on_top = true;
    w.content_protected = true;
    return w;
}

std::expected<void, std::string> show_owner_window(Shell& shell) {
    if (open_or_focus_window(shell, owner_window_options()) == OpenOutcome::failed) {
        return std::unexpected(std::string(kWindowOpenText));
    }
    return {};
}

std::expected<void, std::string> lock_owner_window(Shell& shell, OwnerLockReason reason) {
    return shell.emit_to("owner", "owner-lock", json::Value(std::string(display(reason))));
}

namespace {

constexpr auto kCloseFailureEvents = std::to_array<EnumName<CloseFailure>>({
    {CloseFailure::lock, "window_close_lock_failed"},
    {CloseFailure::hide, "window_hide_failed"},
    {CloseFailure::destroy, "window_destroy_failed"},
    {CloseFailure::ask, "today_close_ask_failed"},
});
static_assert(covers_in_order(kCloseFailureEvents));

}  // namespace

std::string_view close_failure_event(CloseFailure f) { return name_of(kCloseFailureEvents, f); }

std::span<const CloseStep> close_steps_for(std::string_view label, bool today_unsaved) {
    static constexpr std::array owner{CloseStep::lock_owner_window, CloseStep::hide_window};
    static constexpr std::array today_saved{CloseStep::hide_window};
    static constexpr std::array today_unsaved_steps{CloseStep::ask_today_window};
    static constexpr std::array preview{CloseStep::release_preview};
    static constexpr std::array other{CloseStep::hide_popover};
    if (label == "owner") return owner;
    if (label == "today") return today_unsaved ? std::span<const CloseStep>(today_unsaved_steps) : today_saved;
    if (label == "preview") return preview;
    return other;
}

std::optional<CloseFailure> run_close_steps(Shell& shell, const desktop::Window& window,
                                            std::span<const CloseStep> steps) {
    for (auto step : steps) {
        switch (step) {
        case CloseStep::release_preview: release_on_window_close(shell.preview_ctx); break;
        case CloseStep::lock_owner_window:
            if (!lock_owner_window(shell, OwnerLockReason::closed)) return CloseFailure::lock;
            break;
        case CloseStep::hide_window:
            if (!window.hide()) return CloseFailure::hide;
            break;
        case CloseStep::destroy_window:
            if (!window.destroy()) return CloseFailure::destroy;
            break;
        case CloseStep::hide_popover: hide_popover(shell); break;
        case CloseStep::ask_today_window:
            if (!shell.emit_to("today", "today-close-requested", json::Value(nullptr))) return CloseFailure::ask;
            break;
        }
    }
    return std::nullopt;
}

std::expected<void, std::string> close_owner_window(Shell& shell) {
    auto w = find_window(shell, "owner");
    if (!w) return {};
    static constexpr std::array steps{CloseStep::lock_owner_window, CloseStep::destroy_window};
    if (run_close_steps(shell, *w, steps)) return std::unexpected(std::string(kWindowOpenText));
    return {};
}

void on_window_event(Shell& shell, const desktop::Window& window, desktop::WindowEvent& event) {
    switch (event.kind) {
    case desktop::WindowEventKind::focus_lost: hide_popover(shell); return;
    case desktop::WindowEventKind::focus_gained: {
        // A report already queued or waiting for its answer carries the same status, so a
        // focus change meanwhile adds nothing.
        auto claim = shell.state.slots.capture_report.try_claim();
        if (!claim) return;
        auto held = std::make_shared<std::optional<SingleFlight::Claim>>(std::move(claim));
        shell.spawn(TaskLane::agent,
                    [&shell, held] { api::after_window_focus_refresh(shell.api_ctx, std::move(*held)); });
        return;
    }
    case desktop::WindowEventKind::close_requested: {
        const auto steps = close_steps_for(window.label(), shell.state.today_unsaved.load());
        if (steps.front() != CloseStep::release_preview) event.prevent_close = true;
        if (auto f = run_close_steps(shell, window, steps)) shell.log_event(close_failure_event(*f));
        return;
    }
    }
}

namespace {
constexpr std::array<std::string_view, 2> kBreakChoices{"meal", "personal"};
constexpr std::array<std::string_view, 4> kViews{"popover", "today", "owner", "preview"};
}  // namespace

CommandResult open_today_command(Shell& shell, const json::Value& args) {
    auto choice = CommandArgs(args, "open_today").optional_word("choice", kBreakChoices);
    if (!choice) return std::unexpected(choice.error());
    switch (open_or_focus_window(shell, today_window_options(*choice))) {
    case OpenOutcome::failed: return std::unexpected(std::string(kTodayWindowText));
    case OpenOutcome::building: return json::Value(nullptr);
    case OpenOutcome::shown:
        if (*choice && !shell.emit_to("today", "today-break", json::Value(**choice))) {
            return std::unexpected(std::string(kTodayWindowText));
        }
        return json::Value(nullptr);
    }
    return json::Value(nullptr);
}

CommandResult hide_today_command(Shell& shell, const json::Value&) {
    auto w = find_window(shell, "today");
    if (!w) return json::Value(nullptr);
    if (!w->hide()) return std::unexpected(std::string(kTodayWindowText));
    return json::Value(nullptr);
}

CommandResult set_today_unsaved_command(Shell& shell, const json::Value& args) {
    auto unsaved = CommandArgs(args, "set_today_unsaved").boolean("unsaved");
    if (!unsaved) return std::unexpected(unsaved.error());
    shell.state.today_unsaved.store(*unsaved);
    return json::Value(nullptr);
}

CommandResult record_view_failure_command(Shell& shell, const json::Value& args) {
    auto view = CommandArgs(args, "record_view_failure").word("view", kViews);
    if (!view) return std::unexpected(view.error());
    shell.log_event("view_failed_" + *view);
    return json::Value(nullptr);
}

CommandResult has_window_material_command(Shell& shell, const json::Value&) {
    return json::Value(shell.state.window_material);
}

CommandResult open_owner_window_command(Shell& shell, const json::Value&) {
    if (auto r = show_owner_window(shell); !r) return std::unexpected(r.error());
    return json::Value(nullptr);
}

}  // namespace qv::app
