#include <gtest/gtest.h>

#include "api/keychain.hpp"

namespace qv::api {
namespace {

// Runs with a session bus address where no bus listens.
TEST(DeviceCredentialWithoutKeyring, EveryOperationIsUnavailable) {
    const Uuid id = Uuid::random_v4();
    EXPECT_EQ(store_device_token(id, "tok").error(), CredentialError::KeychainUnavailable);
    EXPECT_EQ(load_device_token(id).error(), CredentialError::KeychainUnavailable);
    EXPECT_EQ(delete_device_token(id).error(), CredentialError::KeychainUnavailable);
    EXPECT_EQ(credential_error_text(CredentialError::KeychainUnavailable),
              "The system keychain is not available. On Linux, install and unlock a Secret Service keyring.");
    EXPECT_EQ(credential_error_text(CredentialError::NoCredentials),
              "This device has no saved credentials. Enroll it again with a new invitation link.");
}

}  // namespace
}  // namespace qv::api
