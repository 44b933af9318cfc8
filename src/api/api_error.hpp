#pragma once
// The outcome of a failed server call, with the sentence the user reads.
#include <cstdint>
#include <string>
#include <variant>

namespace qv::api {

struct ErrorDetail {
    std::string code;
    std::string message;
};

class ApiError {
public:
    enum class Kind : std::uint8_t {
        Unreachable,
        Revoked,
        Server,
        Busy,
        ServerProblem,
        UnexpectedResponse,
        RequestNotPrepared,
    };

    static ApiError unreachable() { return ApiError(Kind::Unreachable); }
    static ApiError revoked() { return ApiError(Kind::Revoked); }
    static ApiError server(ErrorDetail detail);
    static ApiError busy() { return ApiError(Kind::Busy); }
    static ApiError server_problem(std::uint16_t status);
    static ApiError unexpected_response() { return ApiError(Kind::UnexpectedResponse); }
    static ApiError request_not_prepared() { return ApiError(Kind::RequestNotPrepared); }

    Kind kind() const { return kind_; }
    // Only for Server.
    const ErrorDetail& detail() const { return detail_; }
    // Only for ServerProblem.
    std::uint16_t status() const { return status_; }

    // The user text.
    std::string text() const;
    // Variant name, with the carried value for Server and ServerProblem.
    std::string diagnostic() const;

    friend bool operator==(const ApiError& a, const ApiError& b) {
        return a.kind_ == b.kind_ && a.status_ == b.status_ && a.detail_.code == b.detail_.code &&
               a.detail_.message == b.detail_.message;
    }

private:
    explicit ApiError(Kind kind) : kind_(kind) {}
    Kind kind_;
    std::uint16_t status_ = 0;
    ErrorDetail detail_;
};

// Consumes the error and gives its user text.
std::string api_error_text(ApiError error);

}  // namespace qv::api
