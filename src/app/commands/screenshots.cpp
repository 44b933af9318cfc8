// The screenshot preview and the sent screenshots.
#include "app/commands/table.hpp"
#include "app/shell.hpp"
#include "capture/screenshot_commands.hpp"
#include "engine/preview.hpp"

namespace qv::app {

void register_screenshot_commands(CommandTable& table, Shell& shell) {
    auto runs = [](bool task) { return task ? desktop::RunsOn::task : desktop::RunsOn::main; };
    for (const auto& c : preview_commands()) {
        table.add(c.name, runs(c.task), [&shell, run = c.run](const json::Value& args, std::string_view) {
            return run(shell.preview_ctx, args);
        });
    }
    // A sent screenshot's deletion asks the server; the preview's answers are local.
    for (const auto& c : capture::screenshot_commands()) {
        table.add(
            c.name, runs(c.task),
            [&shell, run = c.run](const json::Value& args, std::string_view) {
                return run(shell.screenshot_ctx, args);
            },
            TaskLane::agent);
    }
}

}  // namespace qv::app
