// The real agent on an X11 desktop whose panel offers only an XEmbed system tray (no
// status-notifier host on the bus): the icon docks there, and a click on it opens the popover
// beside the icon.
#include "harness.hpp"
// After the test headers.
#include "desktop/xembed_tray.hpp"

namespace qv::e2e {
namespace {

using qv::test::XembedTray;

// The icon's rectangle reaches the placement in physical pixels also where the toolkit counts
// in pixels of a larger scale.
TEST(XembedTray, TheIconDocksAndAClickOpensThePopoverBesideIt) {
    for (const int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        // Off the corner where the popover opens first: under Xvfb with no window manager a
        // popover mapped under the pointer loses its focus and hides.
        ASSERT_EQ(std::system("xdotool mousemove 0 1079"), 0);
        setenv("GDK_SCALE", std::to_string(scale).c_str(), 1);
        XembedTray tray(1500, 0);
        Home home;
        Agent agent(home);
        unsetenv("GDK_SCALE");
        agent.connect();
        ASSERT_TRUE(tray.wait_docked(10s)) << "the agent's icon did not dock in the X11 tray";
        // Not enrolled, the popover opens at start; hidden, it waits for the icon.
        ASSERT_TRUE(agent.wait_visible("main", 10s));
        // Settled first: hidden at once after its first showing, the popover at times came
        // back where it had been rather than where the next click placed it.
        std::this_thread::sleep_for(1s);
        agent.request({{"op", "hide_popover"}});
        ASSERT_EQ(agent.window("main")["visible"], false);

        const auto [ix, iy, iw, ih] = tray.icon_rect();
        ASSERT_GT(iw, 0);
        const int cx = ix + iw / 2, cy = iy + ih / 2;
        ASSERT_EQ(
            std::system(("xdotool mousemove " + std::to_string(cx) + " " + std::to_string(cy) + " click 1").c_str()),
            0);
        // Centred under the icon's rectangle, 6 px below its bottom edge, in the window's own
        // (logical) pixels.
        const double s = scale, want_x = (ix + iw * 0.5 - 170 * s) / s, want_y = (iy + ih + 6 * s) / s;
        bool placed = false;
        Json w;
        for (int i = 0; i < 100 && !placed; ++i) {
            w = agent.window("main");
            placed = w.value("visible", false) && w.value("x", -1.0) == want_x && w.value("y", -1.0) == want_y;
            if (!placed) std::this_thread::sleep_for(50ms);
        }
        EXPECT_TRUE(placed) << w.dump() << " icon " << ix << "," << iy << " " << iw << "x" << ih;
        // The next click hides it; later than the double-click time, or the two are one double click.
        std::this_thread::sleep_for(500ms);
        ASSERT_EQ(std::system("xdotool click 1"), 0);
        bool hidden = false;
        for (int i = 0; i < 100 && !hidden; ++i) {
            hidden = agent.window("main")["visible"] == false;
            if (!hidden) std::this_thread::sleep_for(50ms);
        }
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(hidden && agent.window("main")["visible"] == false);

        EXPECT_EQ(agent.invoke("quit_app")["ok"], true);
        EXPECT_EQ(agent.wait_exit(15s), 0);
    }
}

}  // namespace
}  // namespace qv::e2e
