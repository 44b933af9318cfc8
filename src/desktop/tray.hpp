#pragma once
// The tray icon with its menu, over libayatana-appindicator3 loaded at run time.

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
};

struct TrayImpl;

class Tray {
public:
    Tray() = default;
    explicit Tray(std::shared_ptr<TrayImpl> impl) : impl_(std::move(impl)) {}
    // False when no indicator library could be loaded: there is no icon at all.
    bool available() const;
    // Why the icon is not (yet) visible, as an event code ("tray_library_missing",
    // "tray_host_missing"), or empty. With no host at start the indicator stays ready and
    // shows up when a host appears.
    std::string problem() const;
    // Main thread, or posted from any other.
    std::expected<void, std::string> set_item_text(const std::string& id, std::string text) const;

private:
    std::shared_ptr<TrayImpl> impl_;
};

// Builds the icon and its menu on the main thread. Menu clicks reach on_menu with the item's
// id on the main loop. The platform's indicators open the menu on any click and report no
// click position, so there is no separate icon-click event.
std::expected<Tray, std::string> create_tray(App& app, TrayOptions options,
                                             std::function<void(const std::string&)> on_menu);

}  // namespace qv::desktop
