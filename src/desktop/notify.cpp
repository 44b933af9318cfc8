#include "desktop/notify.hpp"

#include "desktop/detail.hpp"

namespace qv::desktop {

void notify(App& app, std::string title, std::string body, NotifyDone done) {
    std::string app_name = app.config().product_name;
    auto work = [app_name, title = std::move(title), body = std::move(body), done]() mutable {
        GError* err = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
        if (!bus) {
            std::string msg = err ? err->message : "no session bus";
            if (err) g_error_free(err);
            if (done) done(std::unexpected(msg));
            return;
        }
        GVariantBuilder actions, hints;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        GVariant* params = g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, "", title.c_str(), body.c_str(),
                                         &actions, &hints, -1);
        auto* cb = new NotifyDone(std::move(done));
        g_dbus_connection_call(
            bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
            "Notify", params, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
            [](GObject* src, GAsyncResult* res, gpointer data) {
                std::unique_ptr<NotifyDone> f(static_cast<NotifyDone*>(data));
                GError* e = nullptr;
                GVariant* r = g_dbus_connection_call_finish(gcast<GDBusConnection>(src), res, &e);
                if (!r) {
                    std::string msg = e ? e->message : "the notification service did not answer";
                    if (e) g_error_free(e);
                    if (*f) (*f)(std::unexpected(msg));
                    return;
                }
                guint32 id = 0;
                g_variant_get(r, "(u)", &id);
                g_variant_unref(r);
                if (*f) (*f)(id);
            },
            cb);
        g_object_unref(bus);
    };
    // The reply arrives on the main loop, so the call is made from there.
    if (!post_main(std::move(work)) && done) done(std::unexpected("the main loop is not running"));
}

}  // namespace qv::desktop
