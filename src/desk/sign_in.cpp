#include <array>
#include <mutex>

#include "api/enrollment.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "desk/commands.hpp"
#include "desk/response.hpp"
#include "engine/reporting.hpp"
#include "engine/store_access.hpp"
#include "store/enrollment.hpp"

namespace qv::desk {

namespace {

constexpr std::string_view kCommand = "desk_sign_in";

std::string text_of(DeskError e) { return desk_error_text(std::move(e)); }
std::string text_of(DeskError::Kind k) { return desk_error_text(DeskError::of(k)); }

// JSON string escaping straight into wiped memory: the library's writer grows its output
// through ordinary strings and would leave copies of the password behind.
std::size_t escaped_size(std::string_view s) {
    std::size_t n = 2;
    for (unsigned char c : s) n += (c == '"' || c == '\\') ? 2 : c < 0x20 ? 6 : 1;
    return n;
}

void append_escaped(SecretBuffer& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out.append(std::string_view("\""));
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            const char pair[2] = {'\\', static_cast<char>(c)};
            out.append(std::string_view(pair, 2));
        } else if (c < 0x20) {
            const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0x0F]};
            out.append(std::string_view(esc, 6));
        } else {
            const char one = static_cast<char>(c);
            out.append(std::string_view(&one, 1));
        }
    }
    out.append(std::string_view("\""));
}

SecretBuffer sign_in_body(std::string_view email, std::string_view password, std::string_view computer_name) {
    static constexpr std::string_view k1 = "{\"email\":", k2 = ",\"password\":", k3 = ",\"computer_name\":", k4 = "}";
    SecretBuffer body(k1.size() + k2.size() + k3.size() + k4.size() + escaped_size(email) + escaped_size(password) +
                      escaped_size(computer_name));
    body.append(k1);
    append_escaped(body, email);
    body.append(k2);
    append_escaped(body, password);
    body.append(k3);
    append_escaped(body, computer_name);
    body.append(k4);
    return body;
}

struct SignInBody {
    SecretBuffer token;
    Uuid member_id;
    std::string display_name;
    std::string role;
};

constexpr std::array<std::string_view, 4> kSignInFields{"token", "member_id", "display_name", "role"};

std::optional<SignInBody> parse_sign_in_body(std::string_view body) {
    // Read so that neither the parser's buffers nor a released string keep the token.
    auto v = json::parse_strict_secret(body, kDeskRecordLimits);
    if (!v) return std::nullopt;
    std::optional<SignInBody> out;
    if (auto record = json::Record::open(*v, kSignInFields, json::Record::Form::ObjectOrArray)) {
        auto token = record->require("token");
        auto member_id = record->string("member_id");
        auto display_name = record->string("display_name");
        auto role = record->string("role");
        if (token && (*token)->is_string() && member_id && display_name && role) {
            if (auto id = Uuid::parse(*member_id))
                out.emplace(SignInBody{SecretBuffer::copy_of((*token)->get_ref<const std::string&>()), *id,
                                       std::move(*display_name), std::move(*role)});
        }
    }
    json::wipe_strings(*v);
    return out;
}

// A token the server issues for owners; anything else cannot be an owner session (and a
// token that could not stand in a header could never be sent).
bool is_owner_token(std::string_view token) {
    return token.size() >= kOwnerTokenPrefix.size() && token.starts_with(kOwnerTokenPrefix) &&
           api::is_visible_ascii(token);
}

// Copies the password argument straight into wiped memory. A value that is not text is
// refused without describing it, since it may be the password.
std::expected<SecretBuffer, std::string> password_argument(const CommandArgs& args) {
    auto m = args.member("password");
    if (!m) return std::unexpected(m.error());
    if (!(*m)->is_string()) return std::unexpected(args.error("password", "invalid type: expected a string"));
    return SecretBuffer::copy_of((*m)->get_ref<const std::string&>());
}

// The refusal of a computer that is enrolled (or whose enrollment cannot be read).
std::optional<std::string> refuse_enrolled(DeskContext& ctx) {
    auto enrollment = read_enrollment_locked(ctx.engine.core->database);
    if (!enrollment) return engine_error_text(std::move(enrollment.error()));
    if (*enrollment) return describe_window_error(WindowError::engineer_computer((*enrollment)->organization_name));
    return std::nullopt;
}

}  // namespace

CommandResult desk_sign_in_command(DeskContext& ctx, const json::Value& args) {
    const CommandArgs a(args, kCommand);
    auto server_text = a.text("server");
    if (!server_text) return std::unexpected(server_text.error());
    auto email = a.text("email");
    if (!email) return std::unexpected(email.error());
    auto password = password_argument(a);
    if (!password) return std::unexpected(password.error());

    if (auto refused = refuse_enrolled(ctx)) return std::unexpected(std::move(*refused));

    const std::string computer_name = api::local_computer_name();
    auto server = parse_server_address(*server_text);
    if (!server) return std::unexpected(text_of(DeskError::Kind::ServerAddress));
    auto client = build_desk_client(ctx.http);
    if (!client) return std::unexpected(text_of(client.error()));

    api::HttpRequest req;
    req.method = "POST";
    req.url = std::string(server->base()) + std::string(kSignInPath);
    req.content_type = "application/json";
    req.secret_body = sign_in_body(text::trim(*email), password->view(), computer_name);
    req.secret_reply = true;
    password->wipe();

    auto response = read_desk_response((*client)->send(req), kSignInPath);
    req.secret_body.reset();
    if (!response) return std::unexpected(text_of(std::move(response.error())));
    auto body = response->body_complete ? parse_sign_in_body(response_body(*response)) : std::nullopt;
    response->secret_body.reset();
    if (!body || !is_owner_token(body->token.view()))
        return std::unexpected(text_of(DeskError::Kind::UnexpectedResponse));

    DeskSession session(std::move(*server), std::move(body->token), std::move(*client));
    DeskAccount account{body->member_id.to_string(), std::move(body->display_name), std::move(body->role),
                        std::string(session.server_text())};
    // No lock is held while the request is out. The commit checks the enrollment again under the
    // lock that an enrollment confirmation holds to its own commit, so the two never both land.
    std::unique_lock exclusive(ctx.engine.slots.owner_or_enrollment);
    if (auto refused = refuse_enrolled(ctx)) return std::unexpected(std::move(*refused));
    if (auto stored = store_desk_session(session); !stored) return std::unexpected(text_of(stored.error()));
    if (auto set = set_desk_session(ctx.session, std::move(session)); !set)
        return std::unexpected(text_of(set.error()));
    exclusive.unlock();

    if (!ctx.port.close_owner_window())
        return std::unexpected(describe_window_error(WindowError::of(WindowError::Kind::WindowOpen)));
    ctx.port.hide_popover();
    if (!ctx.port.show_owner_window())
        return std::unexpected(describe_window_error(WindowError::of(WindowError::Kind::WindowOpen)));
    return write_desk_account(account);
}

}  // namespace qv::desk
