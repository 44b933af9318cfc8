#include "app/updates/login_item.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include "base/enum_table.hpp"
#include "base/files.hpp"
#include "base/text.hpp"

namespace qv::app {

namespace fs = std::filesystem;

namespace {

std::error_code invalid_input() { return std::make_error_code(std::errc::invalid_argument); }

std::optional<fs::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384u, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return fs::path(found->pw_dir);
    return std::nullopt;
}

// Lines split at line feeds, a carriage return before a line feed dropped with it.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (true) {
        const auto lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = s.find(from, at)) != std::string::npos) {
        s.replace(at, from.size(), to);
        at += to.size();
    }
    return s;
}

std::expected<std::string, std::error_code> utf8_program(const fs::path& program) {
    if (!text::is_valid_utf8(program.native())) return std::unexpected(invalid_input());
    return program.native();
}

std::expected<AutostartEntry, LoginItemError> current_entry() { return autostart_entry_path(kLoginItemName); }

}  // namespace

namespace {

constexpr auto kLoginItemErrors = std::to_array<EnumText<LoginItemError::Kind>>({
    {LoginItemError::Kind::NoUserFolder, "no_user_folder", "Quenlor Varez could not find your user folder."},
    {LoginItemError::Kind::ChangeFailed, "change_failed", "Quenlor Varez could not change Open at Login."},
    {LoginItemError::Kind::NotInstalled, "not_installed", "Move Quenlor Varez to Applications to open it at login."},
});
static_assert(covers_in_order(kLoginItemErrors));

}  // namespace

std::string_view LoginItemError::display() const { return sentence_of(kLoginItemErrors, kind_); }

std::expected<AutostartEntry, LoginItemError> autostart_entry_path(std::string_view name) {
    auto home = home_folder();
    if (!home) return std::unexpected(LoginItemError::no_user_folder());
    return AutostartEntry{std::string(name), *home / ".config" / "autostart" / (std::string(name) + ".desktop")};
}

std::expected<std::optional<std::string>, std::error_code> read_file_if_present(const fs::path& path) {
    files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::optional<std::string>{};
        return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    // An autostart entry is a few lines; anything larger is not one of ours.
    constexpr std::size_t kLimit = 1u << 20;
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::error_code(errno, std::generic_category()));
        }
        if (n == 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
        if (text.size() > kLimit) return std::unexpected(std::make_error_code(std::errc::file_too_large));
    }
    if (!text::is_valid_utf8(text)) return std::unexpected(invalid_input());
    return std::optional<std::string>(std::move(text));
}

std::expected<bool, std::error_code> autostart_entry_enabled(const fs::path& path) {
    auto text = read_file_if_present(path);
    if (!text) return std::unexpected(text.error());
    if (!*text) return false;
    for (auto line : split_lines(**text)) {
        const auto t = text::trim(line);
        if (t == "X-GNOME-Autostart-enabled=false" || t == "Hidden=true") return false;
    }
    return true;
}

namespace {

// One argument of an Exec line, quoted whole.
std::string exec_argument(std::string_view argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '$' || c == '\\' || c == '`') {
            quoted += '\\';
            quoted += c;
        } else if (c == '%') {
            quoted += "%%";
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

}  // namespace

std::string desktop_exec_line(std::string_view program) {
    std::string command = exec_argument(program);
    // GLib's loader looks for the program it is to start before it expands "%%", so a path
    // with a percent sign in it would never be found: such a path is started by the shell, as
    // the first argument after its command.
    if (program.find('%') != std::string_view::npos)
        command = "/bin/sh -c " + exec_argument("exec \"$0\"") + " " + command;
    command = replace_all(std::move(command), "\\", "\\\\");
    command = replace_all(std::move(command), "\n", "\\n");
    command = replace_all(std::move(command), "\r", "\\r");
    command = replace_all(std::move(command), "\t", "\\t");
    return "Exec=" + command;
}

std::string autostart_entry_text(std::string_view name, std::string_view program) {
    std::string out;
    out += "[Desktop Entry]\n";
    out += "Type=Application\n";
    out += "Version=1.0\n";
    out += "Name=" + std::string(name) + "\n";
    out += "Comment=" + std::string(name) + " startup script\n";
    out += desktop_exec_line(program) + "\n";
    out += "StartupNotify=false\n";
    out += "Terminal=false";
    return out;
}

std::expected<void, std::error_code> write_autostart_entry(const AutostartEntry& entry, const fs::path& program) {
    auto text = utf8_program(program);
    if (!text) return std::unexpected(text.error());
    std::error_code ec;
    if (entry.path.has_parent_path()) fs::create_directories(entry.path.parent_path(), ec);
    if (ec) return std::unexpected(ec);
    return files::replace_file(entry.path, autostart_entry_text(entry.name, *text));
}

std::expected<void, std::error_code> remove_autostart_entry(const fs::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(std::error_code(errno, std::generic_category()));
    return {};
}

std::expected<bool, std::error_code> autostart_entry_has_exec(const fs::path& path, const fs::path& program) {
    auto utf8 = utf8_program(program);
    if (!utf8) return std::unexpected(utf8.error());
    const std::string expected = desktop_exec_line(*utf8);
    auto text = read_file_if_present(path);
    if (!text) return std::unexpected(text.error());
    if (!*text) return false;
    for (auto line : split_lines(**text))
        if (line == expected) return true;
    return false;
}

std::optional<fs::path> program_path_from(const fs::path& running, const char* appimage) {
    for (const auto& component : running) {
        const auto& c = component.native();
        if (!text::is_valid_utf8(c)) continue;
        if (c.size() >= 7 && c.starts_with(".mount_")) {
            if (!appimage) return std::nullopt;
            return fs::path(appimage);
        }
    }
    return running;
}

fs::path link_handler_program_from(const fs::path& running, const char* appimage) {
    return program_path_from(running, appimage).value_or(running);
}

std::expected<std::optional<fs::path>, std::error_code> launch_program_path() {
    const char* appimage = std::getenv("APPIMAGE");
    std::error_code ec;
    auto running = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(ec);
    return program_path_from(running, appimage);
}

std::expected<LoginItemOutcome, LoginItemError> rename_login_item() {
    auto program = launch_program_path();
    if (!program) return std::unexpected(LoginItemError::change_failed(program.error()));
    auto old_entry = autostart_entry_path(kOldLoginItemName);
    if (!old_entry) return std::unexpected(old_entry.error());
    std::error_code ec;
    (void)fs::exists(old_entry->path, ec);
    if (ec) return std::unexpected(LoginItemError::change_failed(ec));
    auto current = current_entry();
    if (!current) return std::unexpected(current.error());
    if (!*program) return LoginItemOutcome::Nothing;
    const bool old_exists = fs::exists(old_entry->path, ec);
    if (ec) return std::unexpected(LoginItemError::change_failed(ec));
    if (!old_exists) return LoginItemOutcome::Nothing;
    auto on = autostart_entry_enabled(old_entry->path);
    if (!on) return std::unexpected(LoginItemError::change_failed(on.error()));
    if (*on) {
        auto has = autostart_entry_has_exec(current->path, **program);
        if (!has) return std::unexpected(LoginItemError::change_failed(has.error()));
        if (!*has) {
            if (auto w = write_autostart_entry(*current, **program); !w)
                return std::unexpected(LoginItemError::change_failed(w.error()));
        }
    }
    if (auto r = remove_autostart_entry(old_entry->path); !r)
        return std::unexpected(LoginItemError::change_failed(r.error()));
    return *on ? LoginItemOutcome::Moved : LoginItemOutcome::MovedOff;
}

std::expected<bool, LoginItemError> refresh_login_item() {
    auto entry = current_entry();
    if (!entry) return std::unexpected(entry.error());
    auto program = launch_program_path();
    if (!program) return std::unexpected(LoginItemError::change_failed(program.error()));
    if (!*program) return false;
    auto on = autostart_entry_enabled(entry->path);
    if (!on) return std::unexpected(LoginItemError::change_failed(on.error()));
    if (!*on) return false;
    auto has = autostart_entry_has_exec(entry->path, **program);
    if (!has) return std::unexpected(LoginItemError::change_failed(has.error()));
    if (*has) return false;
    if (auto w = write_autostart_entry(*entry, **program); !w)
        return std::unexpected(LoginItemError::change_failed(w.error()));
    return true;
}

CommandResult launch_at_login_command(const json::Value&) {
    auto entry = current_entry();
    if (!entry) return std::unexpected(std::string(entry.error().display()));
    auto on = autostart_entry_enabled(entry->path);
    if (!on) return std::unexpected(std::string(LoginItemError::change_failed(on.error()).display()));
    return json::Value(*on);
}

CommandResult set_launch_at_login_command(const json::Value& args) {
    auto enabled = CommandArgs(args, "set_launch_at_login").boolean("enabled");
    if (!enabled) return std::unexpected(enabled.error());
    auto entry = current_entry();
    if (!entry) return std::unexpected(std::string(entry.error().display()));
    if (*enabled) {
        auto program = launch_program_path();
        if (!program) return std::unexpected(std::string(LoginItemError::change_failed(program.error()).display()));
        if (!*program) return std::unexpected(std::string(LoginItemError::not_installed().display()));
        if (auto w = write_autostart_entry(*entry, **program); !w)
            return std::unexpected(std::string(LoginItemError::change_failed(w.error()).display()));
    } else if (auto r = remove_autostart_entry(entry->path); !r) {
        return std::unexpected(std::string(LoginItemError::change_failed(r.error()).display()));
    }
    return json::Value(nullptr);
}

}  // namespace qv::app
