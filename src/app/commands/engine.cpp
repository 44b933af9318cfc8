// The engine's commands, all on the main thread.
#include "app/commands/table.hpp"
#include "app/shell.hpp"
#include "engine/commands.hpp"

namespace qv::app {

void register_engine_commands(CommandTable& table, Shell& shell) {
    for (const auto& c : engine_commands()) {
        table.add(c.name, desktop::RunsOn::main, [&shell, run = c.run](const json::Value& args, std::string_view) {
            return run(shell.engine_ctx, args);
        });
    }
}

}  // namespace qv::app
