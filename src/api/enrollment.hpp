#pragma once
// Joining an organization: the preview of an invitation link and its confirmation.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/api_error.hpp"
#include "api/keychain.hpp"
#include "api/ports.hpp"
#include "api/server_address.hpp"
#include "base/json.hpp"
#include "store/enrollment.hpp"

namespace qv::api {

inline constexpr std::string_view kManagingTeamText =
    "This computer is signed in to manage a team. Sign out before connecting it as an engineer.";

struct NoticeTooOld {};
struct NoticeMissingOnServer {};
struct KeyChanged {};
// An engine or store failure, as its user text.
struct EngineFailure {
    std::string text;
};

using EnrollmentError = std::variant<InvitationLinkError, ApiError, CredentialError, EngineFailure, NoticeTooOld,
                                     NoticeMissingOnServer, KeyChanged>;

std::string enrollment_error_text(EnrollmentError error);

struct PrivacyNoticeVersions {
    std::optional<std::string> privacy_notice_version;
    std::optional<std::string> current_privacy_notice_version;
    std::optional<std::string> newest_privacy_notice_version;
    std::optional<std::vector<std::string>> accepted_privacy_notice_versions;
};

enum class NoticeSupport { Supported, NoticeTooOld, NoticeMissingOnServer };
NoticeSupport supports_privacy_notice(const PrivacyNoticeVersions& versions);

struct EnrollmentPreview {
    std::string server_host;
    std::string organization_name;
    std::string member_name;
    std::string fingerprint;      // grouped by fours
    std::string fingerprint_hex;  // 32 lower-case hex digits
};

json::Value preview_to_json(const EnrollmentPreview& preview);

// Asks the server about the link without enrolling; changes nothing on this computer.
std::expected<EnrollmentPreview, EnrollmentError> preview_enrollment(
    std::string_view link, const HttpSettings& settings = agent_http_settings());

// The kernel's node name, lossily decoded, every trailing ".local" removed, at most 120 characters.
std::string local_computer_name();

// Enrolls this computer with the link; gives the user text of the failure. Confirmations run
// one at a time.
std::expected<void, std::string> confirm_enrollment_body(EnrollmentPort& port, std::string_view link,
                                                         std::string_view fingerprint_hex);

}  // namespace qv::api
