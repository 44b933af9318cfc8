#pragma once
// The agent's entry: the context, the single-instance hand-off, the quit request, the start-up
// step and the event loop. Exit statuses: 0 after a quit or a handed-over start, 1 when the
// application cannot be built, 101 when building the context fails.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/single_instance.hpp"

namespace qv::app {

class Shell;

// Extra start-up work of a build variant (the whole-app tests' control socket); runs at the
// end of the start-up step.
using StartHook = std::function<void(Shell&)>;

int run(int argc, char** argv, StartHook after_setup = {});

// Any argument after the program path equal to "--quit", byte for byte.
bool has_quit_argument(const std::vector<std::string>& args);

// What a later start asks of the running agent.
void on_second_instance(Shell& shell, const desktop::SecondStart& start);

// Start-up step, on the main thread once the loop runs; an error ends the process.
std::expected<void, std::string> setup_app(desktop::App& app, const std::vector<std::string>& args,
                                           std::unique_ptr<Shell>& shell);

// Whether the popover opens at start: a local-state problem, or not enrolled.
std::expected<bool, std::string> needs_attention_at_start(Shell& shell);

}  // namespace qv::app
