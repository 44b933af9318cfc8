#pragma once
// Links of the app's own URL schemes: the desktop's handler registration for the current
// user and the link a start carries.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::desktop {

struct SchemeHandler {
    std::string identifier;    // names the desktop entry: "<identifier>.desktop"
    std::string product_name;  // the entry's Name
    std::filesystem::path program;
    std::vector<std::string> schemes;
};

struct SchemeRegistration {
    // The user's mimeapps.list could not be read: it was moved aside to "mimeapps.list.damaged"
    // and a new one started, as the desktop's own handler code does.
    bool list_set_aside = false;
    // The user's mimeapps.list could not be read and could not be set aside or started over:
    // it was left as it was, without the association.
    bool list_unusable = false;
};

// Writes the desktop entry into the user's applications folder and makes it the default
// handler of each scheme in the user's mimeapps.list. Files are only rewritten when they
// change.
std::expected<SchemeRegistration, std::string> register_url_schemes(const SchemeHandler& handler);

// The entry's Exec line for the handler's program.
std::string scheme_handler_exec(const SchemeHandler& handler);

// The link of a start: exactly one argument after the program path, a URL whose scheme is
// one of `schemes` (compared without letter case).
std::optional<std::string> link_from_args(const std::vector<std::string>& args,
                                          const std::vector<std::string>& schemes);

// The program path quoted for a desktop entry's Exec line.
std::string desktop_exec_quote(std::string_view path);

}  // namespace qv::desktop
