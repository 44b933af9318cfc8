#pragma once
// The one step that every owner-desk request ends in: from the outcome of sending, either a
// 2xx response whose body the caller reads, or the DeskError the outcome means.
#include <expected>
#include <string_view>

#include "api/http.hpp"
#include "desk/errors.hpp"

namespace qv::desk {

inline constexpr std::string_view kSignInPath = "/v1/desktop/sessions";

using SendOutcome = std::expected<api::HttpResponse, api::SendError>;

// `path` is what was requested (no redirect is ever followed, so it is also what answered).
// A 401 means the session ended, except on the sign-in path itself, where it is how the server
// refuses the password and its error body is read like any other refusal.
std::expected<api::HttpResponse, DeskError> read_desk_response(SendOutcome outcome, std::string_view path);

// The body of a response, wherever the client put it.
std::string_view response_body(const api::HttpResponse& response);

}  // namespace qv::desk
