#include "api/commands.hpp"

#include <array>

#include "api/capture_status.hpp"
#include "api/enrollment.hpp"

namespace qv::api {

CommandResult preview_enrollment_command(ApiContext& ctx, const json::Value& args) {
    auto link = CommandArgs(args, "preview_enrollment").text("link");
    if (!link) return std::unexpected(link.error());
    auto preview = preview_enrollment(*link, ctx.port.http_settings());
    if (!preview) return std::unexpected(enrollment_error_text(std::move(preview.error())));
    return preview_to_json(*preview);
}

CommandResult confirm_enrollment_command(ApiContext& ctx, const json::Value& args) {
    auto link = CommandArgs(args, "confirm_enrollment").text("link");
    if (!link) return std::unexpected(link.error());
    auto fingerprint = CommandArgs(args, "confirm_enrollment").text("fingerprintHex");
    if (!fingerprint) return std::unexpected(fingerprint.error());
    if (auto done = confirm_enrollment_body(ctx.port, *link, *fingerprint); !done) return std::unexpected(done.error());
    return json::Value(nullptr);
}

std::span<const ApiCommand> api_commands() {
    static constexpr std::array<ApiCommand, 2> kCommands{{
        {"preview_enrollment", preview_enrollment_command},
        {"confirm_enrollment", confirm_enrollment_command},
    }};
    return kCommands;
}

void refresh_capture_status_task(ApiContext& ctx) {
    refresh_capture_status(ctx.port);
    ctx.port.emit_status_changed();
}

void after_timer_change_refresh(ApiContext& ctx) {
    report_capture_status(ctx.port);
    ctx.port.emit_status_changed();
}

void after_window_focus_refresh(ApiContext& ctx, std::optional<SingleFlight::Claim> claim) {
    put_capture_status(ctx.port, read_process_env, std::move(claim));
    ctx.port.emit_status_changed();
}

}  // namespace qv::api
