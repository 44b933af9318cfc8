#pragma once
// The organization's settings for this device: GET /v1/agent/config.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "engine/state_types.hpp"

namespace qv::api {

struct AgentConfig {
    std::string organization_name;
    std::string member_name;
    std::string capture_template;
    PublicKey public_key{};
    std::uint32_t idle_minutes = 0;
    bool track_app_usage = false;
    std::optional<WorkMinimum> minimum;
    std::optional<std::string> privacy_notice_version;
};

// Reads a reply body; any fault is UnexpectedResponse.
std::expected<AgentConfig, ApiError> parse_agent_config(std::string_view body);
std::expected<AgentConfig, ApiError> fetch_agent_config(const AgentClient& client);

}  // namespace qv::api
