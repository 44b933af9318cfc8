#include "app/popover.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "app/shell.hpp"
#include "app/windows.hpp"
#include "base/enum_table.hpp"
#include "desktop/shell_support.hpp"
#include "engine/reporting.hpp"
#include "sync/driver.hpp"

namespace qv::app {

namespace {

constexpr auto kPopoverErrors = std::to_array<EnumText<PopoverError>>({
    {PopoverError::window_missing, "popover_window_missing", "the popover window is missing"},
    {PopoverError::screens_unavailable, "popover_screens_unavailable", "the screens could not be read"},
    {PopoverError::move_failed, "popover_move_failed", "the popover could not be moved"},
    {PopoverError::resize_failed, "popover_resize_failed", "the popover could not be resized"},
    {PopoverError::show_failed, "popover_show_failed", "the popover could not be shown"},
    {PopoverError::hide_failed, "popover_hide_failed", "the popover could not be hidden"},
    {PopoverError::focus_failed, "popover_focus_failed", "the popover could not be focused"},
});
static_assert(covers_in_order(kPopoverErrors));

}  // namespace

std::string_view popover_event_code(PopoverError e) { return name_of(kPopoverErrors, e); }

std::string_view popover_error_text(PopoverError e) { return sentence_of(kPopoverErrors, e); }

namespace {

bool usable_scale(double s) { return std::isnormal(s) && s > 0; }

bool contains(double x, double y, double w, double h, double px, double py) {
    return x <= px && px < x + w && y <= py && py < y + h;
}

double fit_height(double free_physical, double s, double preferred) {
    double h = std::floor(free_physical / s);
    h = std::max(h, kPopoverMinHeight);
    return std::min(h, preferred);
}

// The popover's left edge for a wanted centre, held 8 px inside the work area's sides (the
// left one winning when the area is too narrow).
double left_edge(const desktop::ScreenInfo& sc, double s, double centre) {
    const double min_x = sc.work_x + kPopoverMargin * s;
    const double max_x = std::max(sc.work_x + sc.work_width - kPopoverWidth * s - kPopoverMargin * s, min_x);
    return std::clamp(centre - kPopoverWidth / 2 * s, min_x, max_x);
}

}  // namespace

PopoverPlacement place_popover_on(const ScreenList& list, const std::optional<PopoverAnchor>& anchor,
                                  std::optional<double> content_height) {
    const double preferred = content_height ? std::max(*content_height, kPopoverMinHeight) : kPopoverDefaultHeight;
    if (anchor && !list.screens.empty()) {
        const double cx = anchor->x + anchor->width / 2;
        const double cy = anchor->y + anchor->height / 2;
        for (const auto& sc : list.screens) {
            if (!usable_scale(sc.scale) || sc.scale != anchor->scale) continue;
            if (!contains(sc.x, sc.y, sc.width, sc.height, cx, cy)) continue;
            const double s = sc.scale;
            const double T = sc.work_y, B = T + sc.work_height;
            PopoverPlacement p;
            p.scale = s;
            p.x = left_edge(sc, s, cx);
            if (T + sc.work_height / 2 > cy) {
                const double y = std::max(anchor->y + anchor->height, T) + kPopoverGap * s;
                const double h = fit_height(B - kPopoverMargin * s - y, s, preferred);
                p.height = std::ceil(h * s);
                p.top = y;
            } else {
                const double e = std::min(anchor->y, B) - kPopoverGap * s;
                const double h = fit_height(e - T - kPopoverMargin * s, s, preferred);
                p.height = std::ceil(h * s);
                p.top = e - p.height;
            }
            return p;
        }
    }
    const auto& f = list.fallback;
    const double s = usable_scale(f.scale) ? f.scale : 1.0;
    const double T = f.work_y, B = T + f.work_height;
    PopoverPlacement p;
    p.scale = s;
    p.x = left_edge(f, s, f.work_x + f.work_width);
    p.top = T + kPopoverMargin * s;
    p.height = std::ceil(fit_height(B - kPopoverMargin * s - p.top, s, preferred) * s);
    return p;
}

std::expected<ScreenList, PopoverError> read_screens(Shell& shell) {
    if (!shell.app) return std::unexpected(PopoverError::screens_unavailable);
    auto screens = shell.app->screens();
    if (!screens) return std::unexpected(PopoverError::screens_unavailable);
    auto primary = shell.app->primary_screen();
    if (!primary) return std::unexpected(PopoverError::screens_unavailable);
    ScreenList out;
    out.screens = std::move(*screens);
    if (*primary) {
        out.fallback = **primary;
    } else if (!out.screens.empty()) {
        out.fallback = out.screens.front();
    } else {
        return std::unexpected(PopoverError::screens_unavailable);
    }
    return out;
}

std::optional<PopoverError> place_popover(Shell& shell, const desktop::Window& window) {
    auto screens = read_screens(shell);
    if (!screens) return screens.error();
    const bool placed_by_compositor = !window.placeable();
    const bool shown = placed_by_compositor && window.is_visible().value_or(false);
    PopoverPlacement p;
    {
        std::lock_guard lock(shell.state.popover.mutex);
        p = place_popover_on(*screens, shell.state.popover.state.anchor, shell.state.popover.state.content_height);
        auto& at_show = shell.state.popover.shown_height;
        if (shown && at_show) {
            p.height = std::min(p.height, *at_show);
        } else if (placed_by_compositor && !shown) {
            at_show = p.height;
        }
    }
    const double s = p.scale;
    auto move1 = window.set_position(p.x / s, p.top / s);
    auto resize = window.set_size(kPopoverWidth * s / s, p.height / s);
    auto move2 = window.set_position(p.x / s, p.top / s);
    if (!move1) return PopoverError::move_failed;
    if (!resize) return PopoverError::resize_failed;
    if (!move2) return PopoverError::move_failed;
    return std::nullopt;
}

void present_popover(Shell& shell) {
    auto w = find_window(shell, "main");
    if (!w) {
        shell.log_event(popover_event_code(PopoverError::window_missing));
        return;
    }
    if (shell.app && desktop::resume_page(*shell.app, "main")) {
        std::lock_guard lock(shell.state.popover.mutex);
        shell.state.popover.page_reported = false;
    }
    ++shell.state.popover.visibility_changes;
    if (auto e = place_popover(shell, *w)) shell.log_event(popover_event_code(*e));
    if (!w->show()) shell.log_event(popover_event_code(PopoverError::show_failed));
    if (!w->set_focus()) shell.log_event(popover_event_code(PopoverError::focus_failed));
}

namespace {

void show_on_main(Shell& shell) {
    // A suspended page starts loading now; its report is the one that sizes the window.
    const bool reloaded = desktop::resume_page(*shell.app, "main");
    bool known = false;
    {
        std::lock_guard lock(shell.state.popover.mutex);
        if (reloaded) shell.state.popover.page_reported = false;
        known = shell.state.popover.state.content_height.has_value() && shell.state.popover.page_reported;
        shell.state.popover.state.show_pending = !known;
    }
    if (known) {
        present_popover(shell);
        return;
    }
    // The page lays itself out in the window mapped unseen, and its report presents the popover
    // at its own height: no frame at a height it does not keep.
    auto w = find_window(shell, "main");
    const bool staged = w && !place_popover(shell, *w) && w->show_unseen();
    if (!staged) {
        // Where a window cannot be mapped unseen (Wayland) the hidden page reports nothing:
        // shown now, with the height last known.
        show_pending_popover(shell);
        return;
    }
    if (!shell.app->post_to_main_after(std::chrono::milliseconds(1500), [&shell] { show_pending_popover(shell); })) {
        shell.log_event(popover_event_code(PopoverError::show_failed));
    }
}

}  // namespace

void show_popover(Shell& shell) {
    sync::request_fresh_totals(shell.state.slots, *shell.state.sync_wake);
    if (!shell.app) {
        std::lock_guard lock(shell.state.popover.mutex);
        shell.state.popover.state.show_pending = !shell.state.popover.state.content_height.has_value();
        return;
    }
    ++shell.state.popover.visibility_changes;
    if (shell.app->on_main_thread()) {
        show_on_main(shell);
    } else if (!shell.app->post_to_main([&shell] { show_on_main(shell); })) {
        shell.log_event(popover_event_code(PopoverError::show_failed));
    }
}

void show_pending_popover(Shell& shell) {
    bool pending = false;
    {
        std::lock_guard lock(shell.state.popover.mutex);
        pending = std::exchange(shell.state.popover.state.show_pending, false);
    }
    if (pending) present_popover(shell);
}

void hide_popover(Shell& shell) {
    {
        // A show still waiting for the page's report is overridden by the hide.
        std::lock_guard lock(shell.state.popover.mutex);
        shell.state.popover.state.show_pending = false;
    }
    auto w = find_window(shell, "main");
    if (!w) {
        shell.log_event(popover_event_code(PopoverError::window_missing));
        return;
    }
    if (!w->hide()) {
        shell.log_event(popover_event_code(PopoverError::hide_failed));
        return;
    }
    if (shell.app && shell.app->on_main_thread()) plan_popover_suspension(shell);
}

void plan_popover_suspension(Shell& shell) {
    // The day is spent with the popover hidden: after a while its page gives its web process
    // (memory and timers) back until the next show, which loads it again.
    const auto change = ++shell.state.popover.visibility_changes;
    shell.app->post_to_main_after(shell.state.popover.suspend_after, [&shell, change] {
        if (shell.state.popover.visibility_changes != change) return;
        {
            std::lock_guard lock(shell.state.popover.mutex);
            if (shell.state.popover.state.show_pending) return;
        }
        auto w = find_window(shell, "main");
        auto visible = w ? w->is_visible() : std::expected<bool, std::string>(false);
        if (visible && !*visible) desktop::suspend_page(*shell.app, "main");
    });
}

CommandResult fit_window_height_command(Shell& shell, const json::Value& args) {
    auto height = CommandArgs(args, "fit_window_height").number("height");
    if (!height) return std::unexpected(height.error());
    {
        std::lock_guard lock(shell.state.popover.mutex);
        shell.state.popover.state.content_height = *height;
        shell.state.popover.page_reported = true;
    }
    std::optional<PopoverError> outcome;
    if (auto w = find_window(shell, "main")) {
        outcome = place_popover(shell, *w);
    } else {
        outcome = PopoverError::window_missing;
    }
    if (outcome) shell.log_event(popover_event_code(*outcome));
    show_pending_popover(shell);
    if (outcome) return std::unexpected(std::string(popover_error_text(*outcome)));
    return json::Value(nullptr);
}

}  // namespace qv::app
