#pragma once
// The tray icon with its three-item menu, and the "toggle" item that follows the timer.
#include <expected>
#include <optional>
#include <string>

#include "desktop/app.hpp"

namespace qv::app {

class Shell;

// 16, 20, 24 or 32 pixels for the primary screen's scale (none: 16).
desktop::Rgba tray_icon_for_scale(std::optional<double> scale);
std::expected<void, std::string> build_tray(Shell& shell, bool running);
void on_tray_menu_event(Shell& shell, const std::string& id);
// Main thread.
void refresh_tray_timer_item(Shell& shell);

}  // namespace qv::app
