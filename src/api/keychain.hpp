#pragma once
// Entries of the desktop's Secret Service keychain, named by a service and an account.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/product.hpp"
#include "base/secret.hpp"
#include "base/uuid.hpp"

namespace qv::api {

inline constexpr std::string_view kKeychainService = qv::kAppIdentifier;

enum class KeychainFailure : std::uint8_t { NoEntry, NotText, Unavailable };

class KeychainEntry {
public:
    KeychainEntry(std::string service, std::string account)
        : service_(std::move(service)), account_(std::move(account)) {}

    // Creates or replaces the item's secret (stored as UTF-8 text).
    std::expected<void, KeychainFailure> set_secret(std::string_view secret) const;
    // The secret in wiped memory: NoEntry, NotText (not valid UTF-8) or Unavailable.
    std::expected<SecretBuffer, KeychainFailure> get_secret() const;
    // No item counts as deleted; a keychain that stays locked is Unavailable.
    std::expected<void, KeychainFailure> remove() const;
    // For tests of damaged entries: stores raw bytes that need not be text.
    std::expected<void, KeychainFailure> set_raw_secret(std::string_view bytes) const;

    const std::string& service() const { return service_; }
    const std::string& account() const { return account_; }

private:
    std::string service_;
    std::string account_;
};

enum class CredentialError : std::uint8_t { KeychainUnavailable = 0, NoCredentials = 1, Damaged = 2 };

std::string credential_error_text(CredentialError e);
std::string_view credential_error_name(CredentialError e);

std::expected<KeychainEntry, CredentialError> device_credential_entry(const Uuid& device_id);
std::expected<void, CredentialError> store_device_token(const Uuid& device_id, std::string_view token);
std::expected<void, CredentialError> delete_device_token(const Uuid& device_id);
std::expected<SecretBuffer, CredentialError> load_device_token(const Uuid& device_id);

}  // namespace qv::api
