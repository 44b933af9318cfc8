// The real agent against an organization server that accepts requests and never answers them:
// what the member and the owner do locally, and the owner's account, answer at once whatever
// waits on the server, and the agent still ends at once.
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "base/encoding.hpp"
#include "engine/seal.hpp"
#include "fixtures/fake_server.hpp"
#include "harness.hpp"
#include "org_script.hpp"

namespace qv::e2e {
namespace {

using testing::FakeOrgServer;
using testing::FakeReply;
using testing::json_reply;

const std::string kDevice = "6f1c2d3e-4a5b-4c6d-8e7f-8091a2b3c4d5";

// A reply that comes long after every limit of the agent: the request stays open until the
// agent gives it up.
FakeReply never() {
    FakeReply r = json_reply(200, "{}");
    r.delay = std::chrono::minutes(5);
    return r;
}

// Every path of the agent's and the owner's API from now on.
void hang_everything(FakeOrgServer& server) {
    server.clear_replies();
    for (const char* method : {"GET", "PUT", "POST", "DELETE"}) server.reply(method, "/*", never());
}

// Sends a command from a window's page through the bridge and waits up to `limit_ms` for its
// envelope: {"ms": how long it took, "reply": the envelope or "late"}.
Json timed_call(Agent& agent, const std::string& window, const std::string& cmd, const Json& args,
                int limit_ms = 3000) {
    const Json msg = {{"kind", "invoke"}, {"cmd", cmd}, {"args", args}};
    return agent.value_of(window,
                          "const t0 = performance.now(); const r = await Promise.race(["
                          "window.webkit.messageHandlers.qv.postMessage(" +
                              msg.dump() +
                              ").then((x) => typeof x === 'string' ? JSON.parse(x) : x),"
                              "new Promise((done) => setTimeout(() => done('late'), " +
                              std::to_string(limit_ms) + "))]); return {ms: performance.now() - t0, reply: r};");
}

void post_from_page(Agent& agent, const std::string& window, const Json& msg) {
    agent.eval(window, "window.webkit.messageHandlers.qv.postMessage(" + msg.dump() + "); return true");
}

bool page_ready(Agent& agent, const std::string& window) {
    return agent.wait_eval(window, "return document.readyState === 'complete'", true);
}

std::size_t count_to(const FakeOrgServer& server, const std::string& method, const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.method == method && r.path.starts_with(prefix);
    return n;
}

bool wait_count(const FakeOrgServer& server, const std::string& method, const std::string& prefix, std::size_t n,
                std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (count_to(server, method, prefix) < n) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The X windows of the agent that are shown now.
std::vector<std::string> shown_windows() {
    std::istringstream ids(run_text("xdotool search --onlyvisible --name '^Quenlor Varez$' 2>/dev/null"));
    std::vector<std::string> out;
    for (std::string id; ids >> id;) out.push_back(id);
    return out;
}

TEST(Stalled, FocusChangesAddNoReportAndTheMembersLocalCommandsAnswerAtOnce) {
    FakeOrgServer server;
    ::setenv("SSL_CERT_FILE", server.certificates().ca_file.c_str(), 1);
    std::array<std::uint8_t, 32> key{};
    key.fill(11);
    script_enrollment(server, {base64_encode(std::span<const std::uint8_t>(key)), organization_key_fingerprint(key),
                               kDevice, "time_only"});
    server.reply("PUT", "/v1/agent/capture-status", never());
    Home home;
    Agent agent(home);
    agent.connect();
    ASSERT_TRUE(agent.wait_visible("main", 10s));
    ASSERT_TRUE(page_ready(agent, "main"));

    // The enrollment commits, then its capture-status report stays open; from here on the
    // server answers nothing.
    ASSERT_EQ(agent.invoke("preview_enrollment", {{"link", invitation_link(server)}})["ok"], true) << received(server);
    post_from_page(
        agent, "main",
        {{"kind", "invoke"},
         {"cmd", "confirm_enrollment"},
         {"args", {{"link", invitation_link(server)}, {"fingerprintHex", organization_key_fingerprint(key)}}}});
    ASSERT_TRUE(wait_count(server, "PUT", "/v1/agent/capture-status", 1, 15s)) << received(server);
    hang_everything(server);

    ASSERT_EQ(agent.invoke("open_today")["ok"], true);
    ASSERT_EQ(agent.invoke("open_owner_window")["ok"], true);
    ASSERT_TRUE(agent.wait_visible("today", 10s));
    ASSERT_TRUE(agent.wait_visible("owner", 10s));
    ASSERT_TRUE(page_ready(agent, "today"));
    agent.request({{"op", "show_popover"}});
    ASSERT_TRUE(agent.wait_visible("main", 5s));

    // Eight focus changes between the windows; the first one away from the popover hides it,
    // which shows that the changes reach the agent.
    for (int i = 0; i < 8; ++i) {
        const auto shown = shown_windows();
        ASSERT_FALSE(shown.empty());
        const std::string& id = shown[static_cast<std::size_t>(i) % shown.size()];
        std::system(("xdotool windowfocus --sync " + id + " 2>/dev/null").c_str());
        std::this_thread::sleep_for(250ms);
    }
    EXPECT_FALSE(agent.window("main").value("visible", true)) << "the focus changes did not reach the agent";

    const std::string shot = "0f0e0d0c-0b0a-4908-8706-050403020100";
    for (const char* cmd : {"keep_preview", "discard_preview"}) {
        const auto r = timed_call(agent, "today", cmd, {{"screenshotId", shot}});
        ASSERT_TRUE(r.is_object()) << cmd;
        EXPECT_NE(r["reply"], "late") << cmd << " waited behind the server";
        EXPECT_LT(r.value("ms", 1e9), 1000.0) << cmd;
    }
    EXPECT_LE(count_to(server, "PUT", "/v1/agent/capture-status"), 1u) << received(server);

    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(agent.invoke("quit_app")["ok"], true);
    EXPECT_EQ(agent.wait_exit(5s), 0);
    std::printf("quit with the server stalled: %.3f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    ::unsetenv("SSL_CERT_FILE");
}

// The owner signed in (the sign-in itself answered at once), with the session read answered.
void sign_in_owner(Agent& agent, FakeOrgServer& server) {
    server.reply("POST", "/v1/desktop/sessions",
                 json_reply(200, Json{{"token", "qvowner1_e2e-owner-token"},
                                      {"member_id", "0b6f1c2a-4d3e-4f5a-8b6c-7d8e9fa0b1c2"},
                                      {"display_name", "Noor Haddad"},
                                      {"role", "owner"}}
                                     .dump()));
    server.reply(
        "GET", "/v1/sessions/current",
        json_reply(
            200,
            Json{{"member",
                  {{"id", "0b6f1c2a-4d3e-4f5a-8b6c-7d8e9fa0b1c2"}, {"display_name", "Noor Haddad"}, {"role", "owner"}}}}
                .dump()));
    const auto signed_in = agent.invoke(
        "desk_sign_in", {{"server", server.base_url()}, {"email", "noor@example.org"}, {"password", "pw 1"}});
    ASSERT_EQ(signed_in["ok"], true) << signed_in.dump();
    ASSERT_TRUE(agent.wait_visible("owner", 10s));
    ASSERT_TRUE(page_ready(agent, "owner"));
}

TEST(Stalled, ManyOwnerReadsRunAtOnceAndTheAccountAndTheKeyNeverWaitBehindThem) {
    FakeOrgServer server;
    ::setenv("SSL_CERT_FILE", server.certificates().ca_file.c_str(), 1);
    Home home;
    Agent agent(home);
    agent.connect();
    ASSERT_TRUE(agent.wait_visible("main", 10s));
    sign_in_owner(agent, server);
    server.reply("GET", "/v1/screenshots/*", never());
    server.reply("GET", "/v1/organization/key", json_reply(200, R"({"public_key":"k"})"));

    // Twenty-four thumbnails the page asked for, all at the server at once.
    for (int i = 0; i < 24; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "2d8f3e4c-6f5a-4b7c-8d8e-9fa0b1c2%04x", i);
        post_from_page(agent, "owner",
                       {{"kind", "invoke"},
                        {"cmd", "desk_read_bytes"},
                        {"args", {{"path", std::string("/v1/screenshots/") + id + "/thumbnail"}}}});
    }
    EXPECT_TRUE(wait_count(server, "GET", "/v1/screenshots/", 24, 10s))
        << count_to(server, "GET", "/v1/screenshots/") << " reads reached the server";

    const auto account = timed_call(agent, "owner", "desk_account", Json::object());
    ASSERT_TRUE(account.is_object());
    EXPECT_EQ(account["reply"].value("ok", false), true) << account.dump();
    EXPECT_LT(account.value("ms", 1e9), 1000.0) << "desk_account waited behind the thumbnails";
    const auto bundle = timed_call(agent, "owner", "desk_read", {{"path", "/v1/organization/key"}});
    ASSERT_TRUE(bundle.is_object());
    EXPECT_EQ(bundle["reply"].value("ok", false), true) << bundle.dump();
    EXPECT_LT(bundle.value("ms", 1e9), 1000.0) << "the key-bundle read waited behind the thumbnails";

    // A read the page gives up ends at once, rather than at the desk client's 30 s limit: one
    // under way ends its transfer, one still waiting for a worker never starts.
    const auto give_up = [&](int call) {
        return agent.value_of(
            "owner",
            "const qv = window.webkit.messageHandlers.qv; const t0 = performance.now();"
            "const p = qv.postMessage({kind: 'invoke', cmd: 'desk_read_bytes', call: " +
                std::to_string(call) +
                ", args: {path: '/v1/screenshots/3d8f3e4c-6f5a-4b7c-8d8e-9fa0b1c2d3e4/thumbnail'}});"
                "await new Promise((done) => setTimeout(done, 300));"
                "await qv.postMessage({kind: 'cancel', call: " +
                std::to_string(call) +
                "});"
                "const r = await Promise.race([p.then((x) => typeof x === 'string' ? JSON.parse(x) : x),"
                " new Promise((done) => setTimeout(() => done('late'), 5000))]);"
                "return {ms: performance.now() - t0, reply: r};");
    };
    const Json under_way = give_up(7001);
    ASSERT_TRUE(under_way.is_object()) << under_way.dump();
    EXPECT_EQ(under_way["reply"], (Json{{"ok", false}, {"error", "Quenlor Varez could not complete that action."}}))
        << under_way.dump();
    EXPECT_LT(under_way.value("ms", 1e9), 1000.0) << under_way.dump();
    for (int i = 24; i < 32; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "2d8f3e4c-6f5a-4b7c-8d8e-9fa0b1c2%04x", i);
        post_from_page(agent, "owner",
                       {{"kind", "invoke"},
                        {"cmd", "desk_read_bytes"},
                        {"args", {{"path", std::string("/v1/screenshots/") + id + "/thumbnail"}}}});
    }
    ASSERT_TRUE(wait_count(server, "GET", "/v1/screenshots/", 33, 10s));
    const std::size_t before = count_to(server, "GET", "/v1/screenshots/");
    const Json waiting = give_up(7002);
    ASSERT_TRUE(waiting.is_object()) << waiting.dump();
    EXPECT_EQ(waiting["reply"], (Json{{"ok", false}, {"error", "Quenlor Varez could not complete that action."}}))
        << waiting.dump();
    EXPECT_LT(waiting.value("ms", 1e9), 1000.0) << waiting.dump();
    EXPECT_EQ(count_to(server, "GET", "/v1/screenshots/"), before) << "the read given up was sent";

    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(agent.invoke("quit_app")["ok"], true);
    EXPECT_EQ(agent.wait_exit(5s), 0);
    std::printf("quit with 32 owner reads stalled: %.3f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    ::unsetenv("SSL_CERT_FILE");
}

TEST(Stalled, ASlowSignInDoesNotDelayTheAccount) {
    FakeOrgServer server;
    ::setenv("SSL_CERT_FILE", server.certificates().ca_file.c_str(), 1);
    Home home;
    Agent agent(home);
    agent.connect();
    ASSERT_TRUE(agent.wait_visible("main", 10s));
    ASSERT_TRUE(page_ready(agent, "main"));
    FakeReply slow = json_reply(200, Json{{"token", "qvowner1_e2e-owner-token"},
                                          {"member_id", "0b6f1c2a-4d3e-4f5a-8b6c-7d8e9fa0b1c2"},
                                          {"display_name", "Noor Haddad"},
                                          {"role", "owner"}}
                                         .dump());
    slow.delay = 5s;
    server.reply("POST", "/v1/desktop/sessions", slow);
    post_from_page(agent, "main",
                   {{"kind", "invoke"},
                    {"cmd", "desk_sign_in"},
                    {"args", {{"server", server.base_url()}, {"email", "noor@example.org"}, {"password", "pw 1"}}}});
    ASSERT_TRUE(wait_count(server, "POST", "/v1/desktop/sessions", 1, 10s));
    const auto account = timed_call(agent, "main", "desk_account", Json::object());
    // (A session an earlier test kept in the shared keychain may answer that its server is gone.)
    ASSERT_TRUE(account.is_object());
    EXPECT_NE(account["reply"], "late") << account.dump();
    EXPECT_LT(account.value("ms", 1e9), 1000.0) << "desk_account waited for the sign-in's request";
    // The sign-in still completes and opens the owner window.
    EXPECT_TRUE(agent.wait_visible("owner", 15s));
    EXPECT_EQ(agent.invoke("quit_app")["ok"], true);
    EXPECT_EQ(agent.wait_exit(5s), 0);
    ::unsetenv("SSL_CERT_FILE");
}

}  // namespace
}  // namespace qv::e2e
