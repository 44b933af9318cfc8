// Enrollment, the privacy notice and the local-state retry wait on the server or the disk, so
// they run as tasks; what waits on the server waits in the agent lane.
#include "api/commands.hpp"
#include "api/local_state.hpp"
#include "api/privacy_notice.hpp"
#include "app/commands/table.hpp"
#include "app/shell.hpp"

namespace qv::app {

void register_api_commands(CommandTable& table, Shell& shell) {
    auto local = std::make_shared<api::LocalStateContext>(
        api::LocalStateContext{shell.api_ctx, shell.state.data_dir, shell.pool(TaskLane::agent)});
    table.add("retry_local_state", desktop::RunsOn::task, [local](const json::Value& args, std::string_view) {
        return api::retry_local_state_command(*local, args);
    });
    for (const auto& c : api::api_commands()) {
        table.add(
            c.name, desktop::RunsOn::task,
            [&shell, run = c.run](const json::Value& args, std::string_view) { return run(shell.api_ctx, args); },
            TaskLane::agent);
    }
    for (const auto& c : api::privacy_notice_commands()) {
        table.add(
            c.name, c.task ? desktop::RunsOn::task : desktop::RunsOn::main,
            [&shell, run = c.run](const json::Value& args, std::string_view) { return run(shell.api_ctx, args); },
            TaskLane::agent);
    }
}

}  // namespace qv::app
