// Idle time from a real compositor (headless sway, which offers org_kde_kwin_idle): it grows
// while nothing happens, falls on input, and is unavailable where no compositor answers.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "idle/idle.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Input on the seat through sway's own command socket.
int move_cursor(int x, int y) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime) return -1;
    for (const auto& e : std::filesystem::directory_iterator(runtime)) {
        const std::string name = e.path().filename().string();
        if (!name.starts_with("sway-ipc")) continue;
        const std::string cmd = "SWAYSOCK='" + e.path().string() + "' swaymsg -q seat - cursor move " +
                                std::to_string(x) + " " + std::to_string(y);
        return std::system(cmd.c_str());
    }
    return -1;
}

TEST(WaylandIdle, GrowsWhileNothingHappensAndFallsOnInput) {
    ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr) << "runs under with-sway";
    WaylandIdleSource source;
    ASSERT_EQ(move_cursor(5, 5), 0);
    auto first = source.idle_time();
    ASSERT_TRUE(first.has_value());
    EXPECT_LT(*first, 1000ms);

    std::this_thread::sleep_for(3000ms);
    auto later = source.idle_time();
    ASSERT_TRUE(later.has_value());
    EXPECT_GE(*later, 2500ms);
    EXPECT_LE(*later, 3500ms);
    std::this_thread::sleep_for(1000ms);
    auto still = source.idle_time();
    ASSERT_TRUE(still.has_value());
    EXPECT_GE(*still - *later, 900ms);

    ASSERT_EQ(move_cursor(10, 10), 0);
    std::optional<std::chrono::milliseconds> after;
    for (int i = 0; i < 50; ++i) {  // the "resumed" event comes on the watch's own thread
        after = source.idle_time();
        if (after && *after < 1000ms) break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(after.has_value());
    EXPECT_LT(*after, 1000ms);

    // The same session through the shell's choice: the compositor, not Xwayland.
    SessionIdleSource session;
    EXPECT_TRUE(session.idle_time().has_value());
}

TEST(WaylandIdle, UnavailableWhereNoCompositorAnswers) {
    EXPECT_EQ(WaylandIdleSource("").idle_time(), std::nullopt);
    EXPECT_EQ(WaylandIdleSource("qv-no-such-display").idle_time(), std::nullopt);
    // A Wayland session whose compositor is gone and with no GNOME monitor on the bus.
    const std::string saved = std::getenv("WAYLAND_DISPLAY");
    ::setenv("WAYLAND_DISPLAY", "qv-no-such-display", 1);
    ::setenv("DISPLAY", ":987", 1);  // an X server would answer for Xwayland only
    SessionIdleSource session;
    EXPECT_EQ(session.idle_time(), std::nullopt);
    ::unsetenv("DISPLAY");
    ::setenv("WAYLAND_DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace qv
