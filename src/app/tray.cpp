#include "app/tray.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/context/config.hpp"
#include "app/popover.hpp"
#include "app/shell.hpp"
#include "app/windows.hpp"
#include "desk/session.hpp"
#include "desktop/tray.hpp"
#include "engine/core.hpp"
#include "engine/timer.hpp"

namespace qv::app {

namespace {

constexpr std::string_view kStart = "Start Timer";
constexpr std::string_view kPause = "Pause Timer";

// The product mark, a teal rounded square with a light clock hand, drawn at the icon size.
desktop::Rgba draw_mark(int size) {
    desktop::Rgba icon;
    icon.width = icon.height = size;
    icon.pixels.resize(static_cast<std::size_t>(size) * size * 4);
    const double half = size / 2.0, radius = size * 6.0 / 32.0, inner = half - radius;
    const double hand = std::max(1.0, size / 16.0);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double px = x + 0.5 - half, py = y + 0.5 - half;
            const double dx = std::max(std::abs(px) - inner, 0.0), dy = std::max(std::abs(py) - inner, 0.0);
            const double alpha = std::clamp(0.5 - (std::sqrt(dx * dx + dy * dy) - radius), 0.0, 1.0);
            const bool vertical = std::abs(px) <= hand && py >= -size * 0.25 && py <= hand / 2;
            const bool horizontal = std::abs(py) <= hand && px >= -hand / 2 && px <= size * 0.22;
            auto* p = &icon.pixels[static_cast<std::size_t>(y * size + x) * 4];
            const bool light = vertical || horizontal;
            p[0] = light ? 0xF4 : 0x0E;
            p[1] = light ? 0xF7 : 0x7C;
            p[2] = light ? 0xF6 : 0x7B;
            p[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
        }
    }
    return icon;
}

}  // namespace

desktop::Rgba tray_icon_for_scale(std::optional<double> scale) {
    int size = 16;
    if (scale && *scale > 1.0) size = *scale <= 1.25 ? 20 : *scale <= 1.5 ? 24 : 32;
    return draw_mark(size);
}

std::expected<void, std::string> build_tray(Shell& shell, bool running) {
    if (!shell.app) return std::unexpected(std::string("the tray needs the application"));
    std::optional<double> scale;
    if (auto primary = shell.app->primary_screen(); primary && *primary) scale = (*primary)->scale;
    desktop::TrayOptions options;
    options.id = "main";
    options.icon = tray_icon_for_scale(scale);
    options.icon_at = draw_mark;
    options.tooltip = std::string(product_name);
    options.items = {
        {"toggle", std::string(running ? kPause : kStart)}, {"open", "Open Quenlor Varez"}, {"quit", "Quit"}};
    auto item = std::make_unique<TimerItem>();
    item->running.store(running);
    shell.timer_item = std::move(item);
    auto tray = desktop::create_tray(
        *shell.app, std::move(options), [&shell](const std::string& id) { on_tray_menu_event(shell, id); },
        [&shell](const desktop::TrayIconEvent& e) { on_tray_icon_event(shell, e); });
    if (!tray) return std::unexpected(tray.error());
    shell.timer_item->tray = *tray;
    if (auto problem = tray->problem(); !problem.empty()) shell.log_event(problem);
    return {};
}

void on_tray_menu_event(Shell& shell, const std::string& id) {
    if (id == "open") {
        show_popover(shell);
    } else if (id == "quit") {
        if (!quit_app(shell.engine_ctx)) show_popover(shell);
    } else if (id == "toggle" && shell.timer_item) {
        if (!switch_timer(shell.engine_ctx, shell.timer_item->running.load())) show_popover(shell);
    }
}

std::optional<double> anchor_scale(const ScreenList& list, double cx, double cy,
                                   std::optional<desktop::Point> pointer) {
    auto holds = [](double x, double y, double w, double h, double px, double py) {
        return x <= px && px < x + w && y <= py && py < y + h;
    };
    auto usable = [](double s) { return std::isnormal(s) && s > 0; };
    if (pointer) {
        const double fs = usable(list.fallback.scale) ? list.fallback.scale : 1.0;
        const double px = pointer->x / fs, py = pointer->y / fs;
        for (const auto& sc : list.screens) {
            if (!usable(sc.scale) || !holds(sc.x, sc.y, sc.width, sc.height, cx, cy)) continue;
            const double s = sc.scale;
            if (holds(sc.x / s, sc.y / s, sc.width / s, sc.height / s, px, py)) return s;
        }
    }
    for (const auto& sc : list.screens) {
        if (holds(sc.x, sc.y, sc.width, sc.height, cx, cy)) return sc.scale;
    }
    return std::nullopt;
}

std::string command_error_debug(std::string_view message) {
    std::string out = "CommandError(\"";
    for (const char c : message) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
            } else {
                out.push_back(c);
            }
        }
    }
    return out + "\")";
}

void on_tray_icon_event(Shell& shell, const desktop::TrayIconEvent& event) {
    if (event.button != 1 || event.kind != desktop::TrayIconEvent::Kind::release) return;
    if (desk::desk_session_active(shell.state.desk_session)) {
        if (auto r = show_owner_window(shell); !r) shell.record_failure(command_error_debug(r.error()));
        return;
    }
    if (auto w = find_window(shell, "main")) {
        if (auto visible = w->is_visible(); visible && *visible) {
            hide_popover(shell);
            return;
        }
    }
    if (auto screens = read_screens(shell); !screens) {
        shell.log_event(popover_event_code(screens.error()));
    } else {
        const double cx = event.x + event.width * 0.5, cy = event.y + event.height * 0.5;
        const auto scale = anchor_scale(*screens, cx, cy, shell.app->pointer_position());
        std::optional<PopoverAnchor> anchor;
        if (scale) anchor = PopoverAnchor{event.x, event.y, event.width, event.height, *scale};
        std::lock_guard lock(shell.state.popover.mutex);
        shell.state.popover.state.anchor = anchor;
    }
    show_popover(shell);
}

void refresh_tray_timer_item(Shell& shell) {
    if (!shell.timer_item) return;
    auto running = entry_running(*shell.state.engine);
    if (!running || *running == shell.timer_item->running.load()) return;
    if (shell.timer_item->tray.set_item_text("toggle", std::string(*running ? kPause : kStart))) {
        shell.timer_item->running.store(*running);
    }
}

}  // namespace qv::app
