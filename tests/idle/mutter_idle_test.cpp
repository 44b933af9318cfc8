// GNOME's idle monitor on a private session bus, read directly and as a Wayland session's
// fallback when no compositor answers.
#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "idle/idle.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;

class MutterIdle : public ::testing::Test {
protected:
    void start_monitor(const char* ms) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 1);
            ::execl("/usr/bin/python3", "python3", QV_FAKE_IDLE_MONITOR, ms, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        char line[16] = {};
        FILE* in = ::fdopen(fds[0], "r");
        ASSERT_NE(std::fgets(line, sizeof line, in), nullptr) << "the fake monitor did not start";
        std::fclose(in);
    }
    void stop_monitor() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    void TearDown() override { stop_monitor(); }
    pid_t pid_ = -1;
};

TEST_F(MutterIdle, AnswersWhileTheMonitorRunsAndNoneWithoutIt) {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "runs under with-session-bus";
    MutterIdleSource mutter;
    EXPECT_EQ(mutter.idle_time(), std::nullopt);
    start_monitor("4242");
    EXPECT_EQ(mutter.idle_time(), 4242ms);

    // A Wayland session whose compositor does not answer falls back to it.
    ::setenv("XDG_SESSION_TYPE", "wayland", 1);
    ::setenv("WAYLAND_DISPLAY", "qv-no-such-display", 1);
    SessionIdleSource session;
    EXPECT_EQ(session.idle_time(), 4242ms);

    stop_monitor();
    EXPECT_EQ(mutter.idle_time(), std::nullopt);
    EXPECT_EQ(session.idle_time(), std::nullopt);
}

}  // namespace
}  // namespace qv
