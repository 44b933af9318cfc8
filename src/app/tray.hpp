#pragma once
// The tray icon with its three-item menu, and the "toggle" item that follows the timer.
#include <expected>
#include <optional>
#include <string>

#include "app/popover.hpp"
#include "desktop/app.hpp"
#include "desktop/tray.hpp"

namespace qv::app {

class Shell;

// 16, 20, 24 or 32 pixels for the primary screen's scale (none: 16).
desktop::Rgba tray_icon_for_scale(std::optional<double> scale);
std::expected<void, std::string> build_tray(Shell& shell, bool running);
void on_tray_menu_event(Shell& shell, const std::string& id);
// A left click released on the icon: the owner window during an owner session, else the
// popover toggled, opened beside the icon.
void on_tray_icon_event(Shell& shell, const desktop::TrayIconEvent& event);
// The scale of the screen that holds the icon's centre, checked against the pointer where it
// is known; none when no screen holds the centre.
std::optional<double> anchor_scale(const ScreenList& list, double cx, double cy, std::optional<desktop::Point> pointer);
// `CommandError("...")`, the message quoted with its quotes, backslashes and control
// characters escaped.
std::string command_error_debug(std::string_view message);
// Main thread.
void refresh_tray_timer_item(Shell& shell);

}  // namespace qv::app
