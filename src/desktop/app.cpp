#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>

#include <fmt/format.h>

#include "base/worker_pool.hpp"
#include "desktop/detail.hpp"

namespace qv::desktop {

bool post_main(std::function<void()> work) {
    auto* job = new std::function<void()>(std::move(work));
    const guint id = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    return id != 0;
}

namespace {

// Serves task commands until the shell hands in its own pool. Never destroyed: detached
// command tasks may still run while the process ends.
WorkerPool& fallback_pool() {
    static auto* pool = new WorkerPool(4);
    return *pool;
}

GdkPixbuf* pixbuf_from_rgba(const Rgba& icon) {
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.pixels.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
        return nullptr;
    }
    GBytes* bytes = g_bytes_new(icon.pixels.data(), icon.pixels.size());
    GdkPixbuf* pb =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
    g_bytes_unref(bytes);
    return pb;
}

// The file to start again. Under an AppImage this process runs from a mount that goes away
// with it, so the AppImage file itself is started; otherwise the path this program was
// started by, not /proc/self/exe, which names the old file once an update replaced it.
std::expected<std::string, std::string> program_file(const std::vector<std::string>& args) {
    if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) {
        std::error_code ec;
        if (appimage[0] != '/' || !std::filesystem::is_regular_file(appimage, ec)) {
            return std::unexpected("the program could not be started again: its AppImage file is gone");
        }
        return std::string(appimage);
    }
    if (args.empty() || args[0].empty()) {
        return std::unexpected("the program could not be started again: its file is not known");
    }
    const std::string& p = args[0];
    gchar* found = p.find('/') == std::string::npos ? g_find_program_in_path(p.c_str()) : nullptr;
    const bool runnable =
        found || (p.find('/') != std::string::npos && g_file_test(p.c_str(), G_FILE_TEST_IS_EXECUTABLE) &&
                  !g_file_test(p.c_str(), G_FILE_TEST_IS_DIR));
    g_free(found);
    if (!runnable) {
        return std::unexpected("the program could not be started again: its file is gone");
    }
    return p;
}

template <typename F>
auto on_main_sync(App& app, F&& f) -> decltype(f()) {
    if (app.on_main_thread()) return f();
    auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::forward<F>(f));
    auto fut = task->get_future();
    if (!post_main([task] { (*task)(); })) {
        using R = decltype(f());
        if constexpr (requires { R(std::unexpect, std::string()); }) {
            return R(std::unexpect, std::string("the main loop is not running"));
        } else {
            return R{};
        }
    }
    return fut.get();
}

constexpr const char* kRestartedFromVar = "QV_RESTARTED_FROM";
constexpr const char* kRestartNoteVar = "QV_RESTART_NOTE";
constexpr std::size_t kRestartNoteMax = 256;

std::vector<std::string> own_cmdline() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    return args;
}

}  // namespace

namespace {

struct Handover {
    std::optional<int> pid;
    std::optional<std::string> note;
};

// Both are taken out of the environment at the first call, so that programs this one starts
// do not inherit them.
const Handover& handover() {
    static const Handover h = [] {
        Handover out;
        const char* v = std::getenv(kRestartedFromVar);
        if (v && *v) {
            char* end = nullptr;
            const long n = std::strtol(v, &end, 10);
            if (end && *end == '\0' && n > 1 && n <= INT32_MAX) out.pid = static_cast<int>(n);
        }
        // A note counts only from a restart.
        const char* note = std::getenv(kRestartNoteVar);
        if (out.pid && note && *note && std::strlen(note) <= kRestartNoteMax) out.note = std::string(note);
        ::unsetenv(kRestartedFromVar);
        ::unsetenv(kRestartNoteVar);
        return out;
    }();
    return h;
}

}  // namespace

std::optional<int> restarted_from() { return handover().pid; }

std::optional<std::string> restart_note() { return handover().note; }

std::shared_ptr<WindowImpl> App::Impl::window(std::string_view label) const {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second;
}

App::App(AppConfig config) : impl_(std::make_unique<Impl>()) {
    impl_->self = this;
    impl_->config = std::move(config);
    impl_->main_thread = std::this_thread::get_id();
}

App::~App() {
    // Destroying a window takes it out of the table, so walk a copy.
    std::vector<std::shared_ptr<WindowImpl>> open;
    for (auto& [label, w] : impl_->windows) open.push_back(w);
    for (auto& w : open) {
        if (w->window && !w->destroyed) gtk_widget_destroy(w->window);
    }
    impl_->windows.clear();
    if (impl_->settings) g_object_unref(impl_->settings);
    if (impl_->context) g_object_unref(impl_->context);
}

namespace {
std::vector<std::string>& own_rendering_settings() {
    static std::vector<std::string> names;
    return names;
}
}  // namespace

std::vector<std::string> environment_for_programs() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view kv(*e);
        const auto name = kv.substr(0, kv.find('='));
        const auto& own = own_rendering_settings();
        if (std::find(own.begin(), own.end(), name) == own.end()) out.emplace_back(kv);
    }
    return out;
}

namespace {

// The graphics device WebKit hands its web processes: the first render node, as the kernel
// numbers them; where there is none, the name the first would have, which opens nothing.
std::string render_device() {
    for (int n = 128; n < 192; ++n) {
        const std::string node = fmt::format("/dev/dri/renderD{}", n);
        if (::access(node.c_str(), F_OK) == 0) return node;
    }
    return "/dev/dri/renderD128";
}

}  // namespace

std::expected<std::unique_ptr<App>, std::string> App::create(AppConfig config) {
    if (!config.hardware_acceleration) {
        // Nothing is composited. Left alone, GTK loads the GL stack to pick its visuals and
        // WebKit renders through shared GL buffers: under a software rasteriser that is tens
        // of megabytes and a thread per core, for pages painted in plain memory anyway. And
        // before each web process starts, WebKit opens a GL display in this process only to
        // learn which device to name to it, which maps the whole driver (libLLVM with it)
        // here for the rest of the run; naming the device ourselves spares that. The web
        // processes inherit the settings. A value set from outside is kept.
        const std::pair<const char*, std::string> settings[] = {
            {"GDK_GL", "disable"},
            {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
            {"WEBKIT_WEB_RENDER_DEVICE_FILE", render_device()},
        };
        for (const auto& [name, value] : settings) {
            if (g_getenv(name)) continue;
            g_setenv(name, value.c_str(), TRUE);
            own_rendering_settings().emplace_back(name);
        }
    }
    // The identifier stays off the toolkit: GTK gets no application id of ours.
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::unexpected("cannot open the display");
    }
    std::unique_ptr<App> app(new App(std::move(config)));
    auto& im = *app->impl_;
    im.settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(im.settings, im.config.hardware_acceleration
                                                                      ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                      : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(im.settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(im.settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(im.settings, FALSE);
    if (im.config.default_icon) {
        if (GdkPixbuf* pb = pixbuf_from_rgba(*im.config.default_icon)) {
            gtk_window_set_default_icon(pb);
            g_object_unref(pb);
        }
    }
    return app;
}

WebKitWebContext* web_context(App::Impl& im) {
    if (!im.context) {
        // Nothing of the UI is kept on disk: pages come from the asset table and store nothing.
        im.context = webkit_web_context_new_ephemeral();
        webkit_web_context_set_cache_model(im.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        register_app_scheme(im, im.context);
    }
    return im.context;
}

void drop_web_context(App::Impl& im) {
    for (const auto& [label, w] : im.windows) {
        if (w->view) return;
    }
    if (im.context) g_object_unref(im.context);
    im.context = nullptr;
    im.first_view = nullptr;
}

const AppConfig& App::config() const { return impl_->config; }
void App::set_commands(CommandLookup lookup) { impl_->commands = std::move(lookup); }
void App::set_window_event_handler(WindowEventHandler h) { impl_->on_window_event = std::move(h); }
void App::set_task_spawner(Spawner spawner) { impl_->spawner = std::move(spawner); }

void App::spawn_task(std::function<void()> job) {
    if (impl_->spawner) {
        impl_->spawner(std::move(job));
    } else {
        fallback_pool().post(std::move(job));
    }
}

void App::set_blocking_spawner(Spawner spawner) { impl_->blocking_spawner = std::move(spawner); }

void App::spawn_blocking(std::function<void()> job) {
    if (impl_->blocking_spawner) {
        impl_->blocking_spawner(std::move(job));
    } else {
        spawn_task(std::move(job));
    }
}

bool App::on_main_thread() const { return std::this_thread::get_id() == impl_->main_thread; }
bool App::post_to_main(std::function<void()> work) { return post_main(std::move(work)); }
bool App::post_to_main_after(std::chrono::milliseconds delay, std::function<void()> work) {
    auto* job = new std::function<void()>(std::move(work));
    const guint id = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::max<long long>(0, delay.count())),
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    return id != 0;
}

void App::on_exit(std::function<void()> hook) { impl_->exit_hooks.push_back(std::move(hook)); }
void App::set_program_args(std::vector<std::string> args) { impl_->program_args = std::move(args); }

int App::run(std::function<std::expected<void, std::string>(App&)> setup) {
    if (impl_->exiting) return impl_->exit_status;
    for (auto options : impl_->config.windows) {
        auto w = create_window_on_main(*this, std::move(options));
        if (!w) {
            std::fprintf(stderr, "Error: %s\n", w.error().c_str());
            return 1;
        }
    }
    if (setup) {
        post_main([this, setup = std::move(setup)] {
            if (auto r = setup(*this); !r) {
                std::fprintf(stderr, "Error: %s\n", r.error().c_str());
                exit(1);
            }
        });
    }
    if (!impl_->exiting) gtk_main();
    return impl_->exit_status;
}

void App::exit(int status) {
    if (!on_main_thread()) {
        if (!post_main([this, status] { exit(status); })) std::_Exit(status);
        return;
    }
    if (impl_->exiting.exchange(true)) return;
    impl_->exit_status = status;
    for (auto& hook : impl_->exit_hooks) hook();
    if (gtk_main_level() > 0) gtk_main_quit();
}

std::expected<void, std::string> App::restart(std::string_view note) {
    if (!on_main_thread()) {
        return on_main_sync(*this, [this, n = std::string(note)] { return restart(n); });
    }
    if (note.size() > kRestartNoteMax || note.find('\0') != std::string_view::npos)
        return std::unexpected(std::string("the note for the restarted program is not usable"));
    // Once the app is ending (a quit was decided), nothing may bring it back.
    if (impl_->exiting) return std::unexpected(std::string("the app is ending"));
    auto args = impl_->program_args.empty() ? own_cmdline() : impl_->program_args;
    auto program = program_file(args);
    if (!program) return std::unexpected(program.error());
    args[0] = *program;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A name without a folder was found on the search path when this process started.
    const auto flags = program->find('/') == std::string::npos ? G_SPAWN_SEARCH_PATH : G_SPAWN_DEFAULT;
    // The new process must not find this one still holding the session-bus name; if it does
    // not start, this one takes the name back and carries on.
    release_single_instance();
    // Without the rendering settings this process gave itself: the fresh one decides them
    // again, and would otherwise take them for the user's and pass them to what it opens.
    auto env = environment_for_programs();
    env.push_back(fmt::format("{}={}", kRestartedFromVar, ::getpid()));
    if (!note.empty()) env.push_back(fmt::format("{}={}", kRestartNoteVar, note));
    std::vector<char*> envp;
    for (auto& kv : env) envp.push_back(kv.data());
    envp.push_back(nullptr);
    GError* err = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), envp.data(), flags, nullptr, nullptr, nullptr, &err)) {
        std::string why = err ? err->message : "unknown error";
        if (err) g_error_free(err);
        reclaim_single_instance();
        return std::unexpected(fmt::format("the program could not be started again: {}", why));
    }
    exit(0);
    return {};
}

std::expected<std::filesystem::path, std::string> App::data_dir() const {
    const char* base = g_get_user_data_dir();
    if (!base || !*base || base[0] != '/') {
        return std::unexpected("the user's data folder could not be found");
    }
    return std::filesystem::path(base) / impl_->config.identifier;
}

std::expected<std::filesystem::path, std::string> App::log_dir() const {
    auto d = data_dir();
    if (!d) return d;
    return *d / "logs";
}

std::expected<void, std::string> App::emit(std::string_view event, const Json& payload) {
    if (!on_main_thread()) {
        if (!post_main([this, e = std::string(event), payload] { (void)emit(e, payload); })) {
            return std::unexpected("the event could not be sent");
        }
        return {};
    }
    for (auto& [label, w] : impl_->windows) {
        if (!w->destroyed) impl_->dispatch(*w, event, payload);
    }
    return {};
}

std::expected<void, std::string> App::emit_to(std::string_view label, std::string_view event, const Json& payload) {
    if (!on_main_thread()) {
        if (!post_main(
                [this, l = std::string(label), e = std::string(event), payload] { (void)emit_to(l, e, payload); })) {
            return std::unexpected("the event could not be sent");
        }
        return {};
    }
    if (auto w = impl_->window(label); w && !w->destroyed) impl_->dispatch(*w, event, payload);
    return {};
}

namespace {

ScreenInfo screen_of(GdkMonitor* m) {
    GdkRectangle g, wa;
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &wa);
    const double s = gdk_monitor_get_scale_factor(m);
    return ScreenInfo{g.x * s, g.y * s, g.width * s, g.height * s, wa.x * s, wa.y * s, wa.width * s, wa.height * s, s};
}

}  // namespace

std::expected<std::vector<ScreenInfo>, std::string> App::screens() {
    return on_main_sync(*this, []() -> std::expected<std::vector<ScreenInfo>, std::string> {
        GdkDisplay* d = gdk_display_get_default();
        if (!d) return std::unexpected("no display");
        std::vector<ScreenInfo> out;
        const int n = gdk_display_get_n_monitors(d);
        for (int i = 0; i < n; ++i) {
            if (GdkMonitor* m = gdk_display_get_monitor(d, i)) out.push_back(screen_of(m));
        }
        return out;
    });
}

std::expected<std::optional<ScreenInfo>, std::string> App::primary_screen() {
    return on_main_sync(*this, []() -> std::expected<std::optional<ScreenInfo>, std::string> {
        GdkDisplay* d = gdk_display_get_default();
        if (!d) return std::unexpected("no display");
        GdkMonitor* m = gdk_display_get_primary_monitor(d);
        if (!m) return std::optional<ScreenInfo>();
        return std::optional<ScreenInfo>(screen_of(m));
    });
}

std::optional<Point> App::pointer_position() {
    return on_main_sync(*this, []() -> std::optional<Point> {
        GdkDisplay* d = gdk_display_get_default();
        GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return std::nullopt;
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        GdkMonitor* m = gdk_display_get_monitor_at_point(d, x, y);
        const double s = m ? gdk_monitor_get_scale_factor(m) : 1;
        return Point{x * s, y * s};
    });
}

std::expected<Window, std::string> App::create_window(WindowOptions options) {
    return on_main_sync(
        *this, [this, o = std::move(options)]() mutable { return create_window_on_main(*this, std::move(o)); });
}

std::optional<Window> App::find_window(std::string_view label) {
    const bool found = on_main_sync(*this, [this, l = std::string(label)] {
        auto w = impl_->window(l);
        return w && !w->destroyed && w->window;
    });
    if (!found) return std::nullopt;
    return Window(this, std::string(label));
}

std::vector<std::string> App::window_labels() {
    return on_main_sync(*this, [this] {
        std::vector<std::string> out;
        for (auto& [label, w] : impl_->windows) {
            if (!w->destroyed) out.push_back(label);
        }
        return out;
    });
}

}  // namespace qv::desktop
