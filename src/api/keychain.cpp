#include "api/keychain.hpp"

#include <cstring>

#include <libsecret/secret.h>

#include "base/text.hpp"

namespace qv::api {

namespace {

const SecretSchema* schema() {
    // Matched by attributes alone, so entries written by other builds of the agent are found.
    static const SecretSchema s = {
        "app.kestravon.agent.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error) g_error_free(error);
    }
};

std::string label_for(const std::string& service, const std::string& account) {
    return "Quenlor Varez (" + service + ", " + account + ")";
}

std::expected<void, KeychainFailure> store_value(const std::string& service, const std::string& account,
                                                 std::string_view bytes, const char* content_type) {
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), content_type);
    ErrorHolder err;
    const std::string label = label_for(service, account);
    const gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                          nullptr, &err.error, "service", service.c_str(), "account",
                                                          account.c_str(), nullptr);
    secret_value_unref(value);
    if (!ok) return std::unexpected(KeychainFailure::Unavailable);
    return {};
}

}  // namespace

std::expected<void, KeychainFailure> KeychainEntry::set_secret(std::string_view secret) const {
    if (!text::is_valid_utf8(secret)) return std::unexpected(KeychainFailure::NotText);
    return store_value(service_, account_, secret, "text/plain");
}

std::expected<void, KeychainFailure> KeychainEntry::set_raw_secret(std::string_view bytes) const {
    return store_value(service_, account_, bytes, "application/octet-stream");
}

std::expected<SecretBuffer, KeychainFailure> KeychainEntry::get_secret() const {
    ErrorHolder err;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &err.error, "service", service_.c_str(),
                                                            "account", account_.c_str(), nullptr);
    if (err.error) {
        if (value) secret_value_unref(value);
        return std::unexpected(KeychainFailure::Unavailable);
    }
    if (!value) return std::unexpected(KeychainFailure::NoEntry);
    gsize len = 0;
    const gchar* data = secret_value_get(value, &len);
    SecretBuffer out = SecretBuffer::copy_of(std::string_view(data ? data : "", data ? len : 0));
    // libsecret keeps secrets in its own non-pageable memory and wipes it on release.
    secret_value_unref(value);
    if (!text::is_valid_utf8(out.view())) return std::unexpected(KeychainFailure::NotText);
    return out;
}

std::expected<void, KeychainFailure> KeychainEntry::remove() const {
    ErrorHolder err;
    secret_password_clear_sync(schema(), nullptr, &err.error, "service", service_.c_str(), "account", account_.c_str(),
                               nullptr);
    // Clearing nothing is not an error for libsecret: only a real failure sets the error.
    if (err.error) return std::unexpected(KeychainFailure::Unavailable);
    return {};
}

std::string credential_error_text(CredentialError e) {
    switch (e) {
    case CredentialError::KeychainUnavailable:
        return "The system keychain is not available. On Linux, install and unlock a Secret Service keyring.";
    case CredentialError::NoCredentials:
        return "This device has no saved credentials. Enroll it again with a new invitation link.";
    case CredentialError::Damaged: return "The saved credentials of this device are damaged.";
    }
    return "The system keychain is not available. On Linux, install and unlock a Secret Service keyring.";
}

std::string_view credential_error_name(CredentialError e) {
    switch (e) {
    case CredentialError::KeychainUnavailable: return "KeychainUnavailable";
    case CredentialError::NoCredentials: return "NoCredentials";
    case CredentialError::Damaged: return "Damaged";
    }
    return "KeychainUnavailable";
}

std::expected<KeychainEntry, CredentialError> device_credential_entry(const Uuid& device_id) {
    return KeychainEntry(std::string(kKeychainService), device_id.to_string());
}

std::expected<void, CredentialError> store_device_token(const Uuid& device_id, std::string_view token) {
    auto entry = device_credential_entry(device_id);
    if (!entry) return std::unexpected(entry.error());
    if (!entry->set_secret(token)) return std::unexpected(CredentialError::KeychainUnavailable);
    return {};
}

std::expected<void, CredentialError> delete_device_token(const Uuid& device_id) {
    auto entry = device_credential_entry(device_id);
    if (!entry) return std::unexpected(entry.error());
    if (!entry->remove()) return std::unexpected(CredentialError::KeychainUnavailable);
    return {};
}

std::expected<SecretBuffer, CredentialError> load_device_token(const Uuid& device_id) {
    auto entry = device_credential_entry(device_id);
    if (!entry) return std::unexpected(entry.error());
    auto secret = entry->get_secret();
    if (secret) return std::move(*secret);
    switch (secret.error()) {
    case KeychainFailure::NoEntry: return std::unexpected(CredentialError::NoCredentials);
    case KeychainFailure::NotText: return std::unexpected(CredentialError::Damaged);
    case KeychainFailure::Unavailable: break;
    }
    return std::unexpected(CredentialError::KeychainUnavailable);
}

}  // namespace qv::api
