#include <gio/gio.h>

#include <cstdlib>
#include <cstring>
#include <limits>

#include "idle/idle.hpp"

namespace qv {

std::optional<std::chrono::milliseconds> MutterIdleSource::idle_time() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return std::nullopt;
    }
    // Not started on demand: only a running GNOME Shell knows the session's input.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor",
        "GetIdletime", nullptr, G_VARIANT_TYPE("(t)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&error);
        return std::nullopt;
    }
    guint64 ms = 0;
    g_variant_get(reply, "(t)", &ms);
    g_variant_unref(reply);
    const auto capped = std::min<guint64>(ms, std::numeric_limits<std::int64_t>::max());
    return std::chrono::milliseconds(static_cast<std::int64_t>(capped));
}

namespace {

bool wayland_session() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (type && g_ascii_strcasecmp(type, "wayland") == 0) || (wayland && *wayland);
}

}  // namespace

SessionIdleSource::SessionIdleSource() : wayland_(wayland_session()) {}

std::optional<std::chrono::milliseconds> SessionIdleSource::idle_time() {
    if (!wayland_) return x11_.idle_time();
    if (auto t = compositor_.idle_time()) return t;
    return mutter_.idle_time();
}

}  // namespace qv
