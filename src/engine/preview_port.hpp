#pragma once
// What the screenshot preview needs from the application shell: the window labelled
// "preview" (page "index.html?view=preview", title "Quenlor Varez", inner size 420 x 520,
// always on top, content protection on), the desktop notification and the hold task.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "base/uuid.hpp"

namespace qv {

class PreviewPort {
public:
    virtual ~PreviewPort() = default;
    // Posts the destroy of the "preview" window; done also when there is none.
    virtual std::expected<void, std::string> close_preview_window() = 0;
    virtual bool preview_window_exists() = 0;
    // Reloads the page of an existing "preview" window, else builds the window.
    virtual std::expected<void, std::string> show_preview_window() = 0;
    // A failure is recorded by the shell as "notification failed: {}".
    virtual void show_notification(std::string_view title, std::string_view body) = 0;
    // Starts preview_window_task(wait, id) as a detached task; never awaited.
    virtual void spawn_preview_hold(const Uuid& id, std::chrono::milliseconds wait) = 0;
};

}  // namespace qv
