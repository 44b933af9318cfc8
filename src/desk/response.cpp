#include "desk/response.hpp"

#include <array>

#include "base/json.hpp"
#include "desk/session.hpp"

namespace qv::desk {

namespace {

constexpr std::array<std::string_view, 1> kErrorBodyFields{"error"};
constexpr std::array<std::string_view, 1> kErrorDetailFields{"message"};

std::expected<std::string, std::string> error_message(std::string_view body) {
    auto v = json::parse_strict(body, kDeskRecordLimits);
    if (!v) return std::unexpected(v.error());
    auto outer = json::Record::open(*v, kErrorBodyFields, json::Record::Form::ObjectOrArray, "the error body");
    if (!outer) return std::unexpected(outer.error());
    auto detail = outer->require("error");
    if (!detail) return std::unexpected(detail.error());
    auto inner = json::Record::open(**detail, kErrorDetailFields, json::Record::Form::ObjectOrArray, "error");
    if (!inner) return std::unexpected(inner.error());
    return inner->string("message");
}

}  // namespace

std::string_view response_body(const api::HttpResponse& response) {
    return response.secret_body ? response.secret_body->view() : std::string_view(response.body);
}

std::expected<api::HttpResponse, DeskError> read_desk_response(SendOutcome outcome, std::string_view path) {
    if (!outcome) return std::unexpected(DeskError::of(DeskError::Kind::Unreachable));
    api::HttpResponse& r = *outcome;
    if (r.status >= 200 && r.status <= 299) return std::move(r);
    if (r.status == 401 && path.substr(0, path.find('?')) != kSignInPath)
        return std::unexpected(DeskError::of(DeskError::Kind::SessionEnded));
    if (!r.body_complete) return std::unexpected(DeskError::of(DeskError::Kind::UnexpectedResponse));
    auto message = error_message(response_body(r));
    if (!message) return std::unexpected(DeskError::of(DeskError::Kind::UnexpectedResponse));
    return std::unexpected(DeskError::server(std::move(*message)));
}

}  // namespace qv::desk
