// No block that enrollment frees holds the device token: the reply that carries it is read
// into wiped memory and parsed without leaving copies in the parser's buffers.
#include <gtest/gtest.h>

#include "api/enrollment.hpp"
#include "api/fake_port.hpp"
#include "api/net_support.hpp"
#include "base/encoding.hpp"
#include "engine/seal.hpp"
#include "fixtures/release_scanner.hpp"

namespace qv::api {
namespace {

using qv::testing::json_reply;

TEST(EnrollmentWipe, ConfirmationLeavesNoCopyOfTheDeviceTokenInReleasedMemory) {
    qv::testing::FakeOrgServer server;
    const std::string code = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_Z";
    const std::string device = "6f1c2d3e-4a5b-4c6d-8e7f-8091a2b3c4d5";
    PublicKey key{};
    key.fill(11);
    const std::string key_b64 = base64_encode(std::span<const std::uint8_t>(key));
    // Long, so that every buffer that reads it has to grow on the way.
    const std::string token = "qvdev1_Hq7Lm2Xc9Vb4" + std::string(300, 'D') + "Zr8Tn3Wk6Py1";
    release_scanner::secrets = {std::string_view(token).substr(0, 16), std::string_view(token).substr(150, 40),
                                "Zr8Tn3Wk6Py1"};
    const std::string link = server.base_url() + "/join/" + code;
    server.reply(
        "GET", "/v1/agent/config",
        json_reply(200, R"({"organization_name":"Acme","member_name":"Ana","public_key":")" + key_b64 +
                            R"(","idle_minutes":5,"capture_template":"every_5_min","track_app_usage":false})"));
    server.reply("PUT", "/v1/agent/capture-status", json_reply(204, ""));

    for (const bool array_form : {false, true}) {
        SCOPED_TRACE(array_form);
        server.reply_once(
            "POST", "/v1/enrollment",
            json_reply(201, array_form ? R"([")" + device + R"(",")" + token + R"(",")" + key_b64 + R"("])"
                                       : R"({"public_key":")" + key_b64 + R"(","device_token":")" + token +
                                             R"(","device_id":")" + device + R"("})"));
        test::FakePort port;
        port.settings = test::fake_settings(server);
        port.real_keychain = true;
        std::expected<void, std::string> r;
        {
            release_scanner::Watch watch;
            r = confirm_enrollment_body(port, link, organization_key_fingerprint(key));
        }
        ASSERT_TRUE(r) << r.error();
        EXPECT_GT(release_scanner::scanned.load(), 20);
        EXPECT_EQ(release_scanner::leaks.load(), 0);
        ASSERT_TRUE(port.client);
        EXPECT_EQ(port.client->credential()->device_token.view(), token);
    }
    auto stored = load_device_token(Uuid::parse(device).value());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->view(), token);
    EXPECT_TRUE(delete_device_token(Uuid::parse(device).value()));
}

}  // namespace
}  // namespace qv::api
