#include "desktop/links.hpp"

#include <fmt/format.h>

#include <glib/gstdio.h>

#include "desktop/detail.hpp"

namespace qv::desktop {

std::string desktop_exec_quote(std::string_view path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';  // field codes start with %
        out += c;
    }
    out += '"';
    return out;
}

std::optional<std::string> link_from_args(const std::vector<std::string>& args,
                                          const std::vector<std::string>& schemes) {
    if (args.size() != 2) return std::nullopt;
    GUri* uri = g_uri_parse(args[1].c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return std::nullopt;
    const std::string scheme = g_uri_get_scheme(uri);
    g_uri_unref(uri);
    for (const auto& s : schemes) {
        if (g_ascii_strcasecmp(s.c_str(), scheme.c_str()) == 0) return args[1];
    }
    return std::nullopt;
}

namespace {

std::expected<void, std::string> write_if_changed(const std::filesystem::path& file, const std::string& text) {
    gchar* old = nullptr;
    gsize len = 0;
    if (g_file_get_contents(file.c_str(), &old, &len, nullptr)) {
        const bool same = std::string_view(old, len) == text;
        g_free(old);
        if (same) return {};
    }
    GError* err = nullptr;
    // Temporary file in the same folder, fsync, rename.
    if (!g_file_set_contents_full(file.c_str(), text.data(), static_cast<gssize>(text.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0644, &err)) {
        std::string msg =
            fmt::format("{} could not be written: {}", file.string(), err ? err->message : "unknown error");
        if (err) g_error_free(err);
        return std::unexpected(msg);
    }
    return {};
}

}  // namespace

std::string scheme_handler_exec(const SchemeHandler& h) {
    const std::string program = h.program.string();
    // GLib looks for the program it is to start before it expands "%%", so a path with a
    // percent sign in it would never be found: such a path is started by the shell, as the
    // first argument after its command, with the link after it.
    if (program.find('%') != std::string::npos)
        return "/bin/sh -c " + desktop_exec_quote("exec \"$0\" \"$@\"") + " " + desktop_exec_quote(program) + " %u";
    return desktop_exec_quote(program) + " %u";
}

std::expected<SchemeRegistration, std::string> register_url_schemes(const SchemeHandler& h) {
    SchemeRegistration done;
    if (h.schemes.empty()) return done;
    const std::filesystem::path apps = std::filesystem::path(g_get_user_data_dir()) / "applications";
    const std::filesystem::path config = g_get_user_config_dir();
    if (g_mkdir_with_parents(apps.c_str(), 0755) != 0 || g_mkdir_with_parents(config.c_str(), 0700) != 0) {
        return std::unexpected("the folders for the link handler could not be created");
    }
    const std::string entry_name = h.identifier + ".desktop";

    GKeyFile* entry = g_key_file_new();
    const char* group = "Desktop Entry";
    g_key_file_set_string(entry, group, "Type", "Application");
    g_key_file_set_string(entry, group, "Name", h.product_name.c_str());
    g_key_file_set_string(entry, group, "Exec", scheme_handler_exec(h).c_str());
    g_key_file_set_boolean(entry, group, "Terminal", FALSE);
    g_key_file_set_boolean(entry, group, "NoDisplay", TRUE);
    std::string mime;
    for (const auto& s : h.schemes) mime += "x-scheme-handler/" + s + ";";
    g_key_file_set_string(entry, group, "MimeType", mime.c_str());
    gsize len = 0;
    gchar* text = g_key_file_to_data(entry, &len, nullptr);
    g_key_file_free(entry);
    auto written = write_if_changed(apps / entry_name, std::string(text, len));
    g_free(text);
    if (!written) return std::unexpected(written.error());

    const auto list = config / "mimeapps.list";
    GKeyFile* assoc = g_key_file_new();
    GError* err = nullptr;
    if (!g_key_file_load_from_file(assoc, list.c_str(),
                                   static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
                                   &err)) {
        const bool missing = err && g_error_matches(err, G_FILE_ERROR, G_FILE_ERROR_NOENT);
        if (err) g_error_free(err);
        if (!missing) {
            // The copy keeps the other programs' associations for the user. Where it cannot be
            // made (a folder that cannot be written, a folder of that name), the file stays as
            // it is and only the association is missing: the agent starts either way.
            const auto aside = config / "mimeapps.list.damaged";
            g_key_file_free(assoc);
            if (g_rename(list.c_str(), aside.c_str()) != 0) {
                done.list_unusable = true;
                return done;
            }
            assoc = g_key_file_new();
            done.list_set_aside = true;
        }
    }
    for (const auto& s : h.schemes) {
        const std::string type = "x-scheme-handler/" + s;
        g_key_file_set_string(assoc, "Default Applications", type.c_str(), entry_name.c_str());
        gchar* added = g_key_file_get_string(assoc, "Added Associations", type.c_str(), nullptr);
        std::string value = added ? added : "";
        g_free(added);
        if (value.find(entry_name) == std::string::npos) {
            value = entry_name + ";" + value;
            g_key_file_set_string(assoc, "Added Associations", type.c_str(), value.c_str());
        }
    }
    text = g_key_file_to_data(assoc, &len, nullptr);
    g_key_file_free(assoc);
    written = write_if_changed(list, std::string(text, len));
    g_free(text);
    if (!written && done.list_set_aside) {
        done.list_unusable = true;
        return done;
    }
    if (!written) return std::unexpected(written.error());
    return done;
}

}  // namespace qv::desktop
