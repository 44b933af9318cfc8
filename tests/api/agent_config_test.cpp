#include <gtest/gtest.h>

#include "api/agent_config.hpp"
#include "base/encoding.hpp"

namespace qv::api {
namespace {

std::string key_b64(std::uint8_t fill = 7, std::size_t n = 32) {
    std::vector<std::uint8_t> raw(n, fill);
    return base64_encode(std::span<const std::uint8_t>(raw));
}

std::string body(const std::string& extra, const std::string& key = key_b64()) {
    std::string b = R"({"organization_name":"Acme","member_name":"Ana","public_key":")" + key +
                    R"(","idle_minutes":5,"capture_template":"every_5_min")";
    if (!extra.empty()) b += "," + extra;
    return b + "}";
}

TEST(AgentConfig, ReadsEveryMember) {
    auto c = parse_agent_config(body(R"("track_app_usage":true,"minimum":{"mode":"week","minutes":2400,"workDays":5},)"
                                     R"("member_privacy_notice_version":"2026-12-14","future_setting":[1,2])"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->organization_name, "Acme");
    EXPECT_EQ(c->member_name, "Ana");
    EXPECT_EQ(c->capture_template, "every_5_min");
    EXPECT_EQ(c->idle_minutes, 5u);
    EXPECT_TRUE(c->track_app_usage);
    PublicKey expected;
    expected.fill(7);
    EXPECT_EQ(c->public_key, expected);
    ASSERT_TRUE(c->minimum);
    EXPECT_EQ(*c->minimum, (WorkMinimum{WorkMinimum::Mode::Week, 2400, 5}));
    EXPECT_EQ(c->privacy_notice_version, "2026-12-14");
}

TEST(AgentConfig, DefaultsAndForms) {
    auto plain = parse_agent_config(body(""));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->track_app_usage);
    EXPECT_FALSE(plain->minimum);
    EXPECT_FALSE(plain->privacy_notice_version);
    EXPECT_FALSE(parse_agent_config(body(R"("minimum":null)"))->minimum);
    EXPECT_EQ(parse_agent_config(body(R"("minimum":{"mode":"week","minutes":2400,"work_days":5})"))->minimum,
              (WorkMinimum{WorkMinimum::Mode::Week, 2400, 5}));
    EXPECT_EQ(parse_agent_config(body(R"("minimum":["day",480,1])"))->minimum,
              (WorkMinimum{WorkMinimum::Mode::Day, 480, 1}));
    EXPECT_FALSE(parse_agent_config(body(R"("capture_template":"again")")));  // a listed member twice
    auto custom = parse_agent_config(R"({"organization_name":"A","member_name":"B","public_key":")" + key_b64() +
                                     R"(","idle_minutes":0,"capture_template":"hourly_custom"})");
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->capture_template, "hourly_custom");
    EXPECT_EQ(parse_agent_config(body("") + " \n\t")->idle_minutes, 5u);
}

TEST(AgentConfig, PrivacyVersionPrecedence) {
    struct Case {
        std::string members;
        std::optional<std::string> chosen;
    };
    const std::vector<Case> cases = {
        {R"("accepted_privacy_notice_version":"a","newest_accepted_privacy_notice_version":"n","member_privacy_notice_version":null)",
         "n"},
        {R"("accepted_privacy_notice_version":"a")", "a"},
        {R"("accepted_privacy_notice_version":"a","newest_accepted_privacy_notice_version":"n","member_privacy_notice_version":"m")",
         "m"},
        {R"("accepted_privacy_notice_version":null,"newest_accepted_privacy_notice_version":null,"member_privacy_notice_version":null)",
         std::nullopt},
        {R"("member_privacy_notice_version":"")", ""},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members);
        auto r = parse_agent_config(body(c.members));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->privacy_notice_version, c.chosen);
    }
}

TEST(AgentConfig, UnreadableReplies) {
    const std::vector<std::string> bad = {
        body(R"("track_app_usage":null)"),
        body(R"("track_app_usage":"true")"),
        body(R"("minimum":{})"),
        body(R"("minimum":{"mode":"week","minutes":2400,"workDays":5,"work_days":5})"),
        body(R"("minimum":{"mode":"Week","minutes":2400,"workDays":5})"),
        body(R"("minimum":{"mode":"week","minutes":2400,"workDays":256})"),
        body(R"("minimum":{"mode":"week","minutes":-1,"workDays":5})"),
        body(R"("minimum":["day",480])"),
        body(R"("minimum":["day",480,1,0])"),
        body(R"("minimum":"day")"),
        body(R"("accepted_privacy_notice_version":5)"),
        body(R"("member_name":"again")"),
        body("", key_b64(7, 31)),
        body("", key_b64(7, 33)),
        body("", "not-base64"),
        R"({"member_name":"Ana","public_key":")" + key_b64() + R"(","idle_minutes":5,"capture_template":"t"})",
        R"({"organization_name":null,"member_name":"Ana","public_key":")" + key_b64() +
            R"(","idle_minutes":5,"capture_template":"t"})",
        R"({"organization_name":"A","member_name":"Ana","public_key":")" + key_b64() +
            R"(","idle_minutes":5.0,"capture_template":"t"})",
        R"({"organization_name":"A","member_name":"Ana","public_key":")" + key_b64() +
            R"(","idle_minutes":-1,"capture_template":"t"})",
        R"({"organization_name":"A","member_name":"Ana","public_key":")" + key_b64() +
            R"(","idle_minutes":4294967296,"capture_template":"t"})",
        R"({"organization_name":"A","member_name":"Ana","public_key":")" + key_b64() +
            R"(","idle_minutes":true,"capture_template":"t"})",
        R"({"organization_name":"A","member_name":"Ana","public_key":")" + key_b64() +
            R"(","idle_minutes":5,"capture_template":"t"}x)",
        "[]",
        "",
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b);
        auto r = parse_agent_config(b);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ApiError::Kind::UnexpectedResponse);
    }
    auto top = parse_agent_config(R"({"organization_name":"A","member_name":"Ana","public_key":")" + key_b64() +
                                  R"(","idle_minutes":4294967295,"capture_template":"t"})");
    ASSERT_TRUE(top);
    EXPECT_EQ(top->idle_minutes, 4294967295u);
}

}  // namespace
}  // namespace qv::api
