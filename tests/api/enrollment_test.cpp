#include <gtest/gtest.h>

#include "api/deep_link.hpp"
#include "api/enrollment.hpp"
#include "api/fake_port.hpp"
#include "api/net_support.hpp"
#include "base/encoding.hpp"
#include "engine/seal.hpp"

namespace qv::api {
namespace {

using qv::testing::FakeOrgServer;
using qv::testing::json_reply;

const std::string kCode = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_Z";
const std::string kDevice = "6f1c2d3e-4a5b-4c6d-8e7f-8091a2b3c4d5";

struct Keys {
    PublicKey key{};
    std::string b64;
    std::string fingerprint;
    explicit Keys(std::uint8_t fill) {
        key.fill(fill);
        b64 = base64_encode(std::span<const std::uint8_t>(key));
        fingerprint = organization_key_fingerprint(key);
    }
};

class Enrolling : public ::testing::Test {
protected:
    FakeOrgServer server;
    Keys keys{11};
    test::FakePort port;

    void SetUp() override { port.settings = test::fake_settings(server); }

    std::string link() const { return server.base_url() + "/join/" + kCode; }
    std::string preview_body(const std::string& notices, const std::string& fingerprint = "") const {
        return R"({"organization_name":"Acme","member_name":"Ana","key_fingerprint":")" +
               (fingerprint.empty() ? keys.fingerprint : fingerprint) + R"(","public_key":")" + keys.b64 + "\"" +
               (notices.empty() ? "" : "," + notices) + "}";
    }
    std::string config_body(const std::string& key_b64) const {
        return R"({"organization_name":"Acme Inc","member_name":"Ana B","public_key":")" + key_b64 +
               R"(","idle_minutes":9,"capture_template":"every_5_min","track_app_usage":true,"minimum":["week",2400,5]})";
    }
    void script_success(const std::string& device = kDevice) {
        server.reply("POST", "/v1/enrollment",
                     json_reply(201, R"({"device_id":")" + device +
                                         R"(","device_token":"new-token-42","public_key":")" + keys.b64 + R"("})"));
        server.reply("GET", "/v1/agent/config", json_reply(200, config_body(keys.b64)));
        server.reply("PUT", "/v1/agent/capture-status", json_reply(204, ""));
    }
};

TEST_F(Enrolling, PreviewHappyPathAndItsRequest) {
    server.reply("POST", "/v1/enrollment/preview",
                 json_reply(200, preview_body(R"("newest_privacy_notice_version":"2026-12-14")")));
    auto p = preview_enrollment("  " + link() + "\n", port.settings);
    ASSERT_TRUE(p) << enrollment_error_text(p.error());
    EXPECT_EQ(p->server_host, "127.0.0.1");  // no port
    EXPECT_EQ(p->organization_name, "Acme");
    EXPECT_EQ(p->member_name, "Ana");
    EXPECT_EQ(p->fingerprint_hex, keys.fingerprint);
    EXPECT_EQ(p->fingerprint, key_fingerprint_display(keys.key));
    EXPECT_EQ(json::write(preview_to_json(*p)),
              R"({"serverHost":"127.0.0.1","organizationName":"Acme","memberName":"Ana","fingerprint":")" +
                  key_fingerprint_display(keys.key) + R"(","fingerprintHex":")" + keys.fingerprint + R"("})");
    auto seen = server.requests_to("POST", "/v1/enrollment/preview");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, R"({"token":")" + kCode + R"("})");
    EXPECT_FALSE(seen[0].has_header("Authorization"));
}

TEST_F(Enrolling, PreviewRefusals) {
    const std::string upper = [&] {
        std::string s = keys.fingerprint;
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    }();
    std::vector<std::uint8_t> b31(31, 11);
    const std::string short_key = base64_encode(std::span<const std::uint8_t>(b31));
    struct Case {
        std::string name;
        qv::testing::FakeReply reply;
        std::string text;
    };
    const std::string missing =
        "Your organization's server does not have the privacy notice of this version yet. Ask the owner to update the "
        "server, then try again.";
    const std::string too_old =
        "This version of Quenlor Varez shows an older privacy notice. Install the latest version from the invitation "
        "page.";
    const std::string unexpected = "The server sent an unexpected response.";
    const std::vector<Case> cases = {
        {"no notice members", json_reply(200, preview_body("")), missing},
        {"empty accepted list wins",
         json_reply(200, preview_body(
                             R"("accepted_privacy_notice_versions":[],"newest_privacy_notice_version":"2026-12-14")")),
         missing},
        {"earlier and later",
         json_reply(200, preview_body(R"("accepted_privacy_notice_versions":["2026-01-01","2027-01-01"])")), too_old},
        {"only earlier", json_reply(200, preview_body(R"("accepted_privacy_notice_versions":["2026-01-01"])")),
         missing},
        {"version plus a space", json_reply(200, preview_body(R"("current_privacy_notice_version":"2026-12-14 ")")),
         too_old},
        {"upper-case fingerprint", json_reply(200, preview_body(R"("privacy_notice_version":"2026-12-14")", upper)),
         unexpected},
        {"31-byte key",
         json_reply(200, R"({"organization_name":"A","member_name":"B","key_fingerprint":")" + keys.fingerprint +
                             R"(","public_key":")" + short_key + R"(","privacy_notice_version":"2026-12-14"})"),
         unexpected},
        {"missing member", json_reply(200, R"({"organization_name":"A"})"), unexpected},
        {"repeated notice member",
         json_reply(200,
                    preview_body(R"("privacy_notice_version":"2026-12-14","privacy_notice_version":"2026-12-14")")),
         unexpected},
        {"401", json_reply(401, ""), "This device is no longer enrolled. Ask for a new invitation link."},
        {"error body", json_reply(410, R"({"error":{"code":"expired","message":"This invitation has expired."}})"),
         "This invitation has expired."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.reply_once("POST", "/v1/enrollment/preview", c.reply);
        auto p = preview_enrollment(link(), port.settings);
        ASSERT_FALSE(p);
        EXPECT_EQ(enrollment_error_text(p.error()), c.text);
    }
    server.clear_requests();
    auto not_link = preview_enrollment("hello", port.settings);
    ASSERT_FALSE(not_link);
    EXPECT_EQ(enrollment_error_text(not_link.error()), "Paste the full invitation link you received.");
    EXPECT_TRUE(server.requests().empty());
}

TEST(PrivacyNotice, CandidateRules) {
    PrivacyNoticeVersions v;
    v.accepted_privacy_notice_versions = std::vector<std::string>{"2027-01-01", "2026-12-14"};
    EXPECT_EQ(supports_privacy_notice(v), NoticeSupport::Supported);
    PrivacyNoticeVersions singles;
    singles.privacy_notice_version = "2026-12-13";
    singles.newest_privacy_notice_version = "2026-12-14";
    EXPECT_EQ(supports_privacy_notice(singles), NoticeSupport::Supported);
    singles.newest_privacy_notice_version = "2026-12-1";  // a prefix is smaller
    EXPECT_EQ(supports_privacy_notice(singles), NoticeSupport::NoticeMissingOnServer);
}

TEST_F(Enrolling, ConfirmHappyPathWritesEverythingInOrder) {
    script_success();
    port.problem = LocalStateProblem::keychain_unavailable;  // does not block and is cleared
    auto r = confirm_enrollment_body(port, link(), keys.fingerprint);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(port.written_row);
    EXPECT_EQ(port.written_row->server_url, server.base_url());
    EXPECT_EQ(port.written_row->device_id.to_string(), kDevice);
    EXPECT_EQ(port.written_row->organization_name, "Acme Inc");
    EXPECT_EQ(port.written_row->member_name, "Ana B");
    EXPECT_EQ(port.written_row->public_key, keys.key);
    EXPECT_EQ(port.written_row->capture_template, "every_5_min");
    EXPECT_EQ(port.written_row->idle_minutes, 9u);
    EXPECT_TRUE(port.written_row->track_app_usage);
    EXPECT_FALSE(port.problem);
    EXPECT_EQ(port.privacy_state, "2026-12-14");
    EXPECT_EQ(port.work_minimum, (WorkMinimum{WorkMinimum::Mode::Week, 2400, 5}));
    EXPECT_EQ(port.keychain.at(kDevice), "new-token-42");
    ASSERT_TRUE(port.client);
    EXPECT_EQ(port.client->credential()->device_token.view(), "new-token-42");
    EXPECT_EQ(port.status_changed, 2);
    EXPECT_EQ(port.work_guards, 0);

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].method + " " + seen[0].path, "POST /v1/enrollment");
    EXPECT_EQ(seen[0].body,
              R"({"token":")" + kCode +
                  R"(","device_name":"build-box","platform":"linux","privacy_notice_version":"2026-12-14"})");
    EXPECT_FALSE(seen[0].has_header("Authorization"));
    EXPECT_EQ(seen[1].method + " " + seen[1].path, "GET /v1/agent/config");
    EXPECT_EQ(seen[1].header("Authorization"), "Bearer new-token-42");
    EXPECT_EQ(seen[2].method + " " + seen[2].path, "PUT /v1/agent/capture-status");
}

TEST_F(Enrolling, ConfirmRefusalsBeforeTheServer) {
    const std::vector<std::pair<std::string, std::function<void(test::FakePort&)>>> cases = {
        {"This computer is signed in to manage a team. Sign out before connecting it as an engineer.",
         [](test::FakePort& p) { p.desk_session = true; }},
        {"Quenlor Varez is installing an update. Try again in a moment.",
         [](test::FakePort& p) { p.update_installing = true; }},
        {"internal state lock is poisoned", [](test::FakePort& p) { p.engine_poisoned = true; }},
        {"Quenlor Varez cannot read its data on this computer.",
         [](test::FakePort& p) { p.problem = LocalStateProblem::database_unreadable; }},
    };
    script_success();
    for (const auto& [text, setup] : cases) {
        SCOPED_TRACE(text);
        test::FakePort p;
        p.settings = port.settings;
        setup(p);
        auto r = confirm_enrollment_body(p, link(), keys.fingerprint);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), text);
        EXPECT_FALSE(p.written_row);
    }
    EXPECT_TRUE(server.requests().empty());

    test::FakePort bad_link;
    auto r = confirm_enrollment_body(bad_link, "http://x.example/join/" + kCode, keys.fingerprint);
    EXPECT_EQ(r.error(), "The invitation must use a secure https server address.");
    EXPECT_EQ(bad_link.status_changed, 1);
}

TEST_F(Enrolling, PendingUploadsBlockUnlessRevoked) {
    script_success();
    port.enrollment = EnrolledDevice{test::fake_url(server), Uuid::parse(kDevice).value(), keys.key};
    port.pending_uploads = true;
    port.timer_running = true;
    auto refused = confirm_enrollment_body(port, link(), keys.fingerprint);
    EXPECT_EQ(refused.error(),
              "Wait until Quenlor Varez finishes uploading your time and screenshots, then connect again.");
    EXPECT_TRUE(port.timer_running);  // not stopped
    EXPECT_TRUE(server.requests().empty());

    port.device_revoked_flag = true;
    ASSERT_TRUE(confirm_enrollment_body(port, link(), keys.fingerprint));
    EXPECT_FALSE(port.timer_running);
    EXPECT_EQ(port.timer_stopped_at, port.now);
    EXPECT_FALSE(port.device_revoked_flag);
    EXPECT_EQ(port.rows_cleared, 1);
}

TEST_F(Enrolling, LocalDataWithoutEnrollmentMovesToMemory) {
    port.local_data = true;
    auto r = confirm_enrollment_body(port, link(), keys.fingerprint);
    EXPECT_EQ(r.error(), "Quenlor Varez cannot read its data on this computer.");
    EXPECT_TRUE(port.memory_database);
    EXPECT_EQ(port.problem, LocalStateProblem::queue_without_organization);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Enrolling, KeyChecksAndServerFailures) {
    const std::string changed =
        "The organization key changed since you reviewed it. Do not continue and tell the organization owner.";
    script_success();
    // The reviewed fingerprint in another form.
    EXPECT_EQ(confirm_enrollment_body(port, link(), key_fingerprint_display(keys.key)).error(), changed);
    std::string upper = keys.fingerprint;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(confirm_enrollment_body(port, link(), upper).error(), changed);
    EXPECT_TRUE(port.keychain.empty());

    // The configuration names another key: refused after the token was stored.
    Keys other(12);
    server.reply("GET", "/v1/agent/config", json_reply(200, config_body(other.b64)));
    EXPECT_EQ(confirm_enrollment_body(port, link(), keys.fingerprint).error(), changed);
    EXPECT_EQ(port.keychain.count(kDevice), 1u);
    EXPECT_FALSE(port.written_row);

    server.reply("GET", "/v1/agent/config", json_reply(401, ""));
    EXPECT_EQ(confirm_enrollment_body(port, link(), keys.fingerprint).error(),
              "This device is no longer enrolled. Ask for a new invitation link.");
    EXPECT_FALSE(port.device_revoked_flag);

    // The reply is read as secret; a refusal's message still reaches the user.
    server.reply_once("POST", "/v1/enrollment",
                      json_reply(410, R"({"error":{"code":"expired","message":"This invitation has expired."}})"));
    EXPECT_EQ(confirm_enrollment_body(port, link(), keys.fingerprint).error(), "This invitation has expired.");

    const std::vector<std::string> bad_bodies = {
        R"({"device_id":"nope","device_token":"t","public_key":")" + keys.b64 + R"("})",
        R"({"device_id":")" + kDevice + R"(","device_token":"t t","public_key":")" + keys.b64 + R"("})",
        R"({"device_id":")" + kDevice + R"(","device_token":"t","public_key":"AAAA"})",
        R"({"device_id":")" + kDevice + R"(","device_token":"t"})",
    };
    for (const auto& b : bad_bodies) {
        SCOPED_TRACE(b);
        server.reply_once("POST", "/v1/enrollment", json_reply(201, b));
        EXPECT_EQ(confirm_enrollment_body(port, link(), keys.fingerprint).error(),
                  "The server sent an unexpected response.");
    }
    server.reply_once("POST", "/v1/enrollment",
                      json_reply(201, R"([")" + kDevice + R"(","arr-token",")" + keys.b64 + R"("])"));
    server.reply("GET", "/v1/agent/config", json_reply(200, config_body(keys.b64)));
    ASSERT_TRUE(confirm_enrollment_body(port, link(), keys.fingerprint));
    EXPECT_EQ(port.keychain.at(kDevice), "arr-token");

    port.keychain_write_fails = true;
    EXPECT_EQ(confirm_enrollment_body(port, link(), keys.fingerprint).error(),
              "The system keychain is not available. On Linux, install and unlock a Secret Service keyring.");
}

TEST_F(Enrolling, ReEnrollingReplacesTheOldDevicesToken) {
    const Uuid old_id = Uuid::random_v4();
    port.enrollment = EnrolledDevice{test::fake_url(server), old_id, keys.key};
    port.keychain[old_id.to_string()] = "old";
    script_success();
    ASSERT_TRUE(confirm_enrollment_body(port, link(), keys.fingerprint));
    EXPECT_EQ(port.keychain.count(old_id.to_string()), 0u);

    // Same device id again: its entry stays (it holds the new token).
    ASSERT_TRUE(confirm_enrollment_body(port, link(), keys.fingerprint));
    EXPECT_EQ(port.keychain.at(kDevice), "new-token-42");

    // A failed removal is logged and the confirmation still succeeds.
    port.enrollment = EnrolledDevice{test::fake_url(server), old_id, keys.key};
    port.keychain_delete_fails = true;
    ASSERT_TRUE(confirm_enrollment_body(port, link(), keys.fingerprint));
    EXPECT_EQ(port.log_events, std::vector<std::string>{"previous_token_left_in_keychain"});
}

TEST_F(Enrolling, FailureAfterTheCommitLeavesAWayToTheClient) {
    script_success();
    port.fail_store_privacy = "local database error: disk I/O error";
    auto r = confirm_enrollment_body(port, link(), keys.fingerprint);
    EXPECT_EQ(r.error(), "local database error: disk I/O error");
    EXPECT_TRUE(port.written_row);
    EXPECT_FALSE(port.client);
    EXPECT_EQ(port.problem, LocalStateProblem::client_unavailable);
    EXPECT_EQ(port.keychain.at(kDevice), "new-token-42");
}

TEST_F(Enrolling, TokenLandsInTheRealKeychain) {
    script_success();
    port.real_keychain = true;
    ASSERT_TRUE(confirm_enrollment_body(port, link(), keys.fingerprint));
    auto token = load_device_token(Uuid::parse(kDevice).value());
    ASSERT_TRUE(token);
    EXPECT_EQ(token->view(), "new-token-42");
    EXPECT_TRUE(delete_device_token(Uuid::parse(kDevice).value()));
}

TEST(ComputerName, TrimmedAndCut) {
    const std::string name = local_computer_name();
    EXPECT_FALSE(name.ends_with(".local"));
    EXPECT_LE(name.size(), 120u * 4);
}

class RecordingLinks : public DeepLinkPort {
public:
    std::optional<std::string> pending;
    std::vector<std::string> events;
    int popovers = 0;
    void set_pending_link(std::string link) override { pending = std::move(link); }
    void emit_enrollment_link(const std::string& link) override { events.push_back(link); }
    void show_popover() override { ++popovers; }
};

TEST(DeepLinks, FirstUrlOnlyAndBadPayloadsDropped) {
    RecordingLinks port;
    on_deep_link_urls(port, R"(["kestravon://enroll?server=https://a.example&token=x","https://b.example/join/y"])");
    // The URL parser's serialization: an empty path is written as "/".
    EXPECT_EQ(port.pending, "kestravon://enroll/?server=https://a.example&token=x");
    ASSERT_TRUE(port.pending);
    EXPECT_EQ(parse_invitation_link(*port.pending).error(), InvitationLinkError::IncompleteCode);
    on_deep_link_urls(port, R"(["https://b.example/join/y"])");
    EXPECT_EQ(port.pending, "https://b.example/join/y");
    EXPECT_EQ(port.events.size(), 2u);
    EXPECT_EQ(port.popovers, 2);
    for (const char* bad : {"[]", "{}", R"(["not a url"])", R"([1])", "nonsense", R"(["https://a.example", 2])"})
        on_deep_link_urls(port, bad);
    EXPECT_EQ(port.events.size(), 2u);
}

}  // namespace
}  // namespace qv::api
