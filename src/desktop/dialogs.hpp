#pragma once
// Native open and save dialogs, parented to the calling window.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv::desktop {

class App;

struct FileFilter {
    std::string name;                     // "Quenlor routines"
    std::vector<std::string> extensions;  // without the dot: "json"
};

struct FileDialog {
    std::string parent;  // label of the calling window; no parent when it does not exist
    std::string title;
    std::optional<FileFilter> filter;
    std::string default_name;  // save dialogs only
};

// What the user chose: a path of this computer's file system when the location has one, and
// always its URI.
struct FileChoice {
    std::optional<std::filesystem::path> path;
    std::string uri;
};

// Blocking: runs the dialog on the main loop and waits for the user, so it must be called
// from a worker thread. Nothing when the user cancels.
std::expected<std::optional<FileChoice>, std::string> open_file_dialog(App& app, FileDialog dialog);
std::expected<std::optional<FileChoice>, std::string> save_file_dialog(App& app, FileDialog dialog);

// Main thread, when the app ends: the dialogs on screen go away as if stopped, and later ones
// are refused.
void close_file_dialogs();

}  // namespace qv::desktop
