#pragma once
// The tray icon with its menu: a status-notifier item of our own on the session bus, its menu
// over dbusmenu, and an XEmbed status icon where only an X11 system tray exists.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/app.hpp"

namespace qv::desktop {

struct TrayItem {
    std::string id;
    std::string text;
};

struct TrayOptions {
    std::string id;
    Rgba icon;
    std::string tooltip;
    std::vector<TrayItem> items;
    // Draws the icon at a size in pixels, for an X11 tray slot that tells its size; without it
    // `icon` is scaled.
    std::function<Rgba(int)> icon_at = {};
};

// A pointer event on the icon. Status-notifier hosts report only the released left click,
// at a point (width and height 0); the XEmbed icon reports presses and releases of every
// button with the icon's own rectangle.
struct TrayIconEvent {
    enum class Kind { press, release };
    Kind kind = Kind::release;
    int button = 1;
    double x = 0, y = 0, width = 0, height = 0;  // physical pixels
};

struct TrayImpl;

class Tray {
public:
    Tray() = default;
    explicit Tray(std::shared_ptr<TrayImpl> impl) : impl_(std::move(impl)) {}
    // False when there is no tray at all.
    bool available() const;
    // Why the icon is not (yet) visible, as an event code ("tray_host_missing"), or empty.
    // With no host at start the item stays exported and registers when a host appears.
    std::string problem() const;
    // "status-notifier", "xembed", or empty.
    std::string kind() const;
    // Main thread, or posted from any other.
    std::expected<void, std::string> set_item_text(const std::string& id, std::string text) const;

private:
    std::shared_ptr<TrayImpl> impl_;
};

// Builds the icon and its menu on the main thread. Menu clicks reach on_menu with the item's
// id, icon events reach on_icon, both on the main loop.
std::expected<Tray, std::string> create_tray(App& app, TrayOptions options,
                                             std::function<void(const std::string&)> on_menu,
                                             std::function<void(const TrayIconEvent&)> on_icon = {});

}  // namespace qv::desktop
