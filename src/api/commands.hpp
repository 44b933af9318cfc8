#pragma once
// The UI commands of enrollment and the capture-status entry points that the shell's tasks
// run, over the real engine port. Both commands do network work: the shell runs them as tasks.
#include <span>
#include <string_view>

#include "api/engine_port.hpp"
#include "base/command_args.hpp"
#include "base/json.hpp"

namespace qv::api {

// What the shell keeps in its AppState beside the EngineContext.
struct ApiContext {
    ApiContext(EngineContext& engine, AgentClientSlot& clients, ShellHooks hooks,
               HttpSettings settings = agent_http_settings())
        : port(engine, clients, std::move(hooks), std::move(settings)) {}
    EngineApiPort port;
};

// "link": the invitation link. Replies the preview (serverHost, organizationName, memberName,
// fingerprint, fingerprintHex).
CommandResult preview_enrollment_command(ApiContext& ctx, const json::Value& args);
// "link" and "fingerprintHex" (the reviewed fingerprint). Replies null.
CommandResult confirm_enrollment_command(ApiContext& ctx, const json::Value& args);

struct ApiCommand {
    std::string_view name;
    CommandResult (*run)(ApiContext&, const json::Value&);
};

// preview_enrollment, confirm_enrollment; both asynchronous.
std::span<const ApiCommand> api_commands();

// The bodies of the capture-status tasks; each ends with "status-changed".
// Every tick of the 600 s loop, and once after a local-state retry.
void refresh_capture_status_task(ApiContext& ctx);
// After a timer start.
void after_timer_change_refresh(ApiContext& ctx);
// When one of the application's windows gains focus; the report's claim was taken when the
// task was queued.
void after_window_focus_refresh(ApiContext& ctx, std::optional<SingleFlight::Claim> claim = std::nullopt);

// The payload of "deep-link://new-url" (a JSON array of URL texts).
inline void on_deep_link_urls(ApiContext& ctx, std::string_view payload) { on_deep_link_urls(ctx.port, payload); }

}  // namespace qv::api
