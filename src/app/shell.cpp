#include "app/shell.hpp"

#include <future>

#include "api/capture_status.hpp"
#include "app/popover.hpp"
#include "app/tray.hpp"
#include "app/updates/login_item.hpp"
#include "app/windows.hpp"
#include "base/product.hpp"
#include "base/transfers.hpp"
#include "desktop/dialogs.hpp"
#include "desktop/notify.hpp"
#include "desktop/single_instance.hpp"
#include "desktop/updater.hpp"
#include "engine/notifications.hpp"
#include "engine/reporting.hpp"

namespace qv::app {

void ShellPort::send_status_changed() { (void)shell_.emit("status-changed", json::Value(nullptr)); }

void ShellPort::queue_tray_refresh() {
    if (!shell_.app) return;
    Shell& shell = shell_;
    if (shell.app->on_main_thread()) {
        refresh_tray_timer_item(shell);
    } else {
        shell.app->post_to_main([&shell] { refresh_tray_timer_item(shell); });
    }
}

std::expected<void, std::string> ShellPort::send_agent_failure(std::string_view text) {
    return shell_.emit("agent-failure", json::Value(std::string(text)));
}

void ShellPort::wake_sync() { shell_.state.sync_wake->notify(); }

void ShellPort::spawn_after_timer_change_refresh() {
    Shell& shell = shell_;
    shell.spawn(TaskLane::agent, [&shell] { api::after_timer_change_refresh(shell.api_ctx); });
}

void ShellPort::exit_app(int code) {
    if (shell_.app) shell_.app->exit(code);
}

std::expected<void, std::string> ShellLoopPort::lock_owner_window(OwnerLockReason reason) {
    return app::lock_owner_window(shell_, reason);
}

std::expected<void, std::string> ShellLoopPort::show_notification(std::string_view title, std::string_view body) {
    if (!shell_.app) return std::unexpected(std::string("no desktop session"));
    auto done = std::make_shared<std::promise<std::expected<void, std::string>>>();
    auto answer = done->get_future();
    desktop::notify(*shell_.app, std::string(title), std::string(body),
                    [done](std::expected<std::uint32_t, std::string> r) {
                        if (r) {
                            done->set_value({});
                        } else {
                            done->set_value(std::unexpected(std::move(r.error())));
                        }
                    });
    // The answer comes on the main loop; the loop's own thread may wait for it.
    if (shell_.app->on_main_thread()) return {};
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        return std::unexpected(std::string("the notification service did not answer"));
    }
    return answer.get();
}

std::expected<void, std::string> ShellLoopPort::close_preview_window() {
    auto w = find_window(shell_, "preview");
    if (!w) return {};
    return w->destroy();
}

namespace {

api::ShellHooks shell_hooks(Shell& shell) {
    api::ShellHooks hooks;
    hooks.desk_session_active = [&shell] { return desk::desk_session_active(shell.state.desk_session); };
    hooks.close_preview_window = [&shell]() -> std::expected<void, std::string> {
        auto w = find_window(shell, "preview");
        if (!w) return {};
        return w->destroy();
    };
    hooks.show_popover = [&shell] { show_popover(shell); };
    hooks.emit_enrollment_link = [&shell](const std::string& link) {
        (void)shell.emit("enrollment-link", json::Value(link));
    };
    return hooks;
}

}  // namespace

Shell::Shell(desktop::App* app_, std::filesystem::path data_dir, std::filesystem::path log_dir,
             std::shared_ptr<EngineCore> core, Clock& clock)
    : app(app_),
      port(*this),
      engine_ctx{core, port, state.slots, clock, log_dir},
      api_ctx(engine_ctx, state.agent_client, shell_hooks(*this)),
      desk_ctx{engine_ctx, state.desk_session, desk_port},
      preview_ctx{engine_ctx, preview_port, RealSleeper::instance()},
      screenshot_ctx{engine_ctx, state.agent_client, state.slots.upload_lock},
      blocking_pool_(std::make_unique<WorkerPool>(4)) {
    state.data_dir = std::move(data_dir);
    state.log_dir = std::move(log_dir);
    state.engine = std::move(core);
    // The bound of each lane: what may wait on the network at once before the next of its kind
    // queues. The owner window starts every thumbnail of a day at once.
    static constexpr std::array<std::size_t, kTaskLanes> kLaneThreads{4, 8, 16, 16, 32};
    for (std::size_t i = 0; i < kTaskLanes; ++i) lanes_[i] = std::make_unique<WorkerPool>(kLaneThreads[i]);
    commands.set_spawner([this](TaskLane lane, std::function<void()> job) { spawn(lane, std::move(job)); });
    register_all_commands(commands, *this);
}

Shell::~Shell() { stop_tasks(); }

void Shell::log_event(std::string_view code) { qv::log_event(engine_ctx, code); }

void Shell::record_failure(std::string text) { qv::record_failure(engine_ctx, std::move(text)); }

void Shell::note_event(std::string_view target, std::string_view event, const json::Value& payload) {
    if (!recording_.load()) return;
    std::lock_guard lock(events_mutex_);
    events_.push_back(SeenEvent{std::string(target), std::string(event), payload});
}

std::vector<SeenEvent> Shell::events_seen() {
    std::lock_guard lock(events_mutex_);
    return events_;
}

std::expected<void, std::string> Shell::emit(std::string_view event, const json::Value& payload) {
    note_event("*", event, payload);
    if (!app) return {};
    return app->emit(event, payload);
}

std::expected<void, std::string> Shell::emit_to(std::string_view label, std::string_view event,
                                                const json::Value& payload) {
    note_event(label, event, payload);
    if (!app) return {};
    return app->emit_to(label, event, payload);
}

void Shell::spawn(TaskLane lane, std::function<void()> job) {
    // Commands keep arriving on the main loop while shutdown stops the pool on another thread.
    std::lock_guard lock(tasks_mutex_);
    if (auto& pool = lanes_[static_cast<std::size_t>(lane)]) pool->post(std::move(job));
}

void Shell::spawn_blocking(std::function<void()> job) {
    std::lock_guard lock(tasks_mutex_);
    if (blocking_pool_) blocking_pool_->post(std::move(job));
}

void Shell::begin_ending() {
    if (ending_.exchange(true)) return;
    commands.refuse_all();
    stop_all_transfers();
    desktop::release_single_instance();
    if (!app) return;
    desktop::close_file_dialogs();
    timer_item.reset();
    for (const auto& label : app->window_labels()) {
        if (auto w = app->find_window(label)) (void)w->hide();
    }
}

void Shell::start_long_lived_tasks() {
    screens_ = capture::session_screen_source();
    capture_step_ = std::make_unique<capture::CaptureStep>(
        capture::CaptureStep::Deps{engine_ctx,
                                   preview_port,
                                   *screens_,
                                   *blocking_pool_,
                                   RealSleeper::instance(),
                                   [this] { return api::put_capture_status(api_ctx.port); },
                                   {}});
    background_loop_ = std::make_unique<BackgroundLoop>(
        LoopServices{engine_ctx, loop_port_, idle_, capture_step_.get()}, RealSleeper::instance());
    background_loop_->start();
    sync_driver_ = std::make_unique<sync::SyncDriver>(api_ctx, *state.sync_wake);
    sync_driver_->start();
    capture_status_loop_ = std::make_unique<api::CaptureStatusLoop>(api_ctx, engine_ctx.clock, RealSleeper::instance());
    capture_status_loop_->start();
}

std::expected<void, std::string> ShellPreviewPort::close_preview_window() {
    auto w = find_window(shell_, "preview");
    if (!w) return {};
    return w->destroy();
}

bool ShellPreviewPort::preview_window_exists() { return find_window(shell_, "preview").has_value(); }

std::expected<void, std::string> ShellPreviewPort::show_preview_window() {
    if (auto w = find_window(shell_, "preview")) return w->reload();
    if (!shell_.app) return std::unexpected(std::string("no desktop session"));
    auto made = shell_.app->create_window(preview_window_options());
    if (!made) return std::unexpected(made.error());
    return {};
}

void ShellPreviewPort::show_notification(std::string_view title, std::string_view body) {
    qv::show_notification(shell_.engine_ctx, shell_.loop_port_, title, body);
}

void ShellPreviewPort::spawn_preview_hold(const Uuid& id, std::chrono::milliseconds wait) {
    Shell& shell = shell_;
    shell.start_task(
        [&shell, id, wait](std::stop_token stop) { preview_window_task(shell.preview_ctx, wait, id, stop); });
}

std::optional<bool> ShellUpdateHost::popover_visible() {
    // A popover that does not exist is not shown.
    auto w = find_window(shell_, "main");
    if (!w) return false;
    auto visible = w->is_visible();
    if (!visible) return std::nullopt;
    return *visible;
}

std::expected<void, std::string> ShellUpdateHost::run_blocking(std::function<std::expected<void, std::string>()> job) {
    auto done = shell_.blocking_pool().submit(std::move(job)).get();
    if (!done) return std::unexpected(done.error().message);
    return *done;
}

std::expected<void, RestartFailure> ShellUpdateHost::restart(std::string_view installed_version) {
    if (!shell_.app) return std::unexpected(RestartFailure{false, "no desktop session"});
    auto restarted = shell_.app->restart(installed_version);
    // The app refuses a restart once its ending began, and the ending is this shell's.
    if (!restarted) return std::unexpected(RestartFailure{shell_.ending(), std::move(restarted.error())});
    return {};
}

void Shell::start_update_loop(const std::string& update_pubkey) {
    update_settings_.updater = desktop::UpdaterConfig{update_pubkey, true, std::string(kAppVersion),
                                                      desktop::updater_platform(), std::string(api::kAgentUserAgent)};
    update_settings_.program_path = launch_program_path;
    update_settings_.installed_before_start = desktop::restart_note();
    update_loop_ = std::make_unique<UpdateLoop>(UpdateContext{engine_ctx, update_host_, update_settings_},
                                                RealSleeper::instance());
}

void Shell::start_task(std::function<void(std::stop_token)> body) {
    std::lock_guard lock(tasks_mutex_);
    // Tasks that ended are joined here, so a day of preview holds leaves no threads behind.
    std::erase_if(tasks_, [](Task& t) { return t.done->load(); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    tasks_.push_back(Task{std::jthread([body = std::move(body), done](std::stop_token stop) {
                              body(stop);
                              done->store(true);
                          }),
                          done});
}

void Shell::stop_tasks() {
    std::vector<Task> tasks;
    {
        std::lock_guard lock(tasks_mutex_);
        tasks.swap(tasks_);
    }
    update_loop_.reset();
    background_loop_.reset();
    sync_driver_.reset();
    capture_status_loop_.reset();
    capture_step_.reset();
    for (auto& t : tasks) t.thread.request_stop();
    for (auto& t : tasks) {
        if (t.thread.joinable()) t.thread.join();
    }
    std::array<std::unique_ptr<WorkerPool>, kTaskLanes> lanes;
    std::unique_ptr<WorkerPool> blocking;
    {
        std::lock_guard lock(tasks_mutex_);
        lanes.swap(lanes_);
        blocking.swap(blocking_pool_);
    }
    // Finishes the queued jobs; a job that spawns another meanwhile finds no pool.
    for (auto& lane : lanes) lane.reset();
    blocking.reset();
}

}  // namespace qv::app
