#pragma once
// The running agent: the shared application state, the engine's port over the desktop
// layer, the command table, the long-lived tasks and the pool for asynchronous commands and
// blocking jobs. One Shell exists per process, made by the start-up step once the store is
// open; everything reaches it through the reference handed out there.
#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/client_slot.hpp"
#include "api/commands.hpp"
#include "api/refresh_loop.hpp"
#include "app/commands/table.hpp"
#include "app/instance_lock.hpp"
#include "app/popover.hpp"
#include "app/updates/update_round.hpp"
#include "base/clock.hpp"
#include "base/wake_signal.hpp"
#include "base/worker_pool.hpp"
#include "capture/screenshot_commands.hpp"
#include "capture/source.hpp"
#include "capture/step.hpp"
#include "desk/commands.hpp"
#include "desk/session.hpp"
#include "desktop/app.hpp"
#include "desktop/tray.hpp"
#include "engine/app_slots.hpp"
#include "engine/context.hpp"
#include "engine/core.hpp"
#include "engine/loop.hpp"
#include "engine/preview.hpp"
#include "engine/preview_port.hpp"
#include "engine/tick.hpp"
#include "idle/idle.hpp"
#include "sync/driver.hpp"

namespace qv::app {

class Shell;

class ShellPort final : public EnginePort {
public:
    explicit ShellPort(Shell& shell) : shell_(shell) {}
    void send_status_changed() override;
    void queue_tray_refresh() override;
    std::expected<void, std::string> send_agent_failure(std::string_view text) override;
    void wake_sync() override;
    void spawn_after_timer_change_refresh() override;
    void exit_app(int code) override;

private:
    Shell& shell_;
};

// What the background loop needs of the windows and notifications.
class ShellLoopPort final : public LoopPort {
public:
    explicit ShellLoopPort(Shell& shell) : shell_(shell) {}
    std::expected<void, std::string> lock_owner_window(OwnerLockReason reason) override;
    std::expected<void, std::string> show_notification(std::string_view title, std::string_view body) override;
    std::expected<void, std::string> close_preview_window() override;

private:
    Shell& shell_;
};

// The screenshot preview window, its notification and its 60 s hold.
class ShellPreviewPort final : public PreviewPort {
public:
    explicit ShellPreviewPort(Shell& shell) : shell_(shell) {}
    std::expected<void, std::string> close_preview_window() override;
    bool preview_window_exists() override;
    std::expected<void, std::string> show_preview_window() override;
    void show_notification(std::string_view title, std::string_view body) override;
    void spawn_preview_hold(const Uuid& id, std::chrono::milliseconds wait) override;

private:
    Shell& shell_;
};

// What the owner desk needs of the windows, the popover and the browser.
class ShellDeskPort final : public desk::DeskPort {
public:
    explicit ShellDeskPort(Shell& shell) : shell_(shell) {}
    bool close_owner_window() override;
    bool show_owner_window() override;
    void hide_popover() override;
    void show_popover() override;
    bool open_in_browser(std::string_view address) override;

private:
    Shell& shell_;
};

// What the update round needs of the windows, the pool and the process.
class ShellUpdateHost final : public UpdateHost {
public:
    explicit ShellUpdateHost(Shell& shell) : shell_(shell) {}
    std::optional<bool> popover_visible() override;
    std::expected<void, std::string> run_blocking(std::function<std::expected<void, std::string>()> job) override;
    std::expected<void, RestartFailure> restart(std::string_view installed_version) override;

private:
    Shell& shell_;
};

// Starts "xdg-open" with an https address and reaps it; an error when it could not start.
std::expected<void, std::string> open_in_browser(const std::string& address);

struct AppState {
    std::filesystem::path data_dir;
    std::filesystem::path log_dir;
    std::shared_ptr<EngineCore> engine;
    std::shared_ptr<WakeSignal> sync_wake = std::make_shared<WakeSignal>();
    api::AgentClientSlot agent_client;
    desk::DeskSessionSlot desk_session;
    // pending link, totals request, the last reported capture state and the upload lock
    AppSlots slots;
    PopoverSlot popover;
    const bool window_material = false;
    std::atomic<bool> today_unsaved{false};
};

// The tray's "toggle" item and the running state its text shows.
struct TimerItem {
    desktop::Tray tray;
    std::atomic<bool> running{false};
};

// One event as the core sent it, for the test-control socket.
struct SeenEvent {
    std::string target;  // a window label, or "*" for every window
    std::string event;
    json::Value payload;
};

class Shell {
public:
    Shell(desktop::App* app, std::filesystem::path data_dir, std::filesystem::path log_dir,
          std::shared_ptr<EngineCore> core, Clock& clock = SystemClock::instance());
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    desktop::App* const app;
    AppState state;
    ShellPort port;
    EngineContext engine_ctx;
    api::ApiContext api_ctx;
    ShellDeskPort desk_port{*this};
    desk::DeskContext desk_ctx;
    ShellPreviewPort preview_port{*this};
    PreviewContext preview_ctx;
    capture::ScreenshotContext screenshot_ctx;
    CommandTable commands;
    std::optional<InstanceLock> instance_lock;
    std::unique_ptr<TimerItem> timer_item;

    void log_event(std::string_view code);
    void record_failure(std::string text);
    std::expected<void, std::string> emit(std::string_view event, const json::Value& payload);
    std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                             const json::Value& payload);
    // A job on the pool for asynchronous commands, in the lane of its kind of work (local
    // work unless told).
    void spawn(std::function<void()> job) { spawn(TaskLane::local, std::move(job)); }
    void spawn(TaskLane lane, std::function<void()> job);
    // A job on the pool for blocking jobs: captures, store reopening, window builds, update
    // installs and file dialogs, which slow commands must never hold up.
    void spawn_blocking(std::function<void()> job);
    // The decision to end, on the main thread, once: from here on no command changes
    // anything, the windows, the tray and the session-bus name go at once, open dialogs close
    // and transfers in flight stop. Idempotent.
    void begin_ending();
    bool ending() const { return ending_.load(); }
    // Start-up's last step: the background loop, the sync driver and the capture-status loop
    // (its first refresh runs at once).
    void start_long_lived_tasks();
    // Only when the agent runs as an AppImage: the self-update rounds.
    void start_update_loop(const std::string& update_pubkey);
    // A long-lived task; it is asked to stop and joined before the store closes.
    void start_task(std::function<void(std::stop_token)> body);
    // Asks every task to stop, joins them and drains the pool. Idempotent.
    void stop_tasks();

    // The events sent so far (kept only while recording is on).
    void record_events(bool on) { recording_.store(on); }
    std::vector<SeenEvent> events_seen();

    WorkerPool& pool(TaskLane lane = TaskLane::local) { return *lanes_[static_cast<std::size_t>(lane)]; }
    WorkerPool& blocking_pool() { return *blocking_pool_; }

private:
    void note_event(std::string_view target, std::string_view event, const json::Value& payload);
    std::atomic<bool> recording_{false};
    std::mutex events_mutex_;
    std::vector<SeenEvent> events_;
    friend class ShellPreviewPort;
    ShellLoopPort loop_port_{*this};
    std::unique_ptr<capture::ScreenSource> screens_;
    std::unique_ptr<capture::CaptureStep> capture_step_;
    SessionIdleSource idle_;
    std::unique_ptr<BackgroundLoop> background_loop_;
    std::unique_ptr<sync::SyncDriver> sync_driver_;
    std::unique_ptr<api::CaptureStatusLoop> capture_status_loop_;
    ShellUpdateHost update_host_{*this};
    UpdateSettings update_settings_;
    std::unique_ptr<UpdateLoop> update_loop_;
    std::mutex tasks_mutex_;
    struct Task {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Task> tasks_;
    std::array<std::unique_ptr<WorkerPool>, kTaskLanes> lanes_;
    std::unique_ptr<WorkerPool> blocking_pool_;
    std::atomic<bool> ending_{false};
};

}  // namespace qv::app
