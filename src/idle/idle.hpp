#pragma once
// How long the user has left the keyboard and pointer alone. The background loop asks twice
// per tick; tests feed their own source.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qv {

class IdleSource {
public:
    virtual ~IdleSource() = default;
    // Milliseconds since the last user input; none when it cannot be read right now.
    virtual std::optional<std::chrono::milliseconds> idle_time() = 0;
};

// The X11 screen-saver extension on the default screen. Each query opens and closes its own
// display connection, so it never shares one with the toolkit and a lost server costs one
// reading. Without an X display (none set, or a Wayland session without one) it reads none.
class X11IdleSource final : public IdleSource {
public:
    // The display name to open; none means $DISPLAY.
    explicit X11IdleSource(std::optional<std::string> display = std::nullopt) : display_(std::move(display)) {}
    std::optional<std::chrono::milliseconds> idle_time() override;

private:
    std::optional<std::string> display_;
};

// The compositor's idle notifications, on ext-idle-notify-v1 where offered, otherwise
// org_kde_kwin_idle. Both only say "no input for T" and "input again", so the idle time is built
// from them: a watch with a short T runs on its own thread, which stamps each event as it
// arrives; while idle the time is T plus the time since the "idle" event, and once input
// resumes it reads zero until the next "idle" event, so a reading is never more than T short.
// The watch starts at the first query; a compositor that offers neither protocol reads none
// from then on, a lost connection reads none and is tried again at the next query. Starting
// the watch waits at most a second for the compositor; one that does not answer reads none.
class WaylandIdleSource final : public IdleSource {
public:
    static constexpr std::chrono::milliseconds kStep{1000};
    // The display name to connect to; none means $WAYLAND_DISPLAY.
    explicit WaylandIdleSource(std::optional<std::string> display = std::nullopt);
    ~WaylandIdleSource() override;
    WaylandIdleSource(const WaylandIdleSource&) = delete;
    WaylandIdleSource& operator=(const WaylandIdleSource&) = delete;
    std::optional<std::chrono::milliseconds> idle_time() override;

    struct Watch;

private:
    std::optional<std::string> display_;
    std::mutex mutex_;
    std::unique_ptr<Watch> watch_;
    bool unsupported_ = false;
};

// GNOME's idle monitor (org.gnome.Mutter.IdleMonitor) on the session bus; none when it does
// not answer.
class MutterIdleSource final : public IdleSource {
public:
    std::optional<std::chrono::milliseconds> idle_time() override;
};

// The idle time of this session. In a Wayland session the X11 extension would be answered by
// Xwayland, which sees only input to X windows, so it asks the compositor and then GNOME's
// monitor, and reads none when neither answers; otherwise it asks X11.
class SessionIdleSource final : public IdleSource {
public:
    SessionIdleSource();
    std::optional<std::chrono::milliseconds> idle_time() override;

private:
    bool wayland_;
    X11IdleSource x11_;
    WaylandIdleSource compositor_;
    MutterIdleSource mutter_;
};

// Whole idle seconds, as the loop's rules count them.
inline std::optional<std::int64_t> idle_seconds(const std::optional<std::chrono::milliseconds>& idle) {
    if (!idle || idle->count() < 0) return std::nullopt;
    return idle->count() / 1000;
}

}  // namespace qv
