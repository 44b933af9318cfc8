// The owner desk: sign-in, account, sign-out and the reads wait on the server or the
// keychain and run as tasks; the web panel opens from the main thread.
#include "app/commands/table.hpp"
#include "app/popover.hpp"
#include "app/shell.hpp"
#include "app/windows.hpp"
#include "desk/commands.hpp"

namespace qv::app {

bool ShellDeskPort::close_owner_window() { return app::close_owner_window(shell_).has_value(); }
bool ShellDeskPort::show_owner_window() { return app::show_owner_window(shell_).has_value(); }
void ShellDeskPort::hide_popover() {
    Shell& shell = shell_;
    if (!shell.app || shell.app->on_main_thread()) {
        app::hide_popover(shell);
    } else {
        shell.app->post_to_main([&shell] { app::hide_popover(shell); });
    }
}
void ShellDeskPort::show_popover() { app::show_popover(shell_); }
bool ShellDeskPort::open_in_browser(std::string_view address) {
    return app::open_in_browser(std::string(address)).has_value();
}

void register_desk_commands(CommandTable& table, Shell& shell) {
    for (const auto& c : desk::desk_commands()) {
        if (!c.runs_as_task) {
            table.add(c.name, desktop::RunsOn::main, [&shell, run = c.run](const json::Value& args, std::string_view) {
                return run(shell.desk_ctx, args);
            });
            continue;
        }
        // The reads wait apart from the session's own commands, and the thumbnails apart from
        // the other reads; a read the page gives up ends its transfer. The session's commands
        // (sign-in, sign-out, the account) change what they commit, so they run to their end.
        const bool read = c.name == "desk_read_bytes" || c.name == "desk_read";
        if (!read) {
            table.add(
                c.name, desktop::RunsOn::task,
                [&shell, run = c.run](const json::Value& args, std::string_view) { return run(shell.desk_ctx, args); },
                TaskLane::desk_session);
            continue;
        }
        const TaskLane lane = c.name == "desk_read_bytes" ? TaskLane::desk_thumbnails : TaskLane::desk_reads;
        table.add_task(c.name, lane,
                       [&shell, run = c.run](const json::Value& args, std::string_view, std::stop_token stop) {
                           desk::DeskContext ctx = shell.desk_ctx;
                           ctx.stop = std::move(stop);
                           return run(ctx, args);
                       });
    }
}

}  // namespace qv::app
