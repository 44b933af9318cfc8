// Idle time from a real compositor (headless sway, which offers org_kde_kwin_idle): it grows
// while nothing happens, falls on input, and is unavailable where no compositor answers.
#include <unistd.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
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

// A compositor that has stopped answering: its socket takes one connection into its queue and
// never accepts, so a connection is neither refused nor served.
TEST(WaylandIdle, AStalledCompositorCostsEachQueryABoundedWait) {
    char dir[] = "/tmp/qv-stalled.XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/wayland-stalled";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 0), 0);

    // Left alive on purpose: a query that never returns would still be using it.
    auto* source = new WaylandIdleSource(path);
    // The first query finds room in the queue, the later ones a full queue.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto reading = std::make_shared<std::promise<std::optional<std::chrono::milliseconds>>>();
        auto answer = reading->get_future();
        const auto began = std::chrono::steady_clock::now();
        std::thread([reading, source] { reading->set_value(source->idle_time()); }).detach();
        ASSERT_EQ(answer.wait_for(5s), std::future_status::ready) << "the query waits for the compositor";
        EXPECT_EQ(answer.get(), std::nullopt);
        EXPECT_LT(std::chrono::steady_clock::now() - began, 2500ms);
    }
    delete source;
    ::close(fd);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qv
