// Day plans, breaks and routines: all on the main thread.
#include "app/commands/table.hpp"
#include "app/shell.hpp"
#include "engine/plan_commands.hpp"
#include "plan/commands.hpp"

namespace qv::app {

void register_plan_commands(CommandTable& table, Shell& shell) {
    auto runs = [](bool task) { return task ? desktop::RunsOn::task : desktop::RunsOn::main; };
    for (const auto& c : plan_engine_commands()) {
        table.add(c.name, runs(c.task), [&shell, run = c.run](const json::Value& args, std::string_view) {
            return run(shell.engine_ctx, args);
        });
    }
    auto plans = std::make_shared<plan::PlanContext>(plan::PlanContext{shell.state.engine->database});
    for (const auto& c : plan::plan_commands()) {
        table.add(c.name, runs(c.task),
                  [plans, run = c.run](const json::Value& args, std::string_view) { return run(*plans, args); });
    }
}

}  // namespace qv::app
