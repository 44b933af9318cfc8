#include <array>
#include <mutex>

#include "base/uuid.hpp"
#include "desk/commands.hpp"
#include "desk/response.hpp"
#include "engine/reporting.hpp"
#include "engine/store_access.hpp"
#include "store/enrollment.hpp"

namespace qv::desk {

namespace {

constexpr std::string_view kCurrentSessionPath = "/v1/sessions/current";
constexpr std::string_view kSignOutPath = "/v1/desktop/sessions/current";

constexpr std::array<std::string_view, 1> kCurrentBodyFields{"member"};
constexpr std::array<std::string_view, 3> kCurrentMemberFields{"id", "display_name", "role"};

std::optional<DeskAccount> parse_current_body(std::string_view body, const DeskSession& session) {
    auto v = json::parse_strict(body, kDeskRecordLimits);
    if (!v) return std::nullopt;
    auto outer = json::Record::open(*v, kCurrentBodyFields, json::Record::Form::ObjectOrArray);
    if (!outer) return std::nullopt;
    auto member = outer->require("member");
    if (!member) return std::nullopt;
    auto record = json::Record::open(**member, kCurrentMemberFields, json::Record::Form::ObjectOrArray);
    if (!record) return std::nullopt;
    auto id = record->string("id");
    auto display_name = record->string("display_name");
    auto role = record->string("role");
    if (!id || !display_name || !role) return std::nullopt;
    auto uuid = Uuid::parse(*id);
    if (!uuid) return std::nullopt;
    return DeskAccount{uuid->to_string(), std::move(*display_name), std::move(*role),
                       std::string(session.server_text())};
}

// The session to ask the server with: the one in the slot, else the one kept in the keychain,
// which is put into the slot first. None: signed out, or this computer is enrolled.
std::expected<std::optional<DeskSession>, std::string> account_session(DeskContext& ctx) {
    // A session loaded from the keychain must not appear while an enrollment is confirmed.
    std::lock_guard exclusive(ctx.engine.slots.owner_or_enrollment);
    auto enrollment = read_enrollment_locked(ctx.engine.core->database);
    if (!enrollment) return std::unexpected(engine_error_text(std::move(enrollment.error())));
    if (*enrollment) return std::nullopt;
    {
        auto held = ctx.session.lock();
        if (!held) return std::unexpected(desk_error_text(DeskError::of(DeskError::Kind::SessionEnded)));
        if (**held) return ***held;
    }
    auto loaded = load_desk_session(ctx.http);
    if (!loaded) return std::unexpected(desk_error_text(std::move(loaded.error())));
    if (!*loaded) return std::nullopt;
    if (auto set = set_desk_session(ctx.session, **loaded); !set) return std::unexpected(desk_error_text(set.error()));
    return std::move(*loaded);
}

}  // namespace

std::expected<void, std::string> end_desk_session(DeskContext& ctx, std::optional<std::uint64_t> refused) {
    // Serialised with sign-in, so a new sign-in's keychain entry and window are never the
    // ones removed here.
    std::lock_guard exclusive(ctx.engine.slots.owner_or_enrollment);
    {
        auto held = ctx.session.lock();
        if (!held) return std::unexpected(desk_error_text(DeskError::of(DeskError::Kind::SessionEnded)));
        if (refused && **held && (**held)->generation() != *refused) return {};
        **held = std::nullopt;
    }
    if (auto deleted = delete_desk_session(); !deleted) return std::unexpected(desk_error_text(deleted.error()));
    if (!ctx.port.close_owner_window())
        return std::unexpected(describe_window_error(WindowError::of(WindowError::Kind::WindowOpen)));
    return {};
}

CommandResult desk_account_command(DeskContext& ctx, const json::Value&) {
    auto session = account_session(ctx);
    if (!session) return std::unexpected(std::move(session.error()));
    if (!*session) return json::Value(nullptr);

    auto response = read_desk_response((*session)->client()->send(desk_request(**session, "GET", kCurrentSessionPath)),
                                       kCurrentSessionPath);
    if (!response) {
        if (response.error().kind() != DeskError::Kind::SessionEnded)
            return std::unexpected(desk_error_text(std::move(response.error())));
        if (auto ended = end_desk_session(ctx, (*session)->generation()); !ended) return std::unexpected(ended.error());
        return json::Value(nullptr);
    }
    auto account = response->body_complete ? parse_current_body(response_body(*response), **session) : std::nullopt;
    if (!account) return std::unexpected(desk_error_text(DeskError::of(DeskError::Kind::UnexpectedResponse)));
    return write_desk_account(*account);
}

CommandResult desk_sign_out_command(DeskContext& ctx, const json::Value&) {
    auto session = current_desk_session(ctx.session);
    if (!session) return std::unexpected(desk_error_text(std::move(session.error())));

    std::optional<DeskError> failed;
    auto response =
        read_desk_response(session->client()->send(desk_request(*session, "DELETE", kSignOutPath)), kSignOutPath);
    if (!response && response.error().kind() != DeskError::Kind::SessionEnded) failed = std::move(response.error());

    if (auto ended = end_desk_session(ctx, session->generation()); !ended) return std::unexpected(ended.error());
    if (failed) record_failure(ctx.engine, desk_error_text(std::move(*failed)));
    ctx.port.show_popover();
    return json::Value(nullptr);
}

}  // namespace qv::desk
