// What a close request means for each window, the window table, and the tray icon: its sizes
// and the scale of its anchor.
#include <gtest/gtest.h>

#include "app/tray.hpp"
#include "app/windows.hpp"

namespace qv::app {
namespace {

TEST(CloseSteps, ByLabel) {
    using S = CloseStep;
    struct Case {
        const char* label;
        bool unsaved;
        std::vector<S> want;
    };
    const Case cases[] = {
        {"owner", false, {S::lock_owner_window, S::hide_window}},
        {"today", false, {S::hide_window}},
        {"today", true, {S::ask_today_window}},
        {"preview", true, {S::release_preview}},
        {"main", false, {S::hide_popover}},
        {"anything", true, {S::hide_popover}},
    };
    for (const auto& c : cases) {
        const auto got = close_steps_for(c.label, c.unsaved);
        EXPECT_EQ(std::vector<S>(got.begin(), got.end()), c.want) << c.label << " " << c.unsaved;
    }
    EXPECT_EQ(close_failure_event(CloseFailure::lock), "window_close_lock_failed");
    EXPECT_EQ(close_failure_event(CloseFailure::ask), "today_close_ask_failed");
}

TEST(WindowTable, TodayOwnerPreview) {
    EXPECT_EQ(today_window_options(std::nullopt).url, "index.html?view=today");
    EXPECT_EQ(today_window_options("meal").url, "index.html?view=today&break=meal");
    const auto today = today_window_options(std::nullopt);
    EXPECT_EQ(today.width, 1100);
    EXPECT_EQ(today.height, 760);
    EXPECT_EQ(today.min_width, 420);
    EXPECT_EQ(today.min_height, 560);
    const auto owner = owner_window_options();
    EXPECT_EQ(owner.url, "index.html?view=owner");
    EXPECT_TRUE(owner.content_protected);
    EXPECT_EQ(owner.width, 1180);
    const auto preview = preview_window_options();
    EXPECT_EQ(preview.url, "index.html?view=preview");
    EXPECT_TRUE(preview.always_on_top);
    EXPECT_TRUE(preview.content_protected);
    for (const auto& w : {today, owner, preview}) EXPECT_EQ(w.title, "Quenlor Varez");
}

TEST(TrayIcon, SizeFollowsThePrimaryScreensScale) {
    const std::pair<std::optional<double>, int> cases[] = {
        {std::nullopt, 16}, {1.0, 16}, {1.1, 20}, {1.25, 20}, {1.5, 24}, {1.75, 32}, {2.0, 32},
    };
    for (const auto& [scale, size] : cases) {
        const auto icon = tray_icon_for_scale(scale);
        EXPECT_EQ(icon.width, size);
        EXPECT_EQ(icon.height, size);
        EXPECT_EQ(icon.pixels.size(), static_cast<std::size_t>(size * size * 4));
    }
}

desktop::ScreenInfo screen(double x, double y, double w, double h, double scale) {
    desktop::ScreenInfo s;
    s.x = s.work_x = x;
    s.y = s.work_y = y;
    s.width = s.work_width = w;
    s.height = s.work_height = h;
    s.scale = scale;
    return s;
}

TEST(TrayIcon, TheAnchorTakesTheScaleOfTheScreenHoldingTheIconAndThePointer) {
    const auto plain = screen(0, 0, 1920, 1080, 1), dense = screen(1920, 0, 2560, 1440, 2);
    // The same area at another scale, as mirrored outputs report it.
    const auto mirror = screen(0, 0, 1920, 1080, 2);
    struct Case {
        std::vector<desktop::ScreenInfo> screens;
        double cx, cy;
        std::optional<desktop::Point> pointer;
        std::optional<double> scale;
    };
    const Case cases[] = {
        {{plain, dense}, 100, 10, desktop::Point{100, 10}, 1.0},
        {{plain, dense}, 2000, 10, std::nullopt, 2.0},
        {{plain, dense}, 2000, 10, desktop::Point{2000, 10}, 2.0},
        // Left and top edges belong to a screen, right and bottom ones to the next.
        {{plain, dense}, 1920, 0, std::nullopt, 2.0},
        {{plain, dense}, 1919.5, 1079.5, std::nullopt, 1.0},
        // Both hold the centre: the pointer, read at its own screen's scale, decides.
        {{mirror, plain}, 1500, 900, desktop::Point{1500, 900}, 1.0},
        {{mirror, plain}, 100, 100, desktop::Point{100, 100}, 2.0},
        // Without a pointer, or when no screen holds it, the first holding the centre.
        {{mirror, plain}, 1500, 900, std::nullopt, 2.0},
        {{mirror, plain}, 1500, 900, desktop::Point{5000, 5000}, 2.0},
        {{plain, dense}, -5, -5, desktop::Point{0, 0}, std::nullopt},
        {{}, 10, 10, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        ScreenList list{c.screens, plain};  // the primary screen, at scale 1
        EXPECT_EQ(anchor_scale(list, c.cx, c.cy, c.pointer), c.scale) << c.cx << "," << c.cy;
    }
}

TEST(TrayIcon, AFailedOwnerWindowIsStoredInTheErrorsDebugForm) {
    EXPECT_EQ(command_error_debug("Quenlor Varez could not open its window."),
              "CommandError(\"Quenlor Varez could not open its window.\")");
    EXPECT_EQ(command_error_debug("a\"b\\c\nd\x01"), "CommandError(\"a\\\"b\\\\c\\nd\\u{1}\")");
}

}  // namespace
}  // namespace qv::app
