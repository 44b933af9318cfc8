#include "app/run.hpp"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>

#include "api/commands.hpp"
#include "api/deep_link.hpp"
#include "api/local_state.hpp"
#include "app/context/config.hpp"
#include "app/instance_lock.hpp"
#include "app/popover.hpp"
#include "app/shell.hpp"
#include "app/tray.hpp"
#include "app/updates/login_item.hpp"
#include "app/windows.hpp"
#include "desktop/links.hpp"
#include "desktop/shell_support.hpp"
#include "engine/reporting.hpp"
#include "engine/store_access.hpp"
#include "engine/timer.hpp"
#include "store/enrollment.hpp"
#include "store/event_log.hpp"
#include "store/open.hpp"
#include "store/schema.hpp"

namespace qv::app {

namespace {

// How long the ending may take once the agent decided to end.
constexpr std::chrono::seconds kEndingLimit{3};

std::vector<std::string> program_args(int argc, char** argv) {
    std::vector<std::string> out;
    for (int i = 0; i < argc; ++i) out.emplace_back(argv[i] ? argv[i] : "");
    return out;
}

// The context builder runs on a thread of its own with an 8 MiB stack.
AppContext build_context_on_big_stack() {
    struct Job {
        std::optional<AppContext> context;
        bool failed = false;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u * 1024 * 1024);
    pthread_t thread;
    auto body = [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        try {
            j->context = build_generated_context(embedded_assets());
        } catch (...) {
            j->failed = true;
        }
        return nullptr;
    };
    if (pthread_create(&thread, &attr, body, &job) != 0) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::abort();
    }
    pthread_attr_destroy(&attr);
    if (const int e = pthread_join(thread, nullptr); e != 0) {
        std::fprintf(stderr, "failed to join the context thread: %s\n", std::strerror(e));
        std::abort();
    }
    if (job.failed || !job.context) {
        std::fputs("the generated context panicked during creation\n", stderr);
        std::exit(101);
    }
    return std::move(*job.context);
}

std::filesystem::path own_program() {
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {};
    exe[n] = '\0';
    return exe;
}

// An AppImage package: APPIMAGE names the program file and this program runs from its mount.
bool runs_as_appimage() {
    const char* appimage = std::getenv("APPIMAGE");
    if (!appimage || !*appimage) return false;
    const auto program = program_path_from(own_program(), appimage);
    return program && *program == std::filesystem::path(appimage);
}

// The shell, once start-up has made it; a later start that arrives before then is dropped.
Shell* g_shell = nullptr;

}  // namespace

bool has_quit_argument(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--quit") return true;
    }
    return false;
}

void on_second_instance(Shell& shell, const desktop::SecondStart& start) {
    // A start that reached the agent after it decided to end (just before it gave its name up)
    // finds nothing to show, and its quit was made already.
    if (shell.commands.refusing()) return;
    if (auto link = desktop::link_from_args(start.args, {"kestravon"})) {
        api::forward_enrollment_link(shell.api_ctx.port, *link);
    }
    if (start.args.size() < 2) {
        show_popover(shell);
        return;
    }
    if (has_quit_argument(start.args)) {
        if (quit_app(shell.engine_ctx)) return;
    }
    show_popover(shell);
}

std::expected<bool, std::string> needs_attention_at_start(Shell& shell) {
    auto problem = local_state_problem(*shell.state.engine);
    if (!problem) return std::unexpected(engine_error_text(std::move(problem.error())));
    if (*problem) return true;
    auto enrollment = read_enrollment_locked(shell.state.engine->database);
    if (!enrollment) return std::unexpected(engine_error_text(std::move(enrollment.error())));
    return !enrollment->has_value();
}

std::expected<void, std::string> setup_app(desktop::App& app, const std::vector<std::string>& args,
                                           std::unique_ptr<Shell>& out) {
    // 1. One agent per data folder. A start made by a restart waits for the agent it replaces
    // for as long as that one is still ending.
    const auto replaced = desktop::restarted_from();
    auto lock_dir = app.data_dir();
    auto lock =
        lock_dir ? take_instance_lock(*lock_dir, std::chrono::seconds(10), replaced)
                 : std::expected<InstanceLock, InstanceLockFailure>(std::unexpect, InstanceLockFailure::no_data_folder);
    if (!lock && lock.error() == InstanceLockFailure::taken) {
        if (replaced) {
            std::fprintf(stderr, "%s did not start: the agent it replaces did not end within %lld s.\n",
                         std::string(product_name).c_str(), static_cast<long long>(kReplacedAgentWait.count()));
            if (auto logs = app.log_dir()) {
                (void)append_log_line(*logs, "restart_replaced_agent_still_running", SystemClock::instance().now_ms());
            }
        }
        app.exit(0);
        return {};
    }
    // 2. Folders.
    auto data_dir = app.data_dir();
    if (!data_dir) return std::unexpected("the app data folder is unavailable: " + data_dir.error());
    auto log_dir = app.log_dir();
    if (!log_dir) return std::unexpected("the app data folder is unavailable: " + log_dir.error());
    // 3. Store, or an in-memory database that keeps the problem for the UI.
    std::optional<LocalStateProblem> problem;
    auto db = open_database_file(*data_dir);
    if (!db) {
        problem = db.error();
        auto memory = open_memory_database();
        if (!memory) return std::unexpected(StoreError(memory.error()).display());
        db = std::move(*memory);
    }
    // 4. Shared state.
    auto core = std::make_shared<EngineCore>(std::move(*db), problem);
    out = std::make_unique<Shell>(&app, *data_dir, *log_dir, core);
    Shell& shell = *out;
    g_shell = &shell;
    // However the app is asked to end (quit, restart, a fatal error), the ending starts at once.
    app.on_exit([&shell] { shell.begin_ending(); });
    {
        auto enrollment = read_enrollment_locked(core->database);
        if (!enrollment) {
            core->activity_not_saved.store(true);
        } else if (*enrollment) {
            if (!record_activity(*core, ActivityCode::app_opened, shell.engine_ctx.clock.now_ms())) {
                core->activity_not_saved.store(true);
            }
        }
    }
    // 5. The lock, or why it is not held.
    if (lock) {
        shell.instance_lock.emplace(std::move(*lock));
    } else {
        shell.log_event(instance_lock_event(lock.error()));
    }
    // 6. The server client. The keychain may block on a locked keyring, so the client is
    // loaded off the main thread; a problem it records opens the popover.
    shell.spawn(TaskLane::agent, [&shell, &app] {
        auto loaded = api::load_agent_client(shell.api_ctx);
        if (loaded) loaded = api::log_state_problem(shell.engine_ctx);
        if (!loaded) {
            std::fprintf(stderr, "Error: %s\n", engine_error_text(std::move(loaded.error())).c_str());
            app.exit(1);
            return;
        }
        // The tasks of the last step and the first commands may have asked for the server before
        // the client was in place and found none: the sync driver then waits out its full pause
        // and the capture status goes unreported until the next refresh. Both go once more now.
        if (api::current_agent_client(shell.state.agent_client)) {
            shell.state.sync_wake->notify();
            api::refresh_capture_status_task(shell.api_ctx);
        }
        auto attention = needs_attention_at_start(shell);
        if (attention && *attention) show_popover(shell);
    });
    // 7. Product-name notice.
    if (!ensure_name_notice(core->database)) shell.log_event("name_notice_unavailable");
    // 8, 9. Launch at login: an entry of the older name moves to the current one, and an entry
    // that no longer starts this program is written again.
    if (auto renamed = rename_login_item(); !renamed) {
        shell.log_event("login_item_rename_failed");
    } else if (*renamed == LoginItemOutcome::Moved) {
        shell.log_event("login_item_renamed");
    } else if (*renamed == LoginItemOutcome::MovedOff) {
        shell.log_event("login_item_renamed_off");
    }
    if (auto refreshed = refresh_login_item(); !refreshed) {
        shell.log_event("login_item_refresh_failed");
    } else if (*refreshed) {
        shell.log_event("login_item_registered_again");
    }
    // 10. Links: this program handles "kestravon" for the user; a link given at start is
    // forwarded as an invitation.
    // The handler starts the same program file as the login entry: under an AppImage the file
    // itself, not its mount, which is gone once this process ends.
    const char* appimage = std::getenv("APPIMAGE");
    desktop::SchemeHandler handler{std::string(app_identifier),
                                   std::string(product_name),
                                   link_handler_program_from(own_program(), appimage && *appimage ? appimage : nullptr),
                                   {"kestravon"}};
    auto registered = desktop::register_url_schemes(handler);
    if (!registered) return std::unexpected(registered.error());
    if (registered->list_set_aside) shell.log_event("mimeapps_list_set_aside");
    if (registered->list_unusable) shell.log_event("mimeapps_list_unusable");
    if (auto link = desktop::link_from_args(args, {"kestravon"})) {
        api::forward_enrollment_link(shell.api_ctx.port, *link);
    }
    // 11. Tray.
    auto running = entry_running(*core);
    if (!running) return std::unexpected(engine_error_text(std::move(running.error())));
    if (auto r = build_tray(shell, *running); !r) return r;
    // 12. First popover.
    auto attention = needs_attention_at_start(shell);
    if (!attention) return std::unexpected(attention.error());
    if (*attention) {
        show_popover(shell);
    } else {
        plan_popover_suspension(shell);
    }
    // 13. Tasks.
    shell.start_long_lived_tasks();
    if (runs_as_appimage()) shell.start_update_loop(build_generated_context(embedded_assets()).updater.pubkey);
    return {};
}

int run(int argc, char** argv, StartHook after_setup) {
    // Read before anything starts a program of its own.
    (void)desktop::restarted_from();
    AppContext context = build_context_on_big_stack();
    context.identifier = std::string(app_identifier);
    context.package.name = std::string(product_name);
    const auto args = program_args(argc, argv);

    // A later start hands its arguments to the running agent and ends here.
    auto role = desktop::claim_single_instance(context.identifier, argc, argv, [](desktop::SecondStart s) {
        if (g_shell) on_second_instance(*g_shell, s);
    });
    if (role && *role == desktop::InstanceRole::handed_off) return 0;
    if (has_quit_argument(args)) return 0;

    // Declared before the application so that it is still there, empty, while the application's
    // teardown may call the handlers below.
    std::unique_ptr<Shell> shell;
    auto created = desktop::App::create(desktop_config(context));
    if (!created) {
        std::fprintf(stderr, "Error: %s\n", created.error().c_str());
        return 1;
    }
    auto& app = **created;
    // A restart must not open the invitation of the start that began this run once more.
    app.set_program_args(desktop::link_from_args(args, {"kestravon"}) ? std::vector<std::string>{args[0]} : args);
    app.set_commands([&shell](std::string_view name) -> const desktop::Command* {
        return shell ? shell->commands.find(name) : nullptr;
    });
    app.set_window_event_handler([&shell](const desktop::Window& w, desktop::WindowEvent& e) {
        if (shell) on_window_event(*shell, w, e);
    });
    app.set_task_spawner([&shell](std::function<void()> job) {
        if (shell) shell->spawn(std::move(job));
    });
    app.set_blocking_spawner([&shell](std::function<void()> job) {
        if (shell) shell->spawn_blocking(std::move(job));
    });
    const int status = app.run([&shell, &args, after_setup](desktop::App& a) -> std::expected<void, std::string> {
        auto r = setup_app(a, args, shell);
        if (r && shell && after_setup) after_setup(*shell);
        return r;
    });
    if (shell) {
        // The lock goes only once the store is closed, so a start that waits for it never
        // finds the store still in use.
        std::optional<InstanceLock> lock = std::move(shell->instance_lock);
        shell->instance_lock.reset();
        // Transfers are stopped and dialogs closed by now, so the tasks end at once; a job
        // stuck elsewhere (a locked keyring, a slow disk) must not keep the agent alive.
        const auto deadline = std::chrono::steady_clock::now() + kEndingLimit;
        if (!desktop::drain_main_loop_until(deadline, [&shell] { shell->stop_tasks(); })) {
            // Straight to the file: the stuck job may hold the engine's locks.
            (void)append_log_line(shell->state.log_dir, "ending_cut_short", SystemClock::instance().now_ms());
            std::fflush(nullptr);
            // Whatever a stuck job had not committed is rolled back by the store at the next
            // open; the lock goes with the process.
            std::_Exit(status);
        }
        g_shell = nullptr;
        shell.reset();
        lock.reset();
    }
    return status;
}

}  // namespace qv::app
