// Windows by label, each with one web view of the application's pages.

#include <future>

#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <fmt/format.h>

#include "desktop/detail.hpp"

namespace qv::desktop {

namespace {

bool is_app_uri(const char* uri) {
    if (!uri) return false;
    const std::string prefix = std::string(app_origin) + "/";
    return std::string_view(uri).substr(0, prefix.size()) == prefix;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* nav = gcast<WebKitNavigationPolicyDecision>(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* req = webkit_navigation_action_get_request(action);
        if (!is_app_uri(webkit_uri_request_get_uri(req))) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new page starts with no listeners of its own.
    if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED) {
        static_cast<WindowImpl*>(data)->listeners.clear();
        static_cast<WindowImpl*>(data)->calls.clear();
    }
}

void apply_size(WindowImpl& w, double width, double height) {
    const int iw = static_cast<int>(width + 0.5), ih = static_cast<int>(height + 0.5);
    if (!w.options.resizable) {
        // A window the user cannot resize takes its size from its content's request.
        gtk_widget_set_size_request(w.window, iw, ih);
    }
    gtk_window_resize(GTK_WINDOW(w.window), iw, ih);
}

}  // namespace

struct WindowSignals {
    static void connect(App& app, const std::shared_ptr<WindowImpl>& w) {
        auto* raw = w.get();
        g_signal_connect(w->window, "delete-event",
                         reinterpret_cast<GCallback>(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                             auto* wi = static_cast<WindowImpl*>(d);
                             WindowEvent ev{WindowEventKind::close_requested};
                             deliver(*wi, ev);
                             return ev.prevent_close ? TRUE : FALSE;
                         }),
                         raw);
        g_signal_connect(w->window, "focus-in-event",
                         reinterpret_cast<GCallback>(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                             WindowEvent ev{WindowEventKind::focus_gained};
                             deliver(*static_cast<WindowImpl*>(d), ev);
                             return FALSE;
                         }),
                         raw);
        g_signal_connect(w->window, "focus-out-event",
                         reinterpret_cast<GCallback>(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                             WindowEvent ev{WindowEventKind::focus_lost};
                             deliver(*static_cast<WindowImpl*>(d), ev);
                             return FALSE;
                         }),
                         raw);
        g_signal_connect_data(
            w->window, "destroy", reinterpret_cast<GCallback>(+[](GtkWidget*, gpointer d) {
                auto* l = static_cast<std::pair<App*, std::string>*>(d);
                auto& im = l->first->impl();
                if (auto it = im.windows.find(l->second); it != im.windows.end()) {
                    it->second->destroyed = true;
                    it->second->listeners.clear();
                    it->second->calls.clear();
                    if (im.first_view == it->second->view) im.first_view = nullptr;
                    it->second->view = nullptr;
                    it->second->window = nullptr;
                    im.windows.erase(it);
                }
            }),
            new std::pair<App*, std::string>(&app, w->label),
            [](gpointer d, GClosure*) { delete static_cast<std::pair<App*, std::string>*>(d); }, G_CONNECT_DEFAULT);
    }

    static void deliver(WindowImpl& w, WindowEvent& ev) {
        auto& im = w.app->impl();
        if (im.on_window_event) im.on_window_event(Window(w.app, w.label), ev);
    }
};

std::expected<Window, std::string> create_window_on_main(App& app, WindowOptions o) {
    auto& im = app.impl();
    // Once the app is ending no window comes (back) on screen, whatever was still queued.
    if (im.exiting) return std::unexpected("the app is ending");
    if (o.label.empty()) return std::unexpected("a window needs a label");
    if (im.window(o.label)) {
        return std::unexpected(fmt::format("a window labelled `{}` already exists", o.label));
    }
    auto w = std::make_shared<WindowImpl>();
    w->app = &app;
    w->label = o.label;
    w->options = o;

    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gw = GTK_WINDOW(win);
    gtk_window_set_title(gw, (o.title.empty() ? im.config.product_name : o.title).c_str());
    gtk_window_set_decorated(gw, o.decorations);
    gtk_window_set_resizable(gw, o.resizable);
    gtk_window_set_keep_above(gw, o.always_on_top);
    gtk_window_set_skip_taskbar_hint(gw, o.skip_taskbar);
    gtk_window_set_skip_pager_hint(gw, o.skip_taskbar);
    gtk_window_set_accept_focus(gw, TRUE);
    gtk_window_set_focus_on_map(gw, o.focus);
    gtk_window_set_default_size(gw, static_cast<int>(o.width + 0.5), static_cast<int>(o.height + 0.5));
    if (o.min_width || o.min_height) {
        GdkGeometry geo{};
        geo.min_width = static_cast<int>(o.min_width.value_or(0) + 0.5);
        geo.min_height = static_cast<int>(o.min_height.value_or(0) + 0.5);
        gtk_window_set_geometry_hints(gw, nullptr, &geo, GDK_HINT_MIN_SIZE);
    }
    if (o.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(win);
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, rgba);
        gtk_widget_set_app_paintable(win, TRUE);
    }

    w->window = win;
    build_view(app, *w);
    if (!o.resizable) apply_size(*w, o.width, o.height);

    im.windows.emplace(o.label, w);
    WindowSignals::connect(app, w);

    load_own_page(*w);
    if (o.visible) gtk_widget_show(win);
    return Window(&app, o.label);
}

void build_view(App& app, WindowImpl& w) {
    auto& im = app.impl();
    if (w.view || !w.window) return;
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    attach_bridge(im, ucm, w.label);
    GObject* view_obj = nullptr;
    if (im.first_view) {
        view_obj = gcast<GObject>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", im.first_view,
                                               "user-content-manager", ucm, "settings", im.settings, nullptr));
    } else {
        view_obj = gcast<GObject>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(im),
                                               "user-content-manager", ucm, "settings", im.settings, nullptr));
    }
    g_object_unref(ucm);
    w.view = gcast<WebKitWebView>(view_obj);
    if (w.options.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(w.view, &clear);
    }
    // Files dropped onto a window go nowhere: the page never sees them.
    gtk_drag_dest_unset(GTK_WIDGET(w.view));
    g_signal_connect(w.view, "decide-policy", reinterpret_cast<GCallback>(+on_decide_policy), nullptr);
    g_signal_connect(w.view, "create", reinterpret_cast<GCallback>(+on_create), nullptr);
    g_signal_connect(w.view, "permission-request", reinterpret_cast<GCallback>(+on_permission), nullptr);
    g_signal_connect(w.view, "load-changed", reinterpret_cast<GCallback>(+on_load_changed), &w);
    gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
    gtk_widget_show(GTK_WIDGET(w.view));
    if (!im.first_view) im.first_view = w.view;
}

void drop_view(App& app, WindowImpl& w) {
    auto& im = app.impl();
    if (!w.view) return;
    w.listeners.clear();
    w.calls.clear();
    if (im.first_view == w.view) im.first_view = nullptr;
    GtkWidget* view = GTK_WIDGET(w.view);
    w.view = nullptr;
    gtk_widget_destroy(view);
}

void load_own_page(WindowImpl& w) {
    if (!w.view) return;
    std::string url = w.options.url;
    while (!url.empty() && url.front() == '/') url.erase(url.begin());
    const std::string uri = fmt::format("{}/{}", app_origin, url);
    webkit_web_view_load_uri(w.view, uri.c_str());
}

// --- Window handle ------------------------------------------------------------------------

namespace {

std::string gone(const std::string& label) { return fmt::format("the window `{}` does not exist", label); }

// Runs an action on the window: directly on the main thread, else posted.
std::expected<void, std::string> act(App* app, const std::string& label, std::function<void(WindowImpl&)> f,
                                     bool always_post = false) {
    if (!app) return std::unexpected(gone(label));
    if (app->on_main_thread() && !always_post) {
        auto w = app->impl().window(label);
        if (!w || w->destroyed) return std::unexpected(gone(label));
        f(*w);
        return {};
    }
    if (app->on_main_thread()) {
        if (!app->impl().window(label)) return std::unexpected(gone(label));
    }
    if (!post_main([app, label, f = std::move(f)] {
            if (auto w = app->impl().window(label); w && !w->destroyed) f(*w);
        })) {
        return std::unexpected("the window action could not be posted");
    }
    return {};
}

template <typename R>
std::expected<R, std::string> query(App* app, const std::string& label, std::function<R(WindowImpl&)> f) {
    if (!app) return std::unexpected(gone(label));
    auto run = [app, label, f]() -> std::expected<R, std::string> {
        auto w = app->impl().window(label);
        if (!w || w->destroyed) return std::unexpected(gone(label));
        return f(*w);
    };
    if (app->on_main_thread()) return run();
    auto task = std::make_shared<std::packaged_task<std::expected<R, std::string>()>>(run);
    auto fut = task->get_future();
    if (!post_main([task] { (*task)(); })) return std::unexpected("the main loop is not running");
    return fut.get();
}

}  // namespace

bool Window::exists() const {
    return query<bool>(app_, label_, [](WindowImpl&) { return true; }).value_or(false);
}

namespace {

void set_unseen(WindowImpl& w, bool unseen) {
    if (w.unseen == unseen) return;
    w.unseen = unseen;
    // Unseen, it takes no focus either: losing it again would count as the user leaving it.
    gtk_window_set_accept_focus(GTK_WINDOW(w.window), !unseen);
    GdkWindow* gw = gtk_widget_get_window(w.window);
    if (!gw) return;
    // Out of the window manager's hands too, whose frame would show before it takes the shape.
    // The flag counts when the window maps: coming on screen it is mapped again, managed.
    gdk_window_set_override_redirect(gw, unseen);
    cairo_region_t* none = unseen ? cairo_region_create() : nullptr;
    gdk_window_shape_combine_region(gw, none, 0, 0);
    gdk_window_input_shape_combine_region(gw, none, 0, 0);
    if (none) cairo_region_destroy(none);
    if (unseen) {
        // GDK applies a shape only once the window is viewable, so the X window would map at
        // full size for a moment first: it is emptied on the X side before it maps. Coming on
        // screen, GDK's own reset of the shape clears this too.
        Display* d = GDK_WINDOW_XDISPLAY(gw);
        const ::Window xid = GDK_WINDOW_XID(gw);
        XShapeCombineRectangles(d, xid, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, YXBanded);
        XShapeCombineRectangles(d, xid, ShapeInput, 0, 0, nullptr, 0, ShapeSet, YXBanded);
    }
}

}  // namespace

std::expected<void, std::string> Window::show() const {
    if (app_ && app_->impl().exiting) return std::unexpected("the app is ending");
    return act(app_, label_, [](WindowImpl& w) {
        if (w.unseen) {
            // The size set while unseen reaches the window and its size hints now, before the
            // window manager takes it over at its own size.
            gtk_container_check_resize(GTK_CONTAINER(w.window));
            gtk_widget_hide(w.window);
            set_unseen(w, false);
        }
        gtk_widget_show(w.window);
        gtk_window_deiconify(GTK_WINDOW(w.window));
    });
}

std::expected<void, std::string> Window::show_unseen() const {
    if (app_ && app_->impl().exiting) return std::unexpected("the app is ending");
    if (!app_ || !app_->on_main_thread()) return std::unexpected("an unseen show runs on the main thread");
    auto w = app_->impl().window(label_);
    if (!w || w->destroyed) return std::unexpected(gone(label_));
    if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(w->window))) {
        return std::unexpected("only X11 maps a window unseen");
    }
    if (gtk_widget_get_visible(w->window)) return {};
    gtk_widget_realize(w->window);
    set_unseen(*w, true);
    gtk_widget_show(w->window);
    return {};
}

bool Window::placeable() const {
    return query<bool>(app_, label_, [](WindowImpl& w) { return GDK_IS_X11_DISPLAY(gtk_widget_get_display(w.window)); })
        .value_or(false);
}

std::expected<void, std::string> Window::hide() const {
    return act(app_, label_, [](WindowImpl& w) {
        gtk_widget_hide(w.window);
        set_unseen(w, false);
    });
}

std::expected<void, std::string> Window::set_focus() const {
    if (app_ && app_->impl().exiting) return std::unexpected("the app is ending");
    return act(app_, label_, [](WindowImpl& w) {
        gtk_window_present(GTK_WINDOW(w.window));
        if (w.view) gtk_widget_grab_focus(GTK_WIDGET(w.view));
    });
}

std::expected<void, std::string> Window::destroy() const {
    return act(
        app_, label_, [](WindowImpl& w) { gtk_widget_destroy(w.window); }, true);
}

std::expected<void, std::string> Window::set_size(double width, double height) const {
    return act(app_, label_, [width, height](WindowImpl& w) { apply_size(w, width, height); });
}

std::expected<void, std::string> Window::set_position(double x, double y) const {
    return act(app_, label_, [x, y](WindowImpl& w) {
        gtk_window_move(GTK_WINDOW(w.window), static_cast<int>(x + 0.5), static_cast<int>(y + 0.5));
    });
}

std::expected<void, std::string> Window::reload() const {
    return act(app_, label_, [](WindowImpl& w) {
        if (w.view) webkit_web_view_reload(w.view);
    });
}

std::expected<bool, std::string> Window::is_visible() const {
    return query<bool>(app_, label_,
                       [](WindowImpl& w) -> bool { return gtk_widget_get_visible(w.window) && !w.unseen; });
}

std::expected<Point, std::string> Window::position() const {
    return query<Point>(app_, label_, [](WindowImpl& w) {
        int x = 0, y = 0;
        gtk_window_get_position(GTK_WINDOW(w.window), &x, &y);
        return Point{double(x), double(y)};
    });
}

std::expected<Point, std::string> Window::size() const {
    return query<Point>(app_, label_, [](WindowImpl& w) {
        int x = 0, y = 0;
        gtk_window_get_size(GTK_WINDOW(w.window), &x, &y);
        return Point{double(x), double(y)};
    });
}

void* Window::native_window() const {
    auto w = app_ ? app_->impl().window(label_) : nullptr;
    return w ? w->window : nullptr;
}

void* Window::native_web_view() const {
    auto w = app_ ? app_->impl().window(label_) : nullptr;
    return w ? w->view : nullptr;
}

void Window::eval_async(std::string body, std::function<void(std::expected<Json, std::string>)> done) const {
    auto w = app_ ? app_->impl().window(label_) : nullptr;
    if (!w || !w->view) {
        done(std::unexpected(gone(label_)));
        return;
    }
    auto* cb = new std::function<void(std::expected<Json, std::string>)>(std::move(done));
    // The result comes back as JSON text: an object result would cross the process border with
    // its members reordered.
    const std::string wrapped = "return JSON.stringify(await (async () => {\n" + body + "\n})());";
    webkit_web_view_call_async_javascript_function(
        w->view, wrapped.c_str(), static_cast<gssize>(wrapped.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer d) {
            std::unique_ptr<std::function<void(std::expected<Json, std::string>)>> f(
                static_cast<std::function<void(std::expected<Json, std::string>)>*>(d));
            GError* err = nullptr;
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(gcast<WebKitWebView>(src), res, &err);
            if (!v) {
                std::string msg = err ? err->message : "the script failed";
                if (err) g_error_free(err);
                (*f)(std::unexpected(msg));
                return;
            }
            Json out;
            if (jsc_value_is_string(v)) {
                char* text = jsc_value_to_string(v);
                if (text) {
                    out = Json::parse(text, nullptr, false);
                    g_free(text);
                }
            }
            g_object_unref(v);
            (*f)(std::move(out));
        },
        cb);
}

}  // namespace qv::desktop
