#include "desktop/single_instance.hpp"

#include <cstdio>

#include "desktop/detail.hpp"

namespace qv::desktop {

namespace {

struct Guard {
    GApplication* gapp = nullptr;
    std::function<void(SecondStart)> on_second;
};

gint on_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer data) {
    auto* g = static_cast<Guard*>(data);
    SecondStart s;
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
    for (gint i = 0; i < argc; ++i) {
        // Arguments are bytes; text that is not UTF-8 is replaced rather than refused.
        gchar* valid = g_utf8_make_valid(argv[i], -1);
        s.args.emplace_back(valid);
        g_free(valid);
    }
    g_strfreev(argv);
    if (const gchar* cwd = g_application_command_line_get_cwd(cmdline)) s.cwd = cwd;
    if (g->on_second) g->on_second(std::move(s));
    return 0;
}

Guard* claimed = nullptr;
std::string claimed_id;

}  // namespace

void release_single_instance() {
    if (!claimed) return;
    if (GDBusConnection* bus = g_application_get_dbus_connection(claimed->gapp)) {
        GVariant* r = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
            g_variant_new("(s)", claimed_id.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (r) g_variant_unref(r);
    }
}

void reclaim_single_instance() {
    if (!claimed) return;
    if (GDBusConnection* bus = g_application_get_dbus_connection(claimed->gapp)) {
        constexpr guint32 do_not_queue = 4;
        GVariant* r =
            g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "RequestName", g_variant_new("(su)", claimed_id.c_str(), do_not_queue), nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (r) g_variant_unref(r);
    }
}

std::expected<InstanceRole, std::string> claim_single_instance(App& app, int argc, char** argv,
                                                               std::function<void(SecondStart)> on_second) {
    return claim_single_instance(app.config().identifier, argc, argv, std::move(on_second));
}

std::expected<InstanceRole, std::string> claim_single_instance(const std::string& id, int argc, char** argv,
                                                               std::function<void(SecondStart)> on_second) {
    if (claimed) return std::unexpected("the single-instance guard is already claimed");
    if (!g_application_id_is_valid(id.c_str())) {
        return std::unexpected("the application identifier is not a valid bus name");
    }
    // Lives for the whole process: it holds the bus name.
    auto* guard = new Guard{g_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE), std::move(on_second)};
    g_signal_connect(guard->gapp, "command-line", reinterpret_cast<GCallback>(+on_command_line), guard);
    GError* err = nullptr;
    if (!g_application_register(guard->gapp, nullptr, &err)) {
        // No session bus: nobody to hand over to, so this process carries on alone.
        std::fprintf(stderr, "single instance unavailable: %s\n", err ? err->message : "no bus");
        if (err) g_error_free(err);
        return InstanceRole::primary;
    }
    if (g_application_get_is_remote(guard->gapp)) {
        // Sends the arguments and the working directory to the first process and waits for
        // its acknowledgement.
        g_application_run(guard->gapp, argc, argv);
        return InstanceRole::handed_off;
    }
    claimed = guard;
    claimed_id = id;
    return InstanceRole::primary;
}

}  // namespace qv::desktop
