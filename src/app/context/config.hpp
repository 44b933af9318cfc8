#pragma once
// The application's constant configuration: identity, the popover window "main", the
// content security policy, add-on settings, per-window capabilities, package information
// and the default window icon. Built once at start; nothing here reads the outside world.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/context/assets.hpp"
#include "base/product.hpp"
#include "desktop/app.hpp"

namespace qv::app {

inline constexpr std::string_view app_identifier = qv::kAppIdentifier;
inline constexpr std::string_view product_name = "Quenlor Varez";
inline constexpr std::string_view app_version = qv::kAppVersion;

struct SemanticVersion {
    int major = 0, minor = 0, patch = 0;
    friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string build_name;
};

struct UrlSchemeSettings {
    std::vector<std::string> schemes;  // registered for the user at start
};

struct UpdaterSettings {
    std::string pubkey;  // base64 of the two-line minisign public key text
    bool require_signed_version = true;
    std::string windows_install_mode;  // read on other systems only
};

struct AppContext {
    std::string identifier;
    std::string product_name;
    SemanticVersion version;
    desktop::WindowOptions main_window;
    std::string csp;
    UrlSchemeSettings url_scheme;
    UpdaterSettings updater;
    std::map<std::string, std::set<std::string>> capabilities;
    PackageInfo package;
    desktop::Rgba default_icon;
    const AssetTable* assets = nullptr;
};

// The ten policy directives joined by "; ".
std::string content_security_policy();
desktop::WindowOptions main_window_options();
// Window label -> the framework commands its pages may call.
std::map<std::string, std::set<std::string>> window_capabilities();
// 32 x 32 RGBA, 4,096 bytes.
desktop::Rgba default_window_icon();

AppContext build_generated_context(const AssetTable& assets);
// What the desktop framework is built from.
desktop::AppConfig desktop_config(const AppContext& context);

}  // namespace qv::app
