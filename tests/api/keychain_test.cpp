#include <gtest/gtest.h>

#include "api/keychain.hpp"

namespace qv::api {
namespace {

TEST(DeviceCredential, StoreReplaceLoadDelete) {
    const Uuid id = Uuid::random_v4();
    auto missing = load_device_token(id);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), CredentialError::NoCredentials);

    ASSERT_TRUE(store_device_token(id, "first-token"));
    EXPECT_EQ(load_device_token(id).value().view(), "first-token");
    ASSERT_TRUE(store_device_token(id, "second-token"));
    EXPECT_EQ(load_device_token(id).value().view(), "second-token");

    const Uuid other = Uuid::random_v4();
    ASSERT_TRUE(store_device_token(other, "other-token"));
    ASSERT_TRUE(delete_device_token(id));
    EXPECT_EQ(load_device_token(id).error(), CredentialError::NoCredentials);
    EXPECT_EQ(load_device_token(other).value().view(), "other-token");
    // Deleting what is not there succeeds.
    EXPECT_TRUE(delete_device_token(id));
    EXPECT_TRUE(delete_device_token(Uuid::random_v4()));
}

TEST(DeviceCredential, EntryIsNamedByServiceAndLowerCaseDeviceId) {
    const Uuid id = Uuid::parse("0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9").value();
    auto entry = device_credential_entry(id).value();
    EXPECT_EQ(entry.service(), "app.kestravon.agent");
    EXPECT_EQ(entry.account(), "0a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9");
    ASSERT_TRUE(store_device_token(id, "tok"));
    // Another entry of the same service (the owner session) is a separate item.
    KeychainEntry desk("app.kestravon.agent", "desktop-session");
    ASSERT_TRUE(desk.set_secret("https://org.example.com\nsession"));
    EXPECT_EQ(load_device_token(id).value().view(), "tok");
    EXPECT_EQ(desk.get_secret().value().view(), "https://org.example.com\nsession");
    ASSERT_TRUE(desk.remove());
}

TEST(DeviceCredential, NonTextSecretIsDamagedNotMissing) {
    const Uuid id = Uuid::random_v4();
    auto entry = device_credential_entry(id).value();
    ASSERT_TRUE(entry.set_raw_secret(std::string("\xff\xfe\x00tok", 6)));
    auto r = load_device_token(id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CredentialError::Damaged);
    EXPECT_EQ(credential_error_text(r.error()), "The saved credentials of this device are damaged.");
    EXPECT_TRUE(delete_device_token(id));
}

}  // namespace
}  // namespace qv::api
