#include "api/privacy_notice.hpp"

#include <array>

#include "api/client.hpp"
#include "plan/errors.hpp"
#include "store/enrollment.hpp"

namespace qv::api {

bool is_privacy_notice_outdated(const ApiError& error) {
    return error.kind() == ApiError::Kind::Server && error.detail().code == kPrivacyNoticeOutdatedCode;
}

std::expected<void, std::string> accept_privacy_notice(EnrollmentPort& port) {
    auto client = port.current_agent_client();
    if (!client) {
        std::string text;
        plan_error_text(PlanError::NotConnected, text);
        return std::unexpected(std::move(text));
    }
    HttpRequest request = agent_request(*client, "POST", "/v1/agent/privacy-notice");
    json::Value body = json::Value::object();
    body["version"] = kPrivacyNoticeVersion;
    request.json_body(json::write(body));
    if (auto sent = read_api_response(*client, request); !sent) {
        if (is_privacy_notice_outdated(sent.error())) {
            std::string text;
            plan_error_text(PlanError::NoticeMissing, text);
            return std::unexpected(std::move(text));
        }
        return std::unexpected(api_error_text(std::move(sent.error())));
    }
    if (auto stored = port.store_privacy_acceptance(); !stored) return std::unexpected(stored.error());
    port.wake_sync();
    port.emit_status_changed();
    return {};
}

CommandResult accept_privacy_notice_command(ApiContext& ctx, const json::Value&) {
    if (auto r = accept_privacy_notice(ctx.port); !r) return std::unexpected(r.error());
    return json::Value(nullptr);
}

std::span<const ApiTaskCommand> privacy_notice_commands() {
    static constexpr std::array<ApiTaskCommand, 1> kCommands{{
        {"accept_privacy_notice", accept_privacy_notice_command, true},
    }};
    return kCommands;
}

}  // namespace qv::api
