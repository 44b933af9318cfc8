#pragma once
// What the fake organization server answers through an enrollment and the first rounds of a
// member's agent, and the checks on what it received, shared by the whole-app tests.
#include <optional>
#include <string>

#include "base/time.hpp"
#include "fixtures/fake_server.hpp"
#include "harness.hpp"

namespace qv::e2e {

inline const std::string kInvitationCode = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_Z";

struct EnrolledOrganization {
    std::string public_key_b64;
    std::string fingerprint;
    std::string device_id;
    std::string capture_template;  // "time_only", "every_5_min", ...
};

// Preview, enrollment and the agent's config for "Acme", inviting "Ana".
inline void script_enrollment(testing::FakeOrgServer& server, const EnrolledOrganization& org) {
    using testing::json_reply;
    server.reply("POST", "/v1/enrollment/preview",
                 json_reply(200, R"({"organization_name":"Acme","member_name":"Ana","key_fingerprint":")" +
                                     org.fingerprint + R"(","public_key":")" + org.public_key_b64 +
                                     R"(","newest_privacy_notice_version":"2026-12-14"})"));
    server.reply(
        "POST", "/v1/enrollment",
        json_reply(201, R"({"device_id":")" + org.device_id + R"(","device_token":"device-token-e2e","public_key":")" +
                            org.public_key_b64 + R"("})"));
    server.reply("GET", "/v1/agent/config",
                 json_reply(200, R"({"organization_name":"Acme","member_name":"Ana","public_key":")" +
                                     org.public_key_b64 + R"(","idle_minutes":15,"capture_template":")" +
                                     org.capture_template + R"(","track_app_usage":false,"minimum":null})"));
}

// The member's totals as of an instant; false when the instant cannot be written.
inline bool script_totals(testing::FakeOrgServer& server, std::int64_t week_seconds, std::int64_t month_seconds,
                          std::int64_t as_of_ms) {
    const auto as_of = format_rfc3339_millis(as_of_ms, 0);
    if (!as_of) return false;
    server.reply(
        "GET", "/v1/agent/totals",
        testing::json_reply(200, R"({"week_seconds":)" + std::to_string(week_seconds) + R"(,"month_seconds":)" +
                                     std::to_string(month_seconds) + R"(,"as_of":")" + *as_of + "\"}"));
    return true;
}

inline std::string invitation_link(const testing::FakeOrgServer& server) {
    return "kestravon://enroll?server=https%3A%2F%2F127.0.0.1%3A" + std::to_string(server.port()) +
           "&token=" + kInvitationCode;
}

// Every request the server received, a line each, for a failure's message.
inline std::string received(const testing::FakeOrgServer& server) {
    std::string out;
    for (const auto& r : server.requests()) out += r.method + " " + r.target + " " + r.body + "\n";
    return out;
}

template <class Pred>
std::optional<testing::RecordedRequest> wait_request(const testing::FakeOrgServer& server, Pred pred,
                                                     std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        for (const auto& r : server.requests())
            if (pred(r)) return r;
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

}  // namespace qv::e2e
