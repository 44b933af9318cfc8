#pragma once
// What the engine needs from the application shell: events to the windows, the tray, the
// sync wake-up, the event-log file and the process exit. The shell implements it over the
// desktop layer; tests implement it with a recorder.
#include <expected>
#include <string>
#include <string_view>

namespace qv {

struct EnginePort {
    virtual ~EnginePort() = default;
    // Sends "status-changed" with a null payload to every window; failures are dropped.
    virtual void send_status_changed() = 0;
    // Queues the tray timer item's text refresh on the main thread; failures are dropped.
    virtual void queue_tray_refresh() = 0;
    // Sends "agent-failure" with the text as a JSON string to every window.
    virtual std::expected<void, std::string> send_agent_failure(std::string_view text) = 0;
    // Wakes the sync driver (a wake-up given while it does not wait is kept for its next wait).
    virtual void wake_sync() = 0;
    // After a successful timer start: "status-changed" and a capture-status refresh, as a task.
    virtual void spawn_after_timer_change_refresh() = 0;
    // Ends the application with this exit code.
    virtual void exit_app(int code) = 0;
};

}  // namespace qv
