#pragma once
// Inside the desktop layer only: the toolkit objects behind App and Window.

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "desktop/app.hpp"

namespace qv::desktop {

// Queues work on the default main context; safe from any thread and after the App is gone.
bool post_main(std::function<void()> work);

// GObject casts without the C-style casts of the toolkit's macros.
template <typename T>
T* gcast(void* p) {
    return static_cast<T*>(p);
}

// A task command the page numbered: a cancel answers it at once and asks its body to stop.
struct PendingCall {
    std::stop_source stop;
    Reply reply;
};

struct WindowImpl {
    App* app = nullptr;
    std::string label;
    WindowOptions options;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // event name -> listen ids, for the page currently loaded
    std::map<std::string, std::set<std::int64_t>, std::less<>> listeners;
    // call id -> a task command not yet answered, for the page currently loaded
    std::map<std::int64_t, std::weak_ptr<PendingCall>> calls;
    bool destroyed = false;
    bool unseen = false;  // mapped with an empty shape: laid out as shown, but nothing on screen
};

struct App::Impl {
    App* self = nullptr;
    AppConfig config;
    std::thread::id main_thread;
    WebKitWebContext* context = nullptr;
    WebKitSettings* settings = nullptr;
    WebKitWebView* first_view = nullptr;  // later views share its web process
    std::map<std::string, std::shared_ptr<WindowImpl>, std::less<>> windows;
    CommandLookup commands;
    WindowEventHandler on_window_event;
    Spawner spawner;
    Spawner blocking_spawner;
    std::vector<std::function<void()>> exit_hooks;
    std::vector<std::string> program_args;
    std::atomic<std::int64_t> next_listen_id{1};
    std::atomic<bool> exiting{false};
    int exit_status = 0;

    std::shared_ptr<WindowImpl> window(std::string_view label) const;
    void dispatch(WindowImpl& w, std::string_view event, const Json& payload);
};

// Gives up the session-bus name of the single-instance guard, if this process holds it.
void release_single_instance();
// Takes the name back after a restart whose new process did not start.
void reclaim_single_instance();
// Attaches the command bridge to a web view's content manager, as the window named `label`.
void attach_bridge(App::Impl& app, WebKitUserContentManager* manager, std::string label);
// The private scheme and its security registration on a web context.
void register_app_scheme(App::Impl& app, WebKitWebContext* context);
// Main-thread window work.
std::expected<Window, std::string> create_window_on_main(App& app, WindowOptions options);
// The web context every view loads in, made (scheme, security and cache set-up) when none
// lives. Main thread.
WebKitWebContext* web_context(App::Impl& app);
// Gives up the web context, which ends WebKit's network process; only while no view uses it.
void drop_web_context(App::Impl& app);
// A window's web view, built into it with the bridge and the page policies, not yet loaded;
// and taken out of it again, which ends the page.
void build_view(App& app, WindowImpl& w);
void drop_view(App& app, WindowImpl& w);
// Loads the window's own page into its view.
void load_own_page(WindowImpl& w);

}  // namespace qv::desktop
