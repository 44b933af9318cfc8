// The shell's own commands: windows, the popover's height, moving unreadable data aside,
// launch at login, and the four that only exist on macOS.
#include <spawn.h>
#include <sys/wait.h>

#include <thread>
#include <vector>

#include "api/client_slot.hpp"
#include "app/commands/table.hpp"
#include "app/popover.hpp"
#include "app/shell.hpp"
#include "app/updates/login_item.hpp"
#include "app/windows.hpp"
#include "desktop/app.hpp"
#include "engine/core.hpp"
#include "engine/reporting.hpp"

extern char** environ;

namespace qv::app {

namespace {

constexpr std::string_view kMacOnly = "This is only available on macOS.";
constexpr std::string_view kMacPrivacy = "Privacy Settings can only be opened on macOS.";

}  // namespace

CommandResult set_aside_local_state_command(Shell& shell) {
    std::expected<void, EngineError> outcome;
    auto problem = local_state_problem(*shell.state.engine);
    if (!problem) {
        outcome = std::unexpected(std::move(problem.error()));
    } else if (*problem && allows_set_aside(**problem)) {
        api::clear_agent_client(shell.state.agent_client, shell.state.slots);
        outcome = set_aside_local_data(*shell.state.engine, shell.state.data_dir);
    }
    shell.log_event(outcome ? "state_set_aside" : "state_set_aside_failed");
    emit_status_changed(shell.engine_ctx);
    if (!outcome) return std::unexpected(engine_error_text(std::move(outcome.error())));
    return json::Value(nullptr);
}

// Starts the desktop's opener with the address as its only argument and reaps it when it
// ends. Only an https address is passed, so it can never be read as an option.
std::expected<void, std::string> open_in_browser(const std::string& address) {
    const std::string failed = "the opener could not be started";
    if (!address.starts_with("https://")) return std::unexpected(failed);
    std::string program = "xdg-open";
    std::string arg = address;
    char* argv[] = {program.data(), arg.data(), nullptr};
    auto env = desktop::environment_for_programs();
    std::vector<char*> envp;
    for (auto& kv : env) envp.push_back(kv.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, envp.data()) != 0) return std::unexpected(failed);
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
    return {};
}

void register_shell_commands(CommandTable& table, Shell& shell) {
    using desktop::RunsOn;
    auto main = [&](std::string_view name, CommandResult (*body)(Shell&, const json::Value&)) {
        table.add(name, RunsOn::main,
                  [&shell, body](const json::Value& args, std::string_view) { return body(shell, args); });
    };
    main("set_aside_local_state", [](Shell& s, const json::Value&) { return set_aside_local_state_command(s); });
    main("launch_at_login", [](Shell&, const json::Value& args) { return launch_at_login_command(args); });
    main("set_launch_at_login", [](Shell&, const json::Value& args) { return set_launch_at_login_command(args); });
    for (auto name : {"rename_with_password", "show_old_copy", "move_old_copy_to_trash"}) {
        main(name, [](Shell&, const json::Value&) -> CommandResult { return std::unexpected(std::string(kMacOnly)); });
    }
    main("open_screen_recording_settings",
         [](Shell&, const json::Value&) -> CommandResult { return std::unexpected(std::string(kMacPrivacy)); });
    main("open_today", open_today_command);
    main("hide_today", hide_today_command);
    main("set_today_unsaved", set_today_unsaved_command);
    main("record_view_failure", record_view_failure_command);
    main("has_window_material", has_window_material_command);
    main("open_owner_window", open_owner_window_command);
    main("fit_window_height", fit_window_height_command);
}

}  // namespace qv::app
