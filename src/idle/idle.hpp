#pragma once
// How long the user has left the keyboard and pointer alone. The background loop asks twice
// per tick; tests feed their own source.
#include <chrono>
#include <cstdint>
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

// Whole idle seconds, as the loop's rules count them.
inline std::optional<std::int64_t> idle_seconds(const std::optional<std::chrono::milliseconds>& idle) {
    if (!idle || idle->count() < 0) return std::nullopt;
    return idle->count() / 1000;
}

}  // namespace qv
