#pragma once
// Accepting the privacy notice this agent carries: the server is told first, then the
// acceptance is recorded here, so that day plans and breaks may be sent.
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "api/api_error.hpp"
#include "api/commands.hpp"
#include "api/ports.hpp"

namespace qv::api {

inline constexpr std::string_view kPrivacyNoticeOutdatedCode = "privacy_notice_outdated";

// The server's answer that it does not hold this agent's notice version ("2026-12-14") as a
// notice it can record: its own notice is older, so the owner has to update the server. Until
// then an acceptance is not recorded and plan and break uploads wait (they are retried later).
// Only a Server error with exactly that code.
bool is_privacy_notice_outdated(const ApiError& error);

// POST "/v1/agent/privacy-notice" {"version"}; on success stores the acceptance, wakes the
// sync and emits "status-changed". Failures are user texts; nothing is recorded after one.
std::expected<void, std::string> accept_privacy_notice(EnrollmentPort& port);

// No arguments; replies null. Runs as a task: it waits on the server.
CommandResult accept_privacy_notice_command(ApiContext& ctx, const json::Value& args);

struct ApiTaskCommand {
    std::string_view name;
    CommandResult (*run)(ApiContext&, const json::Value&);
    bool task = true;
};

// accept_privacy_notice (a task).
std::span<const ApiTaskCommand> privacy_notice_commands();

}  // namespace qv::api
