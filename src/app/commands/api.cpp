// Enrollment: both commands wait on the server, so they run as tasks.
#include "api/commands.hpp"
#include "app/commands/table.hpp"
#include "app/shell.hpp"

namespace qv::app {

void register_api_commands(CommandTable& table, Shell& shell) {
  for (const auto& c : api::api_commands()) {
    table.add(c.name, desktop::RunsOn::task,
              [&shell, run = c.run](const json::Value& args, std::string_view) { return run(shell.api_ctx, args); });
  }
}

}  // namespace qv::app
