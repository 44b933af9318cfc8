#pragma once
// The desktop application: GTK main loop, windows with web views that load the embedded UI
// through a private scheme, the command bridge and events. No GTK or WebKit type appears in
// this header, so the shell includes it without pulling the toolkit in.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/serve.hpp"

namespace qv::desktop {

// Members keep the order they were written in, so replies and event payloads reach the page
// in the order the core gives them.
using Json = nlohmann::ordered_json;

// Scheme and host of the application's origin: pages are "qv://app/index.html?view=...".
inline constexpr std::string_view app_scheme = "qv";
inline constexpr std::string_view app_origin = "qv://app";

// A bitmap of 8-bit RGBA pixels, rows from the top, no header.
struct Rgba {
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
};

struct WindowOptions {
    std::string label;
    std::string url = "index.html";  // an application page, optionally with a query
    std::string title;
    double width = 800;  // logical pixels
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    bool visible = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool focus = true;
    bool resizable = true;
    // GTK 3 offers no switch for these: a window that cannot be resized cannot be maximized,
    // and an undecorated one has no minimize button. Recorded for the shell's own use.
    bool maximizable = true;
    bool minimizable = true;
    // Asks the desktop to keep the window out of screen capture; X11 offers no way, so it is
    // recorded but has no effect there.
    bool content_protected = false;
};

// One screen in physical pixels, as the popover placement wants it.
struct ScreenInfo {
    double x = 0, y = 0, width = 0, height = 0;
    double work_x = 0, work_y = 0, work_width = 0, work_height = 0;
    double scale = 1;
};

struct Point {
    double x = 0, y = 0;
};

enum class WindowEventKind { close_requested, focus_gained, focus_lost };

struct WindowEvent {
    WindowEventKind kind;
    bool prevent_close = false;  // set by the handler of a close request to keep the window
};

class App;
struct WindowImpl;

// A handle of a window by its label; operations on a window that no longer exists fail with
// an error sentence. Callable from any thread: off the main thread, actions are posted to the
// main loop (their failure then means the posting failed) and queries wait for their answer.
class Window {
public:
    Window() = default;
    Window(App* app, std::string label) : app_(app), label_(std::move(label)) {}
    const std::string& label() const { return label_; }
    bool exists() const;
    std::expected<void, std::string> show() const;
    // Maps the window with nothing of it on screen and no input, so that its page lays itself
    // out as shown; the next show() brings it on screen. X11 only: an error elsewhere.
    std::expected<void, std::string> show_unseen() const;
    std::expected<void, std::string> hide() const;
    // Whether set_position places the window (X11); elsewhere the compositor places it.
    bool placeable() const;
    std::expected<void, std::string> set_focus() const;
    // Always posted to the main loop, also from the main thread, so it never runs inside the
    // handler that asked for it.
    std::expected<void, std::string> destroy() const;
    std::expected<void, std::string> set_size(double width, double height) const;  // logical px
    std::expected<void, std::string> set_position(double x, double y) const;       // logical px
    std::expected<void, std::string> reload() const;
    std::expected<bool, std::string> is_visible() const;
    std::expected<Point, std::string> position() const;  // logical px
    std::expected<Point, std::string> size() const;      // logical px, x = width, y = height
    // For tests and the shell's own probes: runs a script in the page and answers its JSON
    // result (a returned promise is awaited). Main thread only.
    void eval_async(std::string body, std::function<void(std::expected<Json, std::string>)> done) const;
    // The toolkit objects, for the desktop layer's own tests (GtkWindow*, WebKitWebView*).
    void* native_window() const;
    void* native_web_view() const;

private:
    App* app_ = nullptr;
    std::string label_;
};

// The answer channel of one bridge call. Answered exactly once, from any thread; the answer
// reaches the page even after the calling window has gone (it is then dropped quietly). A
// call dropped unanswered is answered with an error so the page's promise never hangs.
class Reply {
public:
    struct State;
    Reply() = default;
    explicit Reply(std::shared_ptr<State> s) : state_(std::move(s)) {}
    void resolve(Json value) const;
    void reject(std::string sentence) const;
    bool answered() const;

private:
    std::shared_ptr<State> state_;
};

// task: on the pool for commands; blocking: on the pool for blocking jobs (a file dialog that
// waits for the user), so that neither kind can hold the other up.
enum class RunsOn { main, task, blocking };

struct CommandContext {
    App& app;
    std::string window;  // label of the calling window
    // Asked to stop when the page gives up the call (a "cancel" message naming it).
    std::stop_token stop = {};
};

using CommandResult = std::expected<Json, std::string>;
using CommandBody = std::function<CommandResult(const Json& args, const CommandContext&)>;

struct Command {
    RunsOn runs_on = RunsOn::main;
    CommandBody body;
    // For a task: the queue it waits in; unset, the app's task spawner.
    std::function<void(std::function<void()>)> spawn = {};
    // The body ends early when its context's stop is asked: only then may the page give the
    // call up. Any other command runs to its own answer, so a failure is never reported for
    // work that goes on to succeed.
    bool cancellable = false;
};

// This process's environment without the rendering settings it gave itself (they are meant
// for its own web views), for the programs it starts on the user's behalf. "NAME=value" texts.
std::vector<std::string> environment_for_programs();

// Finds an application command by its exact name, or nothing.
using CommandLookup = std::function<const Command*(std::string_view name)>;
// Runs a job on a worker pool.
using Spawner = std::function<void(std::function<void()>)>;
using WindowEventHandler = std::function<void(const Window&, WindowEvent&)>;

// The id of the process whose restart() started this one, once, and only in the first call
// (it is taken out of the environment, so that programs this one starts do not inherit it).
std::optional<int> restarted_from();
// The note that restart() was given by the process that started this one, in the same way.
std::optional<std::string> restart_note();

// Raw bytes inside a reply value: {"$bytes": "<standard base64>"}.
Json bytes_value(std::span<const std::uint8_t> bytes);

struct AppConfig {
    std::string identifier;    // names the data and log folders and the session-bus name
    std::string product_name;  // window titles default to it
    std::string csp;           // Content-Security-Policy sent with every served file
    AssetLookup assets;
    // Framework commands ("listen", "unlisten") each window label may call.
    std::map<std::string, std::set<std::string>> capabilities;
    std::vector<WindowOptions> windows;  // created when the loop starts
    std::optional<Rgba> default_icon;
    // GPU compositing costs about 70 MB per web process and the UI gains nothing from it.
    bool hardware_acceleration = false;
};

class App {
public:
    // Initializes GTK (needs a display). Construct on the thread that will run the loop.
    static std::expected<std::unique_ptr<App>, std::string> create(AppConfig config);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const AppConfig& config() const;

    void set_commands(CommandLookup lookup);
    void set_window_event_handler(WindowEventHandler handler);
    // The pool for commands that run as tasks; a small built-in pool serves until one is set.
    void set_task_spawner(Spawner spawner);
    void spawn_task(std::function<void()> job);
    // The pool for blocking jobs; the task pool serves until one is set.
    void set_blocking_spawner(Spawner spawner);
    void spawn_blocking(std::function<void()> job);

    // Runs the main loop: creates the configured windows, then calls setup on the loop; a
    // setup error ends the loop with status 1 and the error on standard error. Returns the
    // exit status given to exit().
    int run(std::function<std::expected<void, std::string>(App&)> setup = {});
    // Asks the loop to end with the status, after the clean-up hooks ran. From any thread.
    void exit(int status);
    // Starts a fresh process of this program with the same arguments, then exits with 0. The
    // program is the AppImage file when it runs as one (APPIMAGE), else the path it was
    // started by. Answers why when the new process could not be started; this one goes on.
    // The new process learns this one's id through restarted_from(), so it can wait for it,
    // and the note (at most 256 bytes) through restart_note().
    std::expected<void, std::string> restart(std::string_view note = {});
    void on_exit(std::function<void()> hook);
    void set_program_args(std::vector<std::string> args);

    // Queues work on the main loop from any thread; false when the loop is gone.
    bool post_to_main(std::function<void()> work);
    // As post_to_main, run once after the delay.
    bool post_to_main_after(std::chrono::milliseconds delay, std::function<void()> work);
    bool on_main_thread() const;

    // Folders named by the identifier (not created here).
    std::expected<std::filesystem::path, std::string> data_dir() const;
    std::expected<std::filesystem::path, std::string> log_dir() const;

    std::expected<Window, std::string> create_window(WindowOptions options);
    std::optional<Window> find_window(std::string_view label);
    std::vector<std::string> window_labels();

    // Events to every window or to one label; only pages that listen to the event get it.
    std::expected<void, std::string> emit(std::string_view event, const Json& payload);
    std::expected<void, std::string> emit_to(std::string_view label, std::string_view event, const Json& payload);

    std::expected<std::vector<ScreenInfo>, std::string> screens();
    // Failed, no primary screen (nullopt), or the screen.
    std::expected<std::optional<ScreenInfo>, std::string> primary_screen();
    std::optional<Point> pointer_position();  // physical pixels

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    explicit App(AppConfig config);
    std::unique_ptr<Impl> impl_;
};

}  // namespace qv::desktop
