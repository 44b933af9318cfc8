#include <gtest/gtest.h>

#include "api/client.hpp"
#include "base/encoding.hpp"
#include "engine/seal.hpp"

namespace qv::api {
namespace {

ServerUrl server(std::string_view text) { return parse_server_address(text).value(); }

TEST(AgentRequest, UrlKeepsPortAndAppendsPathAndQuery) {
    auto client = agent_http_client(server("https://org.example.com:8443/ignored/path")).value();
    auto req = agent_request(client, "GET", "/v1/agent/totals?week_start=2026-12-14T00:00:00Z");
    EXPECT_EQ(req.url, "https://org.example.com:8443/v1/agent/totals?week_start=2026-12-14T00:00:00Z");
    EXPECT_EQ(req.method, "GET");
    EXPECT_FALSE(req.authorization);
    EXPECT_FALSE(req.refused);
}

TEST(AgentRequest, BearerOnlyWithCredentialAndOnlyVisibleAscii) {
    const Uuid id = Uuid::random_v4();
    auto client =
        build_agent_client(server("https://org.example.com"), id, SecretBuffer::copy_of("tok-123.ABC")).value();
    auto req = agent_request(client, "PUT", "/v1/agent/capture-status");
    ASSERT_TRUE(req.authorization);
    EXPECT_EQ(std::string(req.authorization->view()), std::string("Authorization: Bearer tok-123.ABC\0", 34));
    EXPECT_EQ(req.url, "https://org.example.com/v1/agent/capture-status");

    for (std::string bad :
         {std::string("tok en"), std::string("tok\r\nX-Evil: 1"), std::string("t\xc3\xa9"), std::string()}) {
        auto c = build_agent_client(server("https://org.example.com"), id, SecretBuffer::copy_of(bad)).value();
        auto r = agent_request(c, "GET", "/v1/agent/config");
        EXPECT_TRUE(r.refused);
        EXPECT_FALSE(r.authorization);
    }
}

TEST(AgentClient, CopiesHoldTheirOwnTokenAndShareTheHttpClient) {
    auto a =
        build_agent_client(server("https://org.example.com"), Uuid::random_v4(), SecretBuffer::copy_of("secret-token"))
            .value();
    AgentClient b = a;
    EXPECT_EQ(a.http(), b.http());
    ASSERT_TRUE(b.credential());
    EXPECT_NE(a.credential()->device_token.data(), b.credential()->device_token.data());
    EXPECT_EQ(b.credential()->device_token.view(), "secret-token");
    EXPECT_EQ(b.credential()->device_id, a.credential()->device_id);
}

TEST(UtcTimestamp, FractionOnlyWhenPresentAndUtc) {
    EXPECT_EQ(format_utc_timestamp({1'797'206'400, 120'000'000, 0}).value(), "2026-12-14T00:00:00.12Z");
    EXPECT_EQ(format_utc_timestamp({1'797'206'400, 0, 0}).value(), "2026-12-14T00:00:00Z");
    // The offset only says how the time was written; the instant is the same.
    EXPECT_EQ(format_utc_timestamp({1'797'206'400, 1, 3600}).value(), "2026-12-14T00:00:00.000000001Z");
    auto far = format_utc_timestamp({253'402'300'800, 0, 0});  // year 10000
    ASSERT_FALSE(far);
    EXPECT_EQ(far.error().kind(), ApiError::Kind::RequestNotPrepared);
}

TEST(OrgPublicKey, CanonicalStandardBase64Of32BytesOnly) {
    std::array<std::uint8_t, 32> raw{};
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 7 + 250);
    const std::string good = base64_encode(std::span<const std::uint8_t>(raw));
    ASSERT_EQ(good.size(), 44u);
    auto key = decode_org_public_key(good);
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, raw);

    std::string url_safe = good;
    for (char& c : url_safe) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    ASSERT_NE(url_safe, good);
    std::string unused_bits = good;
    unused_bits[42] = static_cast<char>(unused_bits[42] + 1);  // last data character, low bits no longer zero
    std::vector<std::uint8_t> b31(31, 1), b33(33, 1);
    const std::vector<std::string> bad = {
        url_safe,
        good.substr(0, 43),
        good + "=",
        " " + good,
        unused_bits,
        base64_encode(std::span<const std::uint8_t>(b31)),
        base64_encode(std::span<const std::uint8_t>(b33)),
        "",
    };
    for (const auto& text : bad) {
        SCOPED_TRACE(text);
        auto r = decode_org_public_key(text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ApiError::Kind::UnexpectedResponse);
    }
}

TEST(OrgPublicKey, FingerprintAndDisplayForm) {
    PublicKey zero{};
    const std::string hex = organization_key_fingerprint(zero);
    ASSERT_EQ(hex.size(), 32u);
    for (char c : hex) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    const std::string shown = key_fingerprint_display(zero);
    EXPECT_EQ(shown.size(), 39u);
    EXPECT_EQ(shown.substr(0, 5), hex.substr(0, 4) + " ");
    PublicKey one{};
    one[0] = 1;
    EXPECT_NE(organization_key_fingerprint(one), hex);
}

TEST(OrgPublicKey, X25519ComparisonIgnoresTopBitAndReduces) {
    PublicKey a{};
    a[0] = 9;
    PublicKey top = a;
    top[31] |= 0x80;
    EXPECT_TRUE(same_x25519_key(a, top));
    // p + 9 and 9 are the same field element.
    PublicKey p_plus_9{};
    p_plus_9[0] = 0xED + 9;
    for (std::size_t i = 1; i < 31; ++i) p_plus_9[i] = 0xFF;
    p_plus_9[31] = 0x7F;
    EXPECT_TRUE(same_x25519_key(a, p_plus_9));
    PublicKey b = a;
    b[5] = 1;
    EXPECT_FALSE(same_x25519_key(a, b));
}

TEST(ApiErrorText, EverySentence) {
    EXPECT_EQ(ApiError::unreachable().text(),
              "The server could not be reached. Your time and screenshots stay saved on this computer.");
    EXPECT_EQ(ApiError::revoked().text(), "This device is no longer enrolled. Ask for a new invitation link.");
    EXPECT_EQ(ApiError::server({"invite_used", "This invitation was already used."}).text(),
              "This invitation was already used.");
    EXPECT_EQ(ApiError::busy().text(), "The server is busy. Quenlor Varez will retry shortly.");
    EXPECT_EQ(ApiError::server_problem(503).text(),
              "The server had a problem (503). Quenlor Varez will retry shortly.");
    EXPECT_EQ(ApiError::unexpected_response().text(), "The server sent an unexpected response.");
    EXPECT_EQ(api_error_text(ApiError::request_not_prepared()), "Quenlor Varez could not prepare the request.");
    EXPECT_EQ(ApiError::server({"c", "m"}).diagnostic(), "Server(c)");
}

}  // namespace
}  // namespace qv::api
