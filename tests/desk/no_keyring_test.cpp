#include <gtest/gtest.h>

#include "desk/fixture.hpp"

namespace qv::desk::test {
namespace {

using qv::testing::json_reply;

// Runs with a session bus address where no bus listens.
TEST_F(DeskTest, WithoutASecretServiceNothingIsKept) {
    server.reply_once("POST", "/v1/desktop/sessions", json_reply(200, sign_in_reply()));
    EXPECT_EQ(desk_sign_in_command(desk, sign_in_args()).error(), kKeychain);
    EXPECT_EQ(server.requests_to("POST", "/v1/desktop/sessions").size(), 1u);
    EXPECT_FALSE(desk_session_active(session));
    EXPECT_TRUE(desk_port.calls.empty());

    EXPECT_EQ(desk_account_command(desk, json::Value::object()).error(), kKeychain);
    EXPECT_EQ(load_desk_session(settings()).error(), DeskError::of(DeskError::Kind::KeychainUnavailable));
    EXPECT_EQ(delete_desk_session().error(), DeskError::of(DeskError::Kind::KeychainUnavailable));

    // A session the server refuses is emptied from the slot; the entry cannot be deleted.
    auto client = build_desk_client(settings()).value();
    ASSERT_TRUE(set_desk_session(
        session, DeskSession(parse_server_address(server.base_url()).value(), SecretBuffer::copy_of(kToken), client)));
    server.reply("GET", "/v1/team", json_reply(401, "{}"));
    EXPECT_EQ(desk_read_command(desk, path_args("/v1/team")).error(), kKeychain);
    EXPECT_FALSE(desk_session_active(session));
    EXPECT_TRUE(desk_port.calls.empty());
}

}  // namespace
}  // namespace qv::desk::test
