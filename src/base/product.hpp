#pragma once
#include <string_view>

namespace qv {

// The application identifier (also the keychain service and the name of the per-user folders)
// and the version this build carries.
inline constexpr std::string_view kAppIdentifier = "app.kestravon.agent";
inline constexpr std::string_view kAppVersion = "0.6.8";

}  // namespace qv
