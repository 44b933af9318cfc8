#pragma once
// The tray popover (window "main"): placement beside the tray icon or in the top-right corner
// of the primary screen, its height from the UI's own report, show with a 1.5 s fallback
// while that report is missing, and hide.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "base/command_args.hpp"
#include "desktop/app.hpp"

namespace qv::app {

class Shell;

struct PopoverAnchor {
    double x = 0, y = 0, width = 0, height = 0;  // the tray icon, physical pixels
    double scale = 1;                            // of the screen holding the icon's centre
};

struct PopoverState {
    std::optional<PopoverAnchor> anchor;
    std::optional<double> content_height;  // logical pixels, as the UI last reported it
    bool show_pending = false;
};

// A poisoned lock does not exist here: the three fields stay usable whatever happened.
struct PopoverSlot {
    std::mutex mutex;
    PopoverState state;
    // Counts shows and hides, so that a suspension planned at a hide is dropped when the popover
    // was shown again meanwhile.
    std::atomic<std::uint64_t> visibility_changes{0};
    // Whether the page now loaded has reported its height (under `mutex`). A page hidden since
    // it loaded cannot: it measures nothing the shown window would have.
    bool page_reported = false;
    // Where the compositor places the window, the physical height it came on screen with
    // (under `mutex`): it was placed to fit at that height, and growing may run off the screen.
    std::optional<double> shown_height;
    // How long the popover stays hidden before its page gives its web process back: long enough
    // that a page the member only looked away from keeps what it shows.
    std::chrono::milliseconds suspend_after{std::chrono::minutes(10)};
};

enum class PopoverError : std::uint8_t {
    window_missing = 0,
    screens_unavailable = 1,
    move_failed = 2,
    resize_failed = 3,
    show_failed = 4,
    hide_failed = 5,
    focus_failed = 6,
};
std::string_view popover_event_code(PopoverError e);
std::string_view popover_error_text(PopoverError e);

inline constexpr double kPopoverWidth = 340;
inline constexpr double kPopoverMargin = 8;
inline constexpr double kPopoverGap = 6;
inline constexpr double kPopoverMinHeight = 160;
inline constexpr double kPopoverDefaultHeight = 480;

// Physical pixels: the window's left and top edges, its height, and the scale they divide by.
struct PopoverPlacement {
    double x = 0;
    double top = 0;
    double height = 0;
    double scale = 1;
};

// The screens and the fallback screen (the primary one, else the first listed).
struct ScreenList {
    std::vector<desktop::ScreenInfo> screens;
    desktop::ScreenInfo fallback;
};

// Pure placement arithmetic. Screens whose scale is not a positive normal number never match
// the anchor; a fallback with such a scale is read at scale 1.
PopoverPlacement place_popover_on(const ScreenList& screens, const std::optional<PopoverAnchor>& anchor,
                                  std::optional<double> content_height);

std::expected<ScreenList, PopoverError> read_screens(Shell& shell);
std::optional<PopoverError> place_popover(Shell& shell, const desktop::Window& window);
void present_popover(Shell& shell);
// Callable from any thread.
void show_popover(Shell& shell);
void show_pending_popover(Shell& shell);
void hide_popover(Shell& shell);
// Main thread: suspends the popover's page once it has stayed hidden for `suspend_after`.
void plan_popover_suspension(Shell& shell);

CommandResult fit_window_height_command(Shell& shell, const json::Value& args);

}  // namespace qv::app
