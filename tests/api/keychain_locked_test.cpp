#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include "api/keychain.hpp"

namespace qv::api {
namespace {

// Locks the default collection of the session's gnome-keyring. No display is reachable, so
// every unlock prompt the agent might raise is dismissed.
void lock_default_collection() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_NE(service, nullptr) << (error ? error->message : "");
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr) << (error ? error->message : "");
    GList* objects = g_list_append(nullptr, collection);
    GList* locked = nullptr;
    const gint count = secret_service_lock_sync(service, objects, nullptr, &locked, &error);
    EXPECT_EQ(count, 1) << (error ? error->message : "");
    if (error) g_error_free(error);
    g_list_free_full(locked, g_object_unref);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
}

TEST(DeviceCredentialLockedKeychain, LoadStoreAndDeleteAreUnavailable) {
    const Uuid id = Uuid::random_v4();
    ASSERT_TRUE(store_device_token(id, "kept-token"));
    lock_default_collection();

    auto loaded = load_device_token(id);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), CredentialError::KeychainUnavailable);
    // A token that was never stored cannot be told apart from a locked one either.
    EXPECT_EQ(load_device_token(Uuid::random_v4()).error(), CredentialError::KeychainUnavailable);

    auto stored = store_device_token(Uuid::random_v4(), "new-token");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), CredentialError::KeychainUnavailable);

    auto deleted = delete_device_token(id);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), CredentialError::KeychainUnavailable);
}

}  // namespace
}  // namespace qv::api
