#pragma once
// The failures of the owner desk and of the agent's windows. Each one's display form is the
// sentence the user reads; no cause (HTTP client, keychain, window system) is kept.
#include <cstdint>
#include <string>

namespace qv::desk {

class DeskError {
public:
    enum class Kind : std::uint8_t {
        KeychainUnavailable,
        SessionEnded,
        Unreachable,
        Server,
        UnexpectedResponse,
        PageNotAllowed,
        ServerAddress,
    };

    static DeskError of(Kind k) { return DeskError(k, {}); }
    // The server's own sentence, shown exactly as sent (an empty one shows nothing).
    static DeskError server(std::string message) { return DeskError(Kind::Server, std::move(message)); }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    friend bool operator==(const DeskError&, const DeskError&) = default;

private:
    friend std::string desk_error_text(DeskError e);
    DeskError(Kind k, std::string message) : kind_(k), message_(std::move(message)) {}
    Kind kind_;
    std::string message_;
};

// The display text; a Server message is moved into it.
std::string desk_error_text(DeskError e);

class WindowError {
public:
    enum class Kind : std::uint8_t { ManagingTeam, EngineerComputer, WindowOpen, WebPanel };

    static WindowError of(Kind k) { return WindowError(k, {}); }
    // The name of the organization this computer is enrolled in, shown unchanged.
    static WindowError engineer_computer(std::string organization) {
        return WindowError(Kind::EngineerComputer, std::move(organization));
    }

    Kind kind() const { return kind_; }

private:
    friend std::string describe_window_error(WindowError e);
    WindowError(Kind k, std::string organization) : kind_(k), organization_(std::move(organization)) {}
    Kind kind_;
    std::string organization_;
};

std::string describe_window_error(WindowError e);

}  // namespace qv::desk
