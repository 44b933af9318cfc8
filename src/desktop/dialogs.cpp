#include "desktop/dialogs.hpp"

#include <future>
#include <set>

#include "desktop/detail.hpp"

namespace qv::desktop {

namespace {

using Result = std::expected<std::optional<FileChoice>, std::string>;

struct Pending {
    std::promise<Result> promise;
    GtkFileChooserNative* dialog = nullptr;
};

// The dialogs on screen, and whether new ones are refused; main thread only.
std::set<Pending*>& open_dialogs() {
    static std::set<Pending*> open;
    return open;
}
bool g_closed = false;

void on_response(GtkNativeDialog* d, gint response, gpointer data) {
    std::unique_ptr<Pending> p(static_cast<Pending*>(data));
    open_dialogs().erase(p.get());
    std::optional<FileChoice> choice;
    if (response == GTK_RESPONSE_ACCEPT) {
        GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(d));
        if (file) {
            FileChoice c;
            gchar* uri = g_file_get_uri(file);
            if (uri) c.uri = uri;
            g_free(uri);
            if (gchar* path = g_file_get_path(file)) {
                c.path = std::filesystem::path(path);
                g_free(path);
            }
            g_object_unref(file);
            choice = std::move(c);
        }
    }
    p->promise.set_value(std::move(choice));
    g_object_unref(p->dialog);
}

Result run(App& app, FileDialog spec, bool save) {
    if (app.on_main_thread()) return std::unexpected("a file dialog cannot wait on the main thread");
    auto* pending = new Pending;
    auto fut = pending->promise.get_future();
    App* a = &app;
    const bool posted = post_main([a, spec = std::move(spec), save, pending] {
        if (g_closed) {
            pending->promise.set_value(std::unexpected("the app is ending"));
            delete pending;
            return;
        }
        auto parent = a->impl().window(spec.parent);
        GtkWindow* pw = parent && parent->window ? GTK_WINDOW(parent->window) : nullptr;
        GtkFileChooserNative* d = gtk_file_chooser_native_new(
            spec.title.c_str(), pw, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
            save ? "_Save" : "_Open", "_Cancel");
        pending->dialog = d;
        GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), pw != nullptr);
        if (spec.filter) {
            GtkFileFilter* f = gtk_file_filter_new();
            gtk_file_filter_set_name(f, spec.filter->name.c_str());
            for (const auto& ext : spec.filter->extensions) {
                gtk_file_filter_add_pattern(f, ("*." + ext).c_str());
                gchar* upper = g_ascii_strup(ext.c_str(), -1);
                gtk_file_filter_add_pattern(f, (std::string("*.") + upper).c_str());
                g_free(upper);
            }
            gtk_file_chooser_add_filter(fc, f);  // takes the floating reference
        }
        if (save) {
            gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
            if (!spec.default_name.empty()) gtk_file_chooser_set_current_name(fc, spec.default_name.c_str());
        }
        g_signal_connect(d, "response", reinterpret_cast<GCallback>(+on_response), pending);
        open_dialogs().insert(pending);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
    });
    if (!posted) {
        delete pending;
        return std::unexpected("the main loop is not running");
    }
    return fut.get();
}

}  // namespace

void close_file_dialogs() {
    g_closed = true;
    auto open = std::move(open_dialogs());
    open_dialogs().clear();
    for (Pending* p : open) {
        g_signal_handlers_disconnect_by_data(p->dialog, p);
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(p->dialog));
        g_object_unref(p->dialog);
        p->promise.set_value(std::unexpected("the app is ending"));
        delete p;
    }
}

Result open_file_dialog(App& app, FileDialog dialog) { return run(app, std::move(dialog), false); }
Result save_file_dialog(App& app, FileDialog dialog) { return run(app, std::move(dialog), true); }

}  // namespace qv::desktop
