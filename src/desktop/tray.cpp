#include "desktop/tray.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <map>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "desktop/detail.hpp"

namespace qv::desktop {

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

constexpr const char* kItemXml =
    "<node><interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='WindowId' type='i' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconThemePath' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='OverlayIconName' type='s' access='read'/>"
    "<property name='OverlayIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionIconName' type='s' access='read'/>"
    "<property name='AttentionIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionMovieName' type='s' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<property name='Menu' type='o' access='read'/>"
    "<method name='ContextMenu'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/>"
    "</method>"
    "<method name='Activate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/>"
    "</method>"
    "<method name='SecondaryActivate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='Scroll'><arg name='delta' type='i' direction='in'/>"
    "<arg name='orientation' type='s' direction='in'/></method>"
    "<signal name='NewTitle'/><signal name='NewIcon'/><signal name='NewAttentionIcon'/>"
    "<signal name='NewOverlayIcon'/><signal name='NewToolTip'/>"
    "<signal name='NewStatus'><arg name='status' type='s'/></signal>"
    "</interface></node>";

bool watcher_present(GDBusConnection* bus) {
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kWatcher),
                                              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!r) return false;
    gboolean owned = FALSE;
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
    return owned;
}

bool x11_display() {
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display);
}

// An X11 system tray (XEmbed) owns the manager selection of the default screen.
bool xembed_tray_present() {
    if (!x11_display()) return false;
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const std::string name = fmt::format("_NET_SYSTEM_TRAY_S{}", DefaultScreen(x));
    const Atom selection = XInternAtom(x, name.c_str(), False);
    return XGetSelectionOwner(x, selection) != None;
}

// Object paths take letters, digits and underscores only.
std::string path_part(const std::string& id) {
    std::string out;
    for (char c : id) out.push_back(g_ascii_isalnum(c) ? c : '_');
    return out.empty() ? "tray" : out;
}

GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

struct TrayImpl {
    std::weak_ptr<TrayImpl> self;
    App* app = nullptr;
    std::thread::id main_thread = std::this_thread::get_id();  // built there, always
    GDBusConnection* bus = nullptr;
    guint registration = 0;
    guint watch = 0;
    std::string item_path, menu_path, id, title;
    GVariant* pixmap = nullptr;  // a(iiay), ARGB32 in network byte order
    DbusmenuServer* menu_server = nullptr;
    DbusmenuMenuitem* menu_root = nullptr;
    std::map<std::string, DbusmenuMenuitem*> menu_items;
    // The same items as a toolkit menu, for hosts that ask the item to show its own menu and
    // for the XEmbed icon.
    GtkWidget* menu = nullptr;
    std::map<std::string, GtkWidget*> items;
    GtkStatusIcon* status_icon = nullptr;
    GdkPixbuf* icon = nullptr;         // the status icon's bitmap, kept for when it is built late
    std::function<Rgba(int)> icon_at;  // draws the bitmap at the size an X11 tray slot asks for
    int slot_size = 0;                 // the size the icon was last drawn at for its slot
    bool multi_click = false;          // a double or triple press came; its release is no click
    std::function<void(const std::string&)> on_menu;
    std::function<void(const TrayIconEvent&)> on_icon;
    std::string problem;

    TrayImpl() = default;
    TrayImpl(const TrayImpl&) = delete;
    TrayImpl& operator=(const TrayImpl&) = delete;

    void menu_clicked(const std::string& item) const {
        if (on_menu) on_menu(item);
    }
    void icon_event(const TrayIconEvent& e) const {
        if (on_icon) on_icon(e);
    }

    void register_item() const {
        g_dbus_connection_call(bus, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", item_path.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                               nullptr, nullptr);
    }

    // Builds the XEmbed icon on first use, then shows it. Made before any X11 tray runs, the
    // icon docks by itself in one that starts later.
    void show_status_icon();

    // The tray slot tells its size in the toolkit's pixels: the icon is drawn to fill it, as
    // the bitmap chosen for the screen's scale may be larger than the slot.
    bool fit_slot(GtkStatusIcon* i, int size);

    // Shows the toolkit menu beside the XEmbed icon while that shows, else at the pointer.
    void popup_menu(guint button, guint32 time) const {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (status_icon && gtk_status_icon_get_visible(status_icon)) {
            gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, gtk_status_icon_position_menu, status_icon, button, time);
        } else {
            gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, nullptr, nullptr, button, time);
        }
        G_GNUC_END_IGNORE_DEPRECATIONS
    }

    // Dropping the registration, the watch and the menu server takes the item off the bus;
    // destroying the toolkit menu disconnects its handlers, so no click reaches this object
    // once it is gone.
    ~TrayImpl() {
        auto release = [bus = bus, registration = registration, watch = watch, pixmap = pixmap,
                        menu_server = menu_server, menu_root = menu_root, menu = menu, status_icon = status_icon,
                        icon = icon] {
            if (watch) g_bus_unwatch_name(watch);
            if (bus && registration) g_dbus_connection_unregister_object(bus, registration);
            if (menu_server) g_object_unref(menu_server);
            if (menu_root) g_object_unref(menu_root);
            if (status_icon) {
                G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                gtk_status_icon_set_visible(status_icon, FALSE);
                G_GNUC_END_IGNORE_DEPRECATIONS
                g_signal_handlers_disconnect_matched(status_icon, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, nullptr);
                g_object_unref(status_icon);
            }
            if (menu) {
                gtk_widget_destroy(menu);
                g_object_unref(menu);
            }
            if (pixmap) g_variant_unref(pixmap);
            if (icon) g_object_unref(icon);
            if (bus) g_object_unref(bus);
        };
        // Checked without the App, which may already be gone.
        if (std::this_thread::get_id() != main_thread) {
            post_main(release);
        } else {
            release();
        }
    }
};

namespace {

// The tray as the bus and toolkit callbacks hold it: weakly, so that an event racing the
// tray's end does nothing.
struct Weak {
    std::weak_ptr<TrayImpl> tray;
};
struct WeakItem {
    std::weak_ptr<TrayImpl> tray;
    std::string id;
};
void free_weak(gpointer d) { delete static_cast<Weak*>(d); }
void free_weak_closure(gpointer d, GClosure*) { delete static_cast<Weak*>(d); }
void free_item_closure(gpointer d, GClosure*) { delete static_cast<WeakItem*>(d); }

std::shared_ptr<TrayImpl> lock(gpointer d) { return static_cast<Weak*>(d)->tray.lock(); }

void item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                 GDBusMethodInvocation* inv, gpointer d) {
    auto tray = lock(d);
    const std::string_view m = method;
    g_dbus_method_invocation_return_value(inv, nullptr);
    if (!tray) return;
    if (m == "Activate") {
        gint32 x = 0, y = 0;
        g_variant_get(params, "(ii)", &x, &y);
        tray->icon_event({TrayIconEvent::Kind::release, 1, static_cast<double>(x), static_cast<double>(y), 0, 0});
    } else if (m == "ContextMenu") {
        tray->popup_menu(0, GDK_CURRENT_TIME);
    }
    // SecondaryActivate and Scroll mean nothing to the agent.
}

GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                        gpointer d) {
    auto tray = lock(d);
    if (!tray) {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "the tray is gone");
        return nullptr;
    }
    const std::string_view p = name;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(tray->id.c_str());
    if (p == "Title") return g_variant_new_string(tray->title.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconPixmap") return g_variant_ref(tray->pixmap);
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return no_pixmaps();
    if (p == "ToolTip") {
        return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), tray->title.c_str(), "");
    }
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(tray->menu_path.c_str());
    return g_variant_new_string("");  // the icon, overlay, attention and theme names
}

GDBusInterfaceInfo* item_interface() {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    return node->interfaces[0];
}

// The icon's rectangle on the screen, as the X11 tray placed it, in physical pixels.
void status_icon_event(GtkStatusIcon* icon, GdkEventButton* event, gpointer d) {
    auto tray = lock(d);
    if (!tray) return;
    // A double click comes as two presses and two releases, with a double press between them:
    // its second release is part of the double click, not a click of its own.
    if (event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS) {
        tray->multi_click = true;
        return;
    }
    if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return;
    if (event->type == GDK_BUTTON_RELEASE && std::exchange(tray->multi_click, false)) return;
    TrayIconEvent e;
    e.kind = event->type == GDK_BUTTON_RELEASE ? TrayIconEvent::Kind::release : TrayIconEvent::Kind::press;
    e.button = static_cast<int>(event->button);
    GdkRectangle area{};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const bool placed = gtk_status_icon_get_geometry(icon, nullptr, &area, nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!placed) area = {static_cast<int>(event->x_root), static_cast<int>(event->y_root), 0, 0};
    // The toolkit counts in pixels of the screen's scale; the screens are read in physical ones.
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(gdk_display_get_default(), area.x, area.y);
    const double s = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
    e.x = area.x * s;
    e.y = area.y * s;
    e.width = area.width * s;
    e.height = area.height * s;
    tray->icon_event(e);
}

}  // namespace

bool Tray::available() const { return impl_ && (impl_->registration || impl_->status_icon); }
std::string Tray::problem() const { return impl_ ? impl_->problem : "tray_host_missing"; }
std::string Tray::kind() const {
    if (!impl_) return {};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    // An icon still waiting for an X11 tray to start shows nowhere yet.
    const bool xembed = impl_->status_icon && gtk_status_icon_get_visible(impl_->status_icon) &&
                        (gtk_status_icon_is_embedded(impl_->status_icon) || xembed_tray_present());
    G_GNUC_END_IGNORE_DEPRECATIONS
    return xembed ? "xembed" : impl_->registration ? "status-notifier" : "";
}

std::expected<void, std::string> Tray::set_item_text(const std::string& id, std::string text) const {
    if (!impl_) return std::unexpected("there is no tray");
    if (impl_->app->on_main_thread()) {
        auto it = impl_->items.find(id);
        if (it == impl_->items.end()) return std::unexpected(fmt::format("no menu item `{}`", id));
        gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), text.c_str());
        if (auto m = impl_->menu_items.find(id); m != impl_->menu_items.end()) {
            dbusmenu_menuitem_property_set(m->second, DBUSMENU_MENUITEM_PROP_LABEL, text.c_str());
        }
        return {};
    }
    // Held weakly: a change still queued must not keep a dropped tray, and its handlers, alive.
    std::weak_ptr<TrayImpl> weak = impl_;
    if (!post_main([weak, id, text = std::move(text)] {
            if (auto impl = weak.lock()) (void)Tray(impl).set_item_text(id, text);
        })) {
        return std::unexpected("the main loop is not running");
    }
    return {};
}

void TrayImpl::show_status_icon() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (status_icon) {
        gtk_status_icon_set_visible(status_icon, TRUE);
        return;
    }
    status_icon = gtk_status_icon_new_from_pixbuf(icon);
    gtk_status_icon_set_title(status_icon, title.c_str());
    gtk_status_icon_set_tooltip_text(status_icon, title.c_str());
    // No gtk_status_icon_set_name: on an icon already built it unrealizes and maps again the
    // tray window, whose configure request then thaws updates it never froze (a Gdk-CRITICAL
    // under tint2).
    G_GNUC_END_IGNORE_DEPRECATIONS
    for (const char* signal : {"button-press-event", "button-release-event"}) {
        g_signal_connect_data(status_icon, signal,
                              reinterpret_cast<GCallback>(+[](GtkStatusIcon* i, GdkEventButton* e, gpointer d) {
                                  status_icon_event(i, e, d);
                                  return FALSE;
                              }),
                              new Weak{self}, free_weak_closure, G_CONNECT_DEFAULT);
    }
    g_signal_connect_data(status_icon, "size-changed",
                          reinterpret_cast<GCallback>(+[](GtkStatusIcon* i, gint size, gpointer d) -> gboolean {
                              auto t = lock(d);
                              return t && t->fit_slot(i, size);
                          }),
                          new Weak{self}, free_weak_closure, G_CONNECT_DEFAULT);
    g_signal_connect_data(status_icon, "popup-menu",
                          reinterpret_cast<GCallback>(+[](GtkStatusIcon*, guint button, guint time, gpointer d) {
                              if (auto t = lock(d)) t->popup_menu(button, time);
                          }),
                          new Weak{self}, free_weak_closure, G_CONNECT_DEFAULT);
}

bool TrayImpl::fit_slot(GtkStatusIcon* i, int size) {
    if (size <= 0 || size > 512) return FALSE;
    if (size == slot_size) return TRUE;
    GdkPixbuf* fitted = nullptr;
    if (icon_at) {
        Rgba drawn = icon_at(size);
        if (drawn.width > 0 && drawn.height > 0 &&
            drawn.pixels.size() == static_cast<std::size_t>(drawn.width) * drawn.height * 4) {
            GdkPixbuf* view = gdk_pixbuf_new_from_data(drawn.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, drawn.width,
                                                       drawn.height, drawn.width * 4, nullptr, nullptr);
            fitted = gdk_pixbuf_copy(view);
            g_object_unref(view);
        }
    }
    if (!fitted) fitted = gdk_pixbuf_scale_simple(icon, size, size, GDK_INTERP_BILINEAR);
    if (!fitted) return FALSE;
    slot_size = size;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_from_pixbuf(i, fitted);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(fitted);
    return TRUE;
}

std::expected<Tray, std::string> create_tray(App& app, TrayOptions o, std::function<void(const std::string&)> on_menu,
                                             std::function<void(const TrayIconEvent&)> on_icon) {
    if (!app.on_main_thread()) return std::unexpected("the tray is built on the main thread");
    if (o.icon.width <= 0 || o.icon.height <= 0 ||
        o.icon.pixels.size() != static_cast<std::size_t>(o.icon.width) * o.icon.height * 4) {
        return std::unexpected("the tray icon bitmap has the wrong size");
    }
    auto impl = std::make_shared<TrayImpl>();
    impl->self = impl;
    impl->app = &app;
    impl->on_menu = std::move(on_menu);
    impl->on_icon = std::move(on_icon);
    impl->id = o.id.empty() ? app.config().identifier : o.id;
    impl->title = o.tooltip;
    impl->icon_at = std::move(o.icon_at);
    impl->item_path = "/StatusNotifierItem/" + path_part(impl->id);
    impl->menu_path = "/MenuBar/" + path_part(impl->id);

    // The host draws the icon from ARGB32 pixels, most significant byte first.
    std::vector<std::uint8_t> argb(o.icon.pixels.size());
    for (std::size_t i = 0; i + 3 < argb.size(); i += 4) {
        argb[i] = o.icon.pixels[i + 3];
        argb[i + 1] = o.icon.pixels[i];
        argb[i + 2] = o.icon.pixels[i + 1];
        argb[i + 3] = o.icon.pixels[i + 2];
    }
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    GVariant* one = g_variant_new("(ii@ay)", o.icon.width, o.icon.height, bytes);
    impl->pixmap = g_variant_ref_sink(g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &one, 1));
    // A copy: the options' pixels are gone soon.
    GdkPixbuf* view = gdk_pixbuf_new_from_data(o.icon.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, o.icon.width,
                                               o.icon.height, o.icon.width * 4, nullptr, nullptr);
    impl->icon = gdk_pixbuf_copy(view);
    g_object_unref(view);

    impl->menu = gtk_menu_new();
    g_object_ref_sink(impl->menu);
    impl->menu_root = dbusmenu_menuitem_new();
    for (const auto& item : o.items) {
        GtkWidget* mi = gtk_menu_item_new_with_label(item.text.c_str());
        g_signal_connect_data(mi, "activate", reinterpret_cast<GCallback>(+[](GtkMenuItem*, gpointer d) {
                                  auto* c = static_cast<WeakItem*>(d);
                                  if (auto t = c->tray.lock()) t->menu_clicked(c->id);
                              }),
                              new WeakItem{impl, item.id}, free_item_closure, G_CONNECT_DEFAULT);
        gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), mi);
        gtk_widget_show(mi);
        impl->items[item.id] = mi;

        DbusmenuMenuitem* di = dbusmenu_menuitem_new();
        dbusmenu_menuitem_property_set(di, DBUSMENU_MENUITEM_PROP_LABEL, item.text.c_str());
        g_signal_connect_data(di, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                              reinterpret_cast<GCallback>(+[](DbusmenuMenuitem*, guint, gpointer d) {
                                  auto* c = static_cast<WeakItem*>(d);
                                  if (auto t = c->tray.lock()) t->menu_clicked(c->id);
                              }),
                              new WeakItem{impl, item.id}, free_item_closure, G_CONNECT_DEFAULT);
        dbusmenu_menuitem_child_append(impl->menu_root, di);
        g_object_unref(di);  // the root holds it
        impl->menu_items[item.id] = di;
    }

    GError* err = nullptr;
    impl->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!impl->bus) {
        std::string msg = fmt::format("the session bus is not reachable: {}", err ? err->message : "");
        if (err) g_error_free(err);
        return std::unexpected(msg);
    }
    static const GDBusInterfaceVTable vtable = {item_method, item_property, nullptr, {}};
    impl->registration = g_dbus_connection_register_object(impl->bus, impl->item_path.c_str(), item_interface(),
                                                           &vtable, new Weak{impl}, free_weak, &err);
    if (!impl->registration) {
        std::string msg = fmt::format("the tray item could not be exported: {}", err ? err->message : "");
        if (err) g_error_free(err);
        return std::unexpected(msg);
    }
    impl->menu_server = dbusmenu_server_new(impl->menu_path.c_str());
    dbusmenu_server_set_root(impl->menu_server, impl->menu_root);

    const bool hosted = watcher_present(impl->bus);
    if (!hosted) {
        if (!xembed_tray_present()) impl->problem = "tray_host_missing";
        if (x11_display()) impl->show_status_icon();
    }

    // Registers now when a host runs, and again whenever a host (re)appears on the bus. A host
    // that appears takes over from the XEmbed icon while it runs, so that one icon shows; when
    // it goes, the XEmbed icon shows where an X11 tray is.
    impl->watch = g_bus_watch_name_on_connection(
        impl->bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer d) {
            auto t = lock(d);
            if (!t) return;
            t->register_item();
            if (t->status_icon) {
                G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                gtk_status_icon_set_visible(t->status_icon, FALSE);
                G_GNUC_END_IGNORE_DEPRECATIONS
            }
        },
        [](GDBusConnection*, const gchar*, gpointer d) {
            auto t = lock(d);
            if (t && x11_display()) t->show_status_icon();
        },
        new Weak{impl}, free_weak);
    return Tray(impl);
}

}  // namespace qv::desktop
