#include "app/context/config.hpp"

#include <algorithm>
#include <cmath>

namespace qv::app {

#ifndef QV_UPDATE_PUBKEY
#error "QV_UPDATE_PUBKEY must name the update verification key"
#endif

std::string content_security_policy() {
    // The bridge is a script message handler, not a network request, so connect-src opens
    // nothing: the page has no way to reach the network.
    static constexpr std::string_view directives[] = {
        "default-src 'self'", "script-src 'self' 'wasm-unsafe-eval'",
        "style-src 'self'",   "img-src 'self' data: blob:",
        "font-src 'self'",    "connect-src 'none'",
        "object-src 'none'",  "base-uri 'none'",
        "form-action 'none'", "frame-ancestors 'none'",
    };
    std::string out;
    for (auto d : directives) {
        if (!out.empty()) out += "; ";
        out += d;
    }
    return out;
}

desktop::WindowOptions main_window_options() {
    desktop::WindowOptions w;
    w.label = "main";
    w.url = "index.html";
    w.title = std::string(product_name);
    w.width = 340;
    w.height = 480;
    w.visible = false;
    w.decorations = false;
    w.transparent = true;
    w.always_on_top = true;
    w.skip_taskbar = true;
    w.focus = true;
    w.resizable = false;
    w.maximizable = false;
    w.minimizable = false;
    w.content_protected = false;
    return w;
}

std::map<std::string, std::set<std::string>> window_capabilities() {
    const std::set<std::string> events = {"listen", "unlisten"};
    // "preview" has no grant: its page calls application commands only.
    return {{"main", events}, {"owner", events}, {"today", events}};
}

desktop::Rgba default_window_icon() {
    // A rounded square in the product's teal with a light clock hand.
    desktop::Rgba icon;
    icon.width = icon.height = 32;
    icon.pixels.resize(32 * 32 * 4);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const double cx = std::abs(x + 0.5 - 16.0), cy = std::abs(y + 0.5 - 16.0);
            const double r = 6.0, h = 16.0 - r;
            const double dx = std::max(cx - h, 0.0), dy = std::max(cy - h, 0.0);
            const double outside = std::sqrt(dx * dx + dy * dy) - r;
            const double alpha = std::clamp(0.5 - outside, 0.0, 1.0);
            const bool hand = (x >= 15 && x <= 16 && y >= 8 && y <= 16) || (y >= 15 && y <= 16 && x >= 15 && x <= 22);
            auto* p = &icon.pixels[static_cast<std::size_t>(y * 32 + x) * 4];
            p[0] = hand ? 0xF4 : 0x0E;
            p[1] = hand ? 0xF7 : 0x7C;
            p[2] = hand ? 0xF6 : 0x7B;
            p[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
        }
    }
    return icon;
}

namespace {

// The version's numbers, read from the one text that holds it.
constexpr SemanticVersion parse_version(std::string_view text) {
    int parts[3] = {0, 0, 0};
    int i = 0;
    for (char ch : text) {
        if (ch == '.') {
            ++i;
        } else if (i < 3) {
            parts[i] = parts[i] * 10 + (ch - '0');
        }
    }
    return SemanticVersion{parts[0], parts[1], parts[2]};
}
constexpr SemanticVersion version = parse_version(app_version);
static_assert(app_version.find_first_not_of("0123456789.") == std::string_view::npos, "the version is three numbers");

}  // namespace

AppContext build_generated_context(const AssetTable& assets) {
    AppContext c;
    c.identifier = std::string(app_identifier);
    c.product_name = std::string(product_name);
    c.version = version;
    c.main_window = main_window_options();
    c.csp = content_security_policy();
    c.url_scheme.schemes = {"kestravon"};
    c.updater.pubkey = QV_UPDATE_PUBKEY;
    c.updater.require_signed_version = true;
    c.updater.windows_install_mode = "passive";
    c.capabilities = window_capabilities();
    c.package = PackageInfo{std::string(product_name), c.version, "", "", "kestravon_agent"};
    c.default_icon = default_window_icon();
    c.assets = &assets;
    return c;
}

desktop::AppConfig desktop_config(const AppContext& c) {
    desktop::AppConfig cfg;
    cfg.identifier = c.identifier;
    cfg.product_name = c.product_name;
    cfg.csp = c.csp;
    const AssetTable* table = c.assets;
    cfg.assets = [table](std::string_view key) -> std::optional<std::vector<std::uint8_t>> {
        if (!table) return std::nullopt;
        return table->lookup(key);
    };
    cfg.capabilities = c.capabilities;
    cfg.windows = {c.main_window};
    cfg.default_icon = c.default_icon;
    return cfg;
}

}  // namespace qv::app
