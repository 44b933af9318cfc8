// Idle time from a real X server: it grows while nothing happens, falls when the pointer
// moves, and is unavailable without a display.
#include "idle/idle.hpp"

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

namespace qv {
namespace {

using namespace std::chrono_literals;

TEST(X11Idle, GrowsWhileNothingHappensAndFallsAfterThePointerMoves) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under with-xvfb";
    X11IdleSource source;
    // Start from fresh input so the reading below is not already large.
    ASSERT_EQ(std::system("xdotool mousemove 10 10"), 0);
    auto first = source.idle_time();
    ASSERT_TRUE(first.has_value());
    std::this_thread::sleep_for(1500ms);
    auto later = source.idle_time();
    ASSERT_TRUE(later.has_value());
    EXPECT_GE(*later - *first, 1400ms);
    EXPECT_EQ(idle_seconds(later), later->count() / 1000);

    ASSERT_EQ(std::system("xdotool mousemove 400 300"), 0);
    auto after = source.idle_time();
    ASSERT_TRUE(after.has_value());
    EXPECT_LT(*after, *later);
    EXPECT_LT(*after, 1000ms);
}

TEST(X11Idle, UnavailableWithoutADisplay) {
    EXPECT_EQ(X11IdleSource("").idle_time(), std::nullopt);
    EXPECT_EQ(X11IdleSource(":987").idle_time(), std::nullopt);  // nothing listens there
    const std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    ::unsetenv("DISPLAY");
    EXPECT_EQ(X11IdleSource().idle_time(), std::nullopt);
    if (!saved.empty()) ::setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace qv
