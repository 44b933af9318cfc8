// The popover's placement arithmetic.
#include <gtest/gtest.h>

#include "app/popover.hpp"

namespace qv::app {
namespace {

desktop::ScreenInfo screen(double x, double y, double w, double h, double scale, double top_panel = 0,
                           double bottom_panel = 0) {
    return desktop::ScreenInfo{x, y, w, h, x, y + top_panel, w, h - top_panel - bottom_panel, scale};
}

struct Case {
    const char* name;
    std::vector<desktop::ScreenInfo> screens;
    int fallback;  // index into screens
    std::optional<PopoverAnchor> anchor;
    std::optional<double> content;
    PopoverPlacement want;
};

TEST(PopoverPlacement, Table) {
    const auto fhd = screen(0, 0, 1920, 1080, 1, 28);
    const auto left = screen(-1280, 0, 1280, 1024, 1);
    const auto above = screen(0, -2400, 3840, 2400, 2);
    const auto hidpi = screen(0, 0, 2880, 1800, 1.5, 42);
    const auto narrow = screen(0, 0, 300, 600, 1);
    const Case cases[] = {
        {"no anchor: top-right corner of the fallback, 480 high",
         {fhd},
         0,
         std::nullopt,
         std::nullopt,
         {1920 - 348, 36, 480, 1}},
        {"no anchor, small content raised to 160", {fhd}, 0, std::nullopt, 100.0, {1572, 36, 160, 1}},
        {"no anchor, 600 px work area, content 900 gives 584",
         {screen(0, 0, 800, 600, 1)},
         0,
         std::nullopt,
         900.0,
         {452, 8, 584, 1}},
        {"icon at the top right, inside the top panel: below the work area's top, 8 px off the right edge",
         {fhd},
         0,
         PopoverAnchor{1900, 2, 20, 24, 1},
         300.0,
         {1572, 34, 300, 1}},
        {"icon below the panel at the left: 6 px under the icon, 8 px after the left edge",
         {fhd},
         0,
         PopoverAnchor{4, 40, 20, 24, 1},
         300.0,
         {8, 70, 300, 1}},
        {"icon above the work area's top: below the work area instead",
         {fhd},
         0,
         PopoverAnchor{900, 0, 20, 10, 1},
         300.0,
         {740, 34, 300, 1}},
        {"icon at the bottom: above the icon",
         {screen(0, 0, 1920, 1080, 1, 0, 40)},
         0,
         PopoverAnchor{1000, 1010, 24, 24, 1},
         300.0,
         {842, 1010 - 6 - 300, 300, 1}},
        {"icon below the work area: above the work area's bottom",
         {screen(0, 0, 1920, 1080, 1, 0, 40)},
         0,
         PopoverAnchor{1000, 1050, 24, 24, 1},
         300.0,
         {842, 1040 - 6 - 300, 300, 1}},
        {"screen left of the primary", {fhd, left}, 0, PopoverAnchor{-30, 2, 20, 20, 1}, 200.0, {-348, 28, 200, 1}},
        {"screen above the primary at scale 2",
         {fhd, above},
         0,
         PopoverAnchor{3800, -2390, 40, 40, 2},
         400.0,
         {3840 - 696, -2390 + 40 + 12, 800, 2}},
        {"scale 1.5: 301 logical px are 452 physical",
         {hidpi},
         0,
         PopoverAnchor{1400, 4, 36, 36, 1.5},
         301.0,
         {1418 - 255, 51, 452, 1.5}},
        {"anchor scale matches no screen: fallback corner",
         {fhd},
         0,
         PopoverAnchor{1900, 2, 20, 24, 2},
         300.0,
         {1572, 36, 300, 1}},
        {"anchor centre on no screen: fallback corner",
         {fhd},
         0,
         PopoverAnchor{5000, 5000, 20, 24, 1},
         300.0,
         {1572, 36, 300, 1}},
        {"narrow work area: min x equals max x", {narrow}, 0, PopoverAnchor{100, 2, 20, 20, 1}, 200.0, {8, 28, 200, 1}},
        {"little room: raised to 160 past the work area",
         {screen(0, 0, 800, 150, 1)},
         0,
         std::nullopt,
         300.0,
         {452, 8, 160, 1}},
    };
    for (const auto& c : cases) {
        ScreenList list{c.screens, c.screens[static_cast<std::size_t>(c.fallback)]};
        const auto got = place_popover_on(list, c.anchor, c.content);
        EXPECT_DOUBLE_EQ(got.x, c.want.x) << c.name;
        EXPECT_DOUBLE_EQ(got.top, c.want.top) << c.name;
        EXPECT_DOUBLE_EQ(got.height, c.want.height) << c.name;
        EXPECT_DOUBLE_EQ(got.scale, c.want.scale) << c.name;
    }
}

TEST(PopoverPlacement, UnusableScalesNeverMatchAndReadAsOne) {
    auto odd = screen(0, 0, 1000, 800, 0);
    ScreenList list{{odd}, odd};
    const auto got = place_popover_on(list, PopoverAnchor{10, 10, 10, 10, 0}, 200.0);
    EXPECT_DOUBLE_EQ(got.scale, 1);
    EXPECT_DOUBLE_EQ(got.x, 1000 - 348);
    EXPECT_DOUBLE_EQ(got.top, 8);
}

}  // namespace
}  // namespace qv::app
