#pragma once
// The agent's windows by label ("main", "today", "owner", "preview"), opened or focused, the
// window commands of the UI, and what closing and focus changes mean for each window.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/command_args.hpp"
#include "desktop/app.hpp"
#include "engine/tick.hpp"

namespace qv::app {

class Shell;

inline constexpr std::string_view kWindowOpenText = "Quenlor Varez could not open its window.";
inline constexpr std::string_view kTodayWindowText = "Quenlor Varez could not open the Today window.";

std::optional<desktop::Window> find_window(Shell& shell, std::string_view label);

enum class OpenOutcome : std::uint8_t { shown = 0, building = 1, failed = 2 };
// Shows and focuses the window of that label, or builds it on the blocking pool.
OpenOutcome open_or_focus_window(Shell& shell, desktop::WindowOptions options);

desktop::WindowOptions today_window_options(const std::optional<std::string>& choice);
desktop::WindowOptions owner_window_options();
desktop::WindowOptions preview_window_options();

std::expected<void, std::string> show_owner_window(Shell& shell);
std::expected<void, std::string> close_owner_window(Shell& shell);

std::expected<void, std::string> lock_owner_window(Shell& shell, OwnerLockReason reason);

enum class CloseStep : std::uint8_t {
    release_preview = 0,
    lock_owner_window = 1,
    hide_window = 2,
    destroy_window = 3,
    hide_popover = 4,
    ask_today_window = 5,
};
enum class CloseFailure : std::uint8_t { lock = 0, hide = 1, destroy = 2, ask = 3 };
std::string_view close_failure_event(CloseFailure f);

// The close steps of a close request for the label.
std::span<const CloseStep> close_steps_for(std::string_view label, bool today_unsaved);
std::optional<CloseFailure> run_close_steps(Shell& shell, const desktop::Window& window,
                                            std::span<const CloseStep> steps);

void on_window_event(Shell& shell, const desktop::Window& window, desktop::WindowEvent& event);

CommandResult open_today_command(Shell& shell, const json::Value& args);
CommandResult hide_today_command(Shell& shell, const json::Value& args);
CommandResult set_today_unsaved_command(Shell& shell, const json::Value& args);
CommandResult record_view_failure_command(Shell& shell, const json::Value& args);
CommandResult has_window_material_command(Shell& shell, const json::Value& args);
CommandResult open_owner_window_command(Shell& shell, const json::Value& args);

}  // namespace qv::app
