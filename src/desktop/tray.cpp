#include "desktop/tray.hpp"

#include <dlfcn.h>

#include <map>
#include <thread>

#include <fmt/format.h>

#include "desktop/detail.hpp"

namespace qv::desktop {

namespace {

// The few entry points of the indicator library that the tray uses.
struct IndicatorLib {
    using New = GObject* (*)(const gchar*, const gchar*, int);
    using SetStatus = void (*)(GObject*, int);
    using SetMenu = void (*)(GObject*, GtkMenu*);
    using SetIconFull = void (*)(GObject*, const gchar*, const gchar*);
    using SetThemePath = void (*)(GObject*, const gchar*);
    using SetTitle = void (*)(GObject*, const gchar*);
    New create = nullptr;
    SetStatus set_status = nullptr;
    SetMenu set_menu = nullptr;
    SetIconFull set_icon_full = nullptr;
    SetThemePath set_theme_path = nullptr;
    SetTitle set_title = nullptr;

    static const IndicatorLib* load() {
        static const IndicatorLib* lib = []() -> const IndicatorLib* {
            for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
                void* h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
                if (!h) continue;
                auto* l = new IndicatorLib;
                l->create = reinterpret_cast<New>(dlsym(h, "app_indicator_new"));
                l->set_status = reinterpret_cast<SetStatus>(dlsym(h, "app_indicator_set_status"));
                l->set_menu = reinterpret_cast<SetMenu>(dlsym(h, "app_indicator_set_menu"));
                l->set_icon_full = reinterpret_cast<SetIconFull>(dlsym(h, "app_indicator_set_icon_full"));
                l->set_theme_path = reinterpret_cast<SetThemePath>(dlsym(h, "app_indicator_set_icon_theme_path"));
                l->set_title = reinterpret_cast<SetTitle>(dlsym(h, "app_indicator_set_title"));
                if (l->create && l->set_status && l->set_menu && l->set_icon_full && l->set_theme_path) {
                    return l;
                }
                delete l;
                dlclose(h);
            }
            return nullptr;
        }();
        return lib;
    }
};

constexpr int category_application_status = 0;
constexpr int status_active = 1;

bool host_present() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* r =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    g_object_unref(bus);
    if (!r) return false;
    gboolean owned = FALSE;
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
    return owned;
}

}  // namespace

struct TrayImpl {
    App* app = nullptr;
    std::thread::id main_thread = std::this_thread::get_id();  // built there, always
    GObject* indicator = nullptr;
    GtkWidget* menu = nullptr;
    std::map<std::string, GtkWidget*> items;
    std::function<void(const std::string&)> on_menu;
    std::string problem;

    TrayImpl() = default;
    TrayImpl(const TrayImpl&) = delete;
    TrayImpl& operator=(const TrayImpl&) = delete;

    // Dropping the indicator takes the item and its menu off the bus; destroying the menu
    // disconnects the click handlers, so no click can reach this object once it is gone.
    ~TrayImpl() {
        auto release = [indicator = indicator, menu = menu] {
            if (indicator) g_object_unref(indicator);
            if (menu) {
                gtk_widget_destroy(menu);
                g_object_unref(menu);
            }
        };
        // Checked without the App, which may already be gone.
        if (std::this_thread::get_id() != main_thread) {
            post_main(release);
        } else {
            release();
        }
    }
};

bool Tray::available() const { return impl_ && impl_->indicator; }
std::string Tray::problem() const { return impl_ ? impl_->problem : "tray_library_missing"; }

std::expected<void, std::string> Tray::set_item_text(const std::string& id, std::string text) const {
    if (!impl_) return std::unexpected("there is no tray");
    auto impl = impl_;
    auto apply = [impl, id, text]() -> std::expected<void, std::string> {
        auto it = impl->items.find(id);
        if (it == impl->items.end()) return std::unexpected(fmt::format("no menu item `{}`", id));
        gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), text.c_str());
        return {};
    };
    if (impl->app->on_main_thread()) return apply();
    if (!post_main([apply] { (void)apply(); })) return std::unexpected("the main loop is not running");
    return {};
}

std::expected<Tray, std::string> create_tray(App& app, TrayOptions o, std::function<void(const std::string&)> on_menu) {
    if (!app.on_main_thread()) return std::unexpected("the tray is built on the main thread");
    auto impl = std::make_shared<TrayImpl>();
    impl->app = &app;
    impl->on_menu = std::move(on_menu);

    impl->menu = gtk_menu_new();
    g_object_ref_sink(impl->menu);
    for (const auto& item : o.items) {
        GtkWidget* mi = gtk_menu_item_new_with_label(item.text.c_str());
        // The handler holds the tray weakly: a click that races the tray's end does nothing.
        struct Ctx {
            std::weak_ptr<TrayImpl> tray;
            std::string id;
        };
        g_signal_connect_data(
            mi, "activate", reinterpret_cast<GCallback>(+[](GtkMenuItem*, gpointer d) {
                auto* c = static_cast<Ctx*>(d);
                if (auto t = c->tray.lock(); t && t->on_menu) t->on_menu(c->id);
            }),
            new Ctx{impl, item.id}, [](gpointer d, GClosure*) { delete static_cast<Ctx*>(d); }, G_CONNECT_DEFAULT);
        gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), mi);
        gtk_widget_show(mi);
        impl->items[item.id] = mi;
    }

    const IndicatorLib* lib = IndicatorLib::load();
    if (!lib) {
        impl->problem = "tray_library_missing";
        return Tray(impl);
    }
    if (!host_present()) impl->problem = "tray_host_missing";

    // Indicators take icons by file: write the bitmap as a PNG into the user's runtime folder.
    const char* runtime = g_get_user_runtime_dir();
    const std::string dir = fmt::format("{}/{}/tray", runtime, app.config().identifier);
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
        return std::unexpected("the tray icon folder could not be created");
    }
    const std::string name = fmt::format("{}-{}", o.id.empty() ? "tray" : o.id, o.icon.width);
    if (o.icon.width <= 0 || o.icon.height <= 0 ||
        o.icon.pixels.size() != static_cast<std::size_t>(o.icon.width) * o.icon.height * 4) {
        return std::unexpected("the tray icon bitmap has the wrong size");
    }
    GBytes* bytes = g_bytes_new(o.icon.pixels.data(), o.icon.pixels.size());
    GdkPixbuf* pb =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, o.icon.width, o.icon.height, o.icon.width * 4);
    g_bytes_unref(bytes);
    GError* err = nullptr;
    const std::string file = fmt::format("{}/{}.png", dir, name);
    const bool saved = gdk_pixbuf_save(pb, file.c_str(), "png", &err, nullptr);
    g_object_unref(pb);
    if (!saved) {
        std::string msg = fmt::format("the tray icon could not be written: {}", err ? err->message : "");
        if (err) g_error_free(err);
        return std::unexpected(msg);
    }

    impl->indicator = lib->create(o.id.empty() ? app.config().identifier.c_str() : o.id.c_str(), name.c_str(),
                                  category_application_status);
    if (!impl->indicator) return std::unexpected("the tray icon could not be created");
    lib->set_theme_path(impl->indicator, dir.c_str());
    lib->set_icon_full(impl->indicator, name.c_str(), o.tooltip.c_str());
    if (lib->set_title) lib->set_title(impl->indicator, o.tooltip.c_str());
    lib->set_menu(impl->indicator, GTK_MENU(impl->menu));
    lib->set_status(impl->indicator, status_active);
    return Tray(impl);
}

}  // namespace qv::desktop
