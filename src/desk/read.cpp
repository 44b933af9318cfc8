#include <array>
#include <vector>

#include "base/encoding.hpp"
#include "base/uuid.hpp"
#include "desk/commands.hpp"
#include "desk/response.hpp"

namespace qv::desk {

namespace {

// A segment that stands for a UUID in any of its text forms.
constexpr std::string_view kUuid = "{uuid}";

struct AllowedPath {
    std::array<std::string_view, 3> segments;
    std::size_t count;
};

constexpr std::array<AllowedPath, 10> kAllowedPaths{{
    {{"team"}, 1},
    {{"audit"}, 1},
    {{"screenshots"}, 1},
    {{"organization"}, 1},
    {{"audit", "verify"}, 2},
    {{"sessions", "current"}, 2},
    {{"organization", "key"}, 2},
    {{"screenshots", kUuid, "thumbnail"}, 3},
    {{"screenshots", kUuid, "image"}, 3},
    {{"members", kUuid, "day"}, 3},
}};

bool segment_matches(std::string_view want, std::string_view got) {
    return want == kUuid ? Uuid::parse(got).has_value() : want == got;
}

bool matches(const AllowedPath& allowed, const std::vector<std::string_view>& segments) {
    if (segments.size() != allowed.count) return false;
    for (std::size_t i = 0; i < segments.size(); ++i)
        if (!segment_matches(allowed.segments[i], segments[i])) return false;
    return true;
}

// A space or a control character would end or split the request line; anything else is sent
// (non-ASCII bytes percent-encoded, which is how they travel in a URL).
bool is_sendable_query(std::string_view query) {
    for (unsigned char c : query)
        if (c <= 0x20 || c == 0x7F) return false;
    return true;
}

std::string text_of(DeskError e) { return desk_error_text(std::move(e)); }

// The steps both reads share: the session, the allow-list, the GET and its outcome.
std::expected<api::HttpResponse, std::string> desk_get(DeskContext& ctx, const json::Value& args,
                                                       std::string_view command) {
    const CommandArgs a(args, command);
    auto path = a.text("path");
    if (!path) return std::unexpected(path.error());
    auto session = current_desk_session(ctx.session);
    if (!session) return std::unexpected(text_of(std::move(session.error())));
    if (!is_allowed_desk_path(*path)) return std::unexpected(text_of(DeskError::of(DeskError::Kind::PageNotAllowed)));

    auto request = desk_request(*session, "GET", *path);
    request.stop = ctx.stop;
    auto response = read_desk_response(session->client()->send(request), *path);
    if (response) return std::move(*response);
    if (response.error().kind() != DeskError::Kind::SessionEnded)
        return std::unexpected(text_of(std::move(response.error())));
    if (auto ended = end_desk_session(ctx, session->generation()); !ended) return std::unexpected(ended.error());
    return std::unexpected(text_of(DeskError::of(DeskError::Kind::SessionEnded)));
}

}  // namespace

bool is_allowed_desk_path(std::string_view path) {
    const std::size_t question = path.find('?');
    if (question != std::string_view::npos && !is_sendable_query(path.substr(question + 1))) return false;
    std::string_view rest = path.substr(0, question);
    if (!rest.starts_with("/v1/")) return false;
    rest.remove_prefix(4);
    std::vector<std::string_view> segments;
    for (;;) {
        const std::size_t slash = rest.find('/');
        segments.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    for (const auto& allowed : kAllowedPaths)
        if (matches(allowed, segments)) return true;
    return false;
}

CommandResult desk_read_command(DeskContext& ctx, const json::Value& args) {
    auto response = desk_get(ctx, args, "desk_read");
    if (!response) return std::unexpected(std::move(response.error()));
    if (!response->body_complete) return std::unexpected(text_of(DeskError::of(DeskError::Kind::UnexpectedResponse)));
    auto value = json::parse_strict(response_body(*response), json::Limits{kDeskMaxBodyBytes, 128});
    if (!value) return std::unexpected(text_of(DeskError::of(DeskError::Kind::UnexpectedResponse)));
    return std::move(*value);
}

CommandResult desk_read_bytes_command(DeskContext& ctx, const json::Value& args) {
    auto response = desk_get(ctx, args, "desk_read_bytes");
    if (!response) return std::unexpected(std::move(response.error()));
    // A body past the cap is not a broken connection: the server sent more than a read can be.
    if (!response->body_complete)
        return std::unexpected(text_of(DeskError::of(response->body_too_large ? DeskError::Kind::UnexpectedResponse
                                                                              : DeskError::Kind::Unreachable)));
    // The bridge's form of a byte reply.
    json::Value bytes = json::Value::object();
    bytes["$bytes"] = base64_encode(response_body(*response));
    return bytes;
}

CommandResult open_web_panel_command(DeskContext& ctx, const json::Value&) {
    auto session = current_desk_session(ctx.session);
    if (!session) return std::unexpected(text_of(std::move(session.error())));
    if (!ctx.port.open_in_browser(session->server_text()))
        return std::unexpected(describe_window_error(WindowError::of(WindowError::Kind::WebPanel)));
    return json::Value(nullptr);
}

namespace {

constexpr std::array<DeskCommand, 6> kCommands{{
    {"desk_sign_in", true, &desk_sign_in_command},
    {"desk_account", true, &desk_account_command},
    {"desk_sign_out", true, &desk_sign_out_command},
    {"desk_read", true, &desk_read_command},
    {"desk_read_bytes", true, &desk_read_bytes_command},
    {"open_web_panel", false, &open_web_panel_command},
}};

}  // namespace

std::span<const DeskCommand> desk_commands() { return kCommands; }

}  // namespace qv::desk
