#include "desk/errors.hpp"

#include "api/enrollment.hpp"

namespace qv::desk {

std::string desk_error_text(DeskError e) {
    switch (e.kind()) {
    case DeskError::Kind::KeychainUnavailable:
        return "The system keychain is not available, so Quenlor Varez cannot keep you signed in.";
    case DeskError::Kind::SessionEnded: return "Your session ended. Sign in again.";
    case DeskError::Kind::Unreachable: return "The server could not be reached. Check your connection and try again.";
    case DeskError::Kind::Server: return std::move(e.message_);
    case DeskError::Kind::UnexpectedResponse: return "The server sent an unexpected response.";
    case DeskError::Kind::PageNotAllowed: return "The desktop app cannot open this page.";
    case DeskError::Kind::ServerAddress:
        return "Enter the address of your Quenlor Varez server, starting with https://.";
    }
    return "The server sent an unexpected response.";
}

std::string describe_window_error(WindowError e) {
    switch (e.kind_) {
    case WindowError::Kind::ManagingTeam: return std::string(api::kManagingTeamText);
    case WindowError::Kind::EngineerComputer:
        return "This computer is connected to " + e.organization_ +
               " as an engineer, so it can't sign in as an owner or admin.";
    case WindowError::Kind::WindowOpen: return "Quenlor Varez could not open its window.";
    case WindowError::Kind::WebPanel: return "Quenlor Varez could not open the web panel.";
    }
    return "Quenlor Varez could not open its window.";
}

}  // namespace qv::desk
