// What a close request means for each window, the window table, and the tray icon sizes.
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

}  // namespace
}  // namespace qv::app
