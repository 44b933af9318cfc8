#include "api/keychain.hpp"

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include <libsecret/secret.h>

#include "base/enum_table.hpp"
#include "base/text.hpp"

namespace qv::api {

namespace {

const SecretSchema* schema() {
    // Matched by attributes alone, so entries written by other builds of the agent are found.
    static const SecretSchema s = {"app.kestravon.agent.Credential",
                                   SECRET_SCHEMA_DONT_MATCH_NAME,
                                   {
                                       {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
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

// The items of one entry, every one of them unlocked. A keychain that stays locked (its unlock
// prompt dismissed or impossible) is Unavailable, never "no entry": a locked collection may hide
// its items, and reporting them missing would send the user to enroll again for nothing.
struct FoundItems {
    SecretService* service = nullptr;
    std::vector<SecretItem*> items;
    FoundItems() = default;
    FoundItems(const FoundItems&) = delete;
    FoundItems& operator=(const FoundItems&) = delete;
    FoundItems(FoundItems&& o) noexcept : service(std::exchange(o.service, nullptr)), items(std::move(o.items)) {}
    FoundItems& operator=(FoundItems&&) = delete;
    ~FoundItems() {
        for (SecretItem* item : items) g_object_unref(item);
        if (service) g_object_unref(service);
    }
};

bool default_collection_locked(SecretService* service) {
    ErrorHolder err;
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, &err.error);
    if (err.error) return true;
    if (!collection) return false;
    const bool locked = secret_collection_get_locked(collection) != FALSE;
    g_object_unref(collection);
    return locked;
}

std::expected<FoundItems, KeychainFailure> find_items(const std::string& service, const std::string& account,
                                                      bool load_secrets) {
    FoundItems found;
    ErrorHolder err;
    found.service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err.error);
    if (!found.service || err.error) return std::unexpected(KeychainFailure::Unavailable);
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK;
    if (load_secrets) flags |= SECRET_SEARCH_LOAD_SECRETS;
    GList* list = secret_service_search_sync(found.service, schema(), attributes, static_cast<SecretSearchFlags>(flags),
                                             nullptr, &err.error);
    g_hash_table_unref(attributes);
    for (GList* l = list; l; l = l->next) found.items.push_back(static_cast<SecretItem*>(l->data));
    g_list_free(list);
    if (err.error) return std::unexpected(KeychainFailure::Unavailable);
    for (SecretItem* item : found.items) {
        if (secret_item_get_locked(item)) return std::unexpected(KeychainFailure::Unavailable);
    }
    if (found.items.empty() && default_collection_locked(found.service))
        return std::unexpected(KeychainFailure::Unavailable);
    return found;
}

std::expected<void, KeychainFailure> store_value(const std::string& service, const std::string& account,
                                                 std::string_view bytes, const char* content_type) {
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), content_type);
    ErrorHolder err;
    const std::string label = label_for(service, account);
    const gboolean ok =
        secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr,
                                          &err.error, "service", service.c_str(), "account", account.c_str(), nullptr);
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
    auto found = find_items(service_, account_, true);
    if (!found) return std::unexpected(found.error());
    if (found->items.empty()) return std::unexpected(KeychainFailure::NoEntry);
    SecretValue* value = secret_item_get_secret(found->items.front());
    if (!value) return std::unexpected(KeychainFailure::Unavailable);
    gsize len = 0;
    const gchar* data = secret_value_get(value, &len);
    SecretBuffer out = SecretBuffer::copy_of(std::string_view(data ? data : "", data ? len : 0));
    // libsecret keeps secrets in its own non-pageable memory and wipes it on release.
    secret_value_unref(value);
    if (!text::is_valid_utf8(out.view())) return std::unexpected(KeychainFailure::NotText);
    return out;
}

std::expected<void, KeychainFailure> KeychainEntry::remove() const {
    auto found = find_items(service_, account_, false);
    if (!found) return std::unexpected(found.error());
    for (SecretItem* item : found->items) {
        ErrorHolder err;
        if (!secret_item_delete_sync(item, nullptr, &err.error)) return std::unexpected(KeychainFailure::Unavailable);
    }
    return {};
}

namespace {

constexpr auto kCredentialErrors = std::to_array<EnumText<CredentialError>>({
    {CredentialError::KeychainUnavailable, "KeychainUnavailable",
     "The system keychain is not available. On Linux, install and unlock a Secret Service keyring."},
    {CredentialError::NoCredentials, "NoCredentials",
     "This device has no saved credentials. Enroll it again with a new invitation link."},
    {CredentialError::Damaged, "Damaged", "The saved credentials of this device are damaged."},
});
static_assert(covers_in_order(kCredentialErrors));

}  // namespace

std::string credential_error_text(CredentialError e) { return std::string(sentence_of(kCredentialErrors, e)); }

std::string_view credential_error_name(CredentialError e) { return name_of(kCredentialErrors, e); }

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
