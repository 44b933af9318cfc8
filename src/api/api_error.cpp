#include "api/api_error.hpp"

#include <fmt/format.h>

namespace qv::api {

ApiError ApiError::server(ErrorDetail detail) {
    ApiError e(Kind::Server);
    e.detail_ = std::move(detail);
    return e;
}

ApiError ApiError::server_problem(std::uint16_t status) {
    ApiError e(Kind::ServerProblem);
    e.status_ = status;
    return e;
}

std::string ApiError::text() const {
    switch (kind_) {
    case Kind::Unreachable:
        return "The server could not be reached. Your time and screenshots stay saved on this computer.";
    case Kind::Revoked: return "This device is no longer enrolled. Ask for a new invitation link.";
    case Kind::Server: return detail_.message;
    case Kind::Busy: return "The server is busy. Quenlor Varez will retry shortly.";
    case Kind::ServerProblem:
        return fmt::format("The server had a problem ({}). Quenlor Varez will retry shortly.", status_);
    case Kind::UnexpectedResponse: return "The server sent an unexpected response.";
    case Kind::RequestNotPrepared: return "Quenlor Varez could not prepare the request.";
    }
    return "The server sent an unexpected response.";
}

std::string ApiError::diagnostic() const {
    switch (kind_) {
    case Kind::Unreachable: return "Unreachable";
    case Kind::Revoked: return "Revoked";
    case Kind::Server: return fmt::format("Server({})", detail_.code);
    case Kind::Busy: return "Busy";
    case Kind::ServerProblem: return fmt::format("ServerProblem({})", status_);
    case Kind::UnexpectedResponse: return "UnexpectedResponse";
    case Kind::RequestNotPrepared: return "RequestNotPrepared";
    }
    return "UnexpectedResponse";
}

std::string api_error_text(ApiError error) { return error.text(); }

}  // namespace qv::api
