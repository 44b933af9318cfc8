#pragma once
// Launch at login: the desktop entry in the user's autostart folder, the rule that picks the
// program file it starts, and the two commands and two start-up steps that keep it.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/command_args.hpp"

namespace qv::app {

inline constexpr std::string_view kLoginItemName = "Quenlor Varez";
inline constexpr std::string_view kOldLoginItemName = "Kestravon";

struct AutostartEntry {
    std::string name;
    std::filesystem::path path;
};

class LoginItemError {
public:
    enum class Kind { NoUserFolder, ChangeFailed, NotInstalled };
    static LoginItemError no_user_folder() { return LoginItemError(Kind::NoUserFolder, {}); }
    static LoginItemError change_failed(std::error_code cause) { return LoginItemError(Kind::ChangeFailed, cause); }
    static LoginItemError not_installed() { return LoginItemError(Kind::NotInstalled, {}); }

    Kind kind() const { return kind_; }
    // Kept for diagnostics only; never shown.
    std::error_code cause() const { return cause_; }
    std::string_view display() const;

private:
    LoginItemError(Kind kind, std::error_code cause) : kind_(kind), cause_(cause) {}
    Kind kind_;
    std::error_code cause_;
};

enum class LoginItemOutcome { Nothing, Moved, MovedOff };

std::expected<AutostartEntry, LoginItemError> autostart_entry_path(std::string_view name);
std::expected<bool, std::error_code> autostart_entry_enabled(const std::filesystem::path& path);
// None when the file does not exist; text that is not UTF-8 is an error.
std::expected<std::optional<std::string>, std::error_code> read_file_if_present(const std::filesystem::path& path);
std::string desktop_exec_line(std::string_view program);
std::string autostart_entry_text(std::string_view name, std::string_view program);
std::expected<void, std::error_code> write_autostart_entry(const AutostartEntry& entry,
                                                           const std::filesystem::path& program);
std::expected<void, std::error_code> remove_autostart_entry(const std::filesystem::path& path);
std::expected<bool, std::error_code> autostart_entry_has_exec(const std::filesystem::path& path,
                                                              const std::filesystem::path& program);
// The AppImage file when the program runs from an AppImage mount (none without APPIMAGE),
// else the running program's own path.
std::expected<std::optional<std::filesystem::path>, std::error_code> launch_program_path();
// The same rule over given inputs.
std::optional<std::filesystem::path> program_path_from(const std::filesystem::path& running, const char* appimage);
// The program the "kestravon" link handler starts: the same rule, and the running file where
// the rule names none (a mount without its file: nothing better is known).
std::filesystem::path link_handler_program_from(const std::filesystem::path& running, const char* appimage);

std::expected<LoginItemOutcome, LoginItemError> rename_login_item();
// True when the entry was rewritten.
std::expected<bool, LoginItemError> refresh_login_item();

// Main thread; no events, no log lines.
CommandResult launch_at_login_command(const json::Value& args);
CommandResult set_launch_at_login_command(const json::Value& args);

}  // namespace qv::app
