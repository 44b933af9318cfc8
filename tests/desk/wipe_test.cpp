// No block the sign-in frees holds the password or the owner token: every copy the core
// makes of them lives in wiped memory, the reading of the server's reply included.
#include <gtest/gtest.h>

#include "desk/fixture.hpp"
#include "fixtures/release_scanner.hpp"

namespace qv::desk::test {
namespace {

TEST_F(DeskTest, SignInLeavesNoCopyOfThePasswordOrTokenInReleasedMemory) {
    // The token is long, so that the parser's buffers had to grow while reading it.
    const std::string token = "qvowner1_" + std::string(200, 'T') + "Zk3pW8sQ2vR7tY1uX5nB";
    release_scanner::secrets = {"Zk3pW8sQ2vR7", "w\xc3\xb6rd\n42", std::string_view(token).substr(100, 40)};
    for (const bool array_form : {false, true}) {
        SCOPED_TRACE(array_form);
        const std::string body = array_form ? R"(["qvowner1_)" + token.substr(9) + R"(",")" + std::string(kMemberId) +
                                                  R"(","Dana Ruiz","owner"])"
                                            : sign_in_reply(token);
        server.reply_once("POST", "/v1/desktop/sessions", qv::testing::json_reply(201, body));
        const json::Value args = sign_in_args();
        std::expected<json::Value, std::string> r;
        {
            release_scanner::Watch watch;
            r = desk_sign_in_command(desk, args);
        }
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_GT(release_scanner::scanned.load(), 20);
        EXPECT_EQ(release_scanner::leaks.load(), 0);
    }
    EXPECT_EQ(current_desk_session(session)->token(), token);
}

}  // namespace
}  // namespace qv::desk::test
