#include "api/agent_config.hpp"

#include "base/json.hpp"

namespace qv::api {

namespace {

using json::Value;

const Value* member(const Value& obj, std::string_view name) {
    auto it = obj.find(std::string(name));
    return it == obj.end() ? nullptr : &*it;
}

std::optional<std::string> required_string(const Value& obj, std::string_view name) {
    const Value* v = member(obj, name);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// Absent or null: none. Another type: the reply is unreadable.
std::expected<std::optional<std::string>, bool> optional_string(const Value& obj, std::string_view name) {
    const Value* v = member(obj, name);
    if (!v || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string()) return std::unexpected(false);
    return std::optional<std::string>(v->get<std::string>());
}

std::expected<std::optional<WorkMinimum>, bool> read_minimum(const Value* v) {
    if (!v || v->is_null()) return std::optional<WorkMinimum>{};
    const Value *mode = nullptr, *minutes = nullptr, *days = nullptr;
    if (v->is_array()) {
        if (v->size() != 3) return std::unexpected(false);
        mode = &(*v)[0];
        minutes = &(*v)[1];
        days = &(*v)[2];
    } else if (v->is_object()) {
        mode = member(*v, "mode");
        minutes = member(*v, "minutes");
        const Value* camel = member(*v, "workDays");
        const Value* snake = member(*v, "work_days");
        if (camel && snake) return std::unexpected(false);  // one member under two names
        days = camel ? camel : snake;
    } else {
        return std::unexpected(false);
    }
    if (!mode || !minutes || !days || !mode->is_string()) return std::unexpected(false);
    WorkMinimum m;
    const auto named = value_named(kWorkMinimumModeNames, mode->get<std::string>());
    if (!named) return std::unexpected(false);
    m.mode = *named;
    auto mins = json::as_integer<std::uint32_t>(*minutes, "minutes");
    auto wd = json::as_integer<std::uint8_t>(*days, "workDays");
    if (!mins || !wd) return std::unexpected(false);
    m.minutes = *mins;
    m.work_days = *wd;
    return std::optional<WorkMinimum>(m);
}

}  // namespace

std::expected<AgentConfig, ApiError> parse_agent_config(std::string_view body) {
    const auto bad = std::unexpected(ApiError::unexpected_response());
    auto parsed = json::parse_strict(body, json::Limits{1u << 20, 32});
    if (!parsed || !parsed->is_object()) return bad;
    const Value& obj = *parsed;

    AgentConfig c;
    auto org = required_string(obj, "organization_name");
    auto mem = required_string(obj, "member_name");
    auto key = required_string(obj, "public_key");
    auto tmpl = required_string(obj, "capture_template");
    if (!org || !mem || !key || !tmpl) return bad;
    const Value* idle = member(obj, "idle_minutes");
    if (!idle) return bad;
    auto idle_value = json::as_integer<std::uint32_t>(*idle, "idle_minutes");
    if (!idle_value) return bad;
    if (const Value* track = member(obj, "track_app_usage")) {
        if (!track->is_boolean()) return bad;
        c.track_app_usage = track->get<bool>();
    }
    auto minimum = read_minimum(member(obj, "minimum"));
    if (!minimum) return bad;
    auto accepted = optional_string(obj, "accepted_privacy_notice_version");
    auto newest = optional_string(obj, "newest_accepted_privacy_notice_version");
    auto mine = optional_string(obj, "member_privacy_notice_version");
    if (!accepted || !newest || !mine) return bad;
    auto decoded = decode_org_public_key(*key);
    if (!decoded) return std::unexpected(decoded.error());

    c.organization_name = std::move(*org);
    c.member_name = std::move(*mem);
    c.capture_template = std::move(*tmpl);
    c.public_key = *decoded;
    c.idle_minutes = *idle_value;
    c.minimum = *minimum;
    c.privacy_notice_version = *mine ? std::move(*mine) : *newest ? std::move(*newest) : std::move(*accepted);
    return c;
}

std::expected<AgentConfig, ApiError> fetch_agent_config(const AgentClient& client) {
    auto response = read_api_response(client, agent_request(client, "GET", "/v1/agent/config"));
    if (!response) return std::unexpected(response.error());
    if (!response->body_complete) return std::unexpected(ApiError::unexpected_response());
    return parse_agent_config(response->body);
}

}  // namespace qv::api
