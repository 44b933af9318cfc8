// The real agent, owner side: the owner signs in through the popover's form, the owner window
// opens on the team, a member's day shows the work entry, and after the passphrase unlock a
// thumbnail sealed to the organization's key opens in the owner window's own page.
#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "capture/image.hpp"
#include "fixtures/fake_server.hpp"
#include "harness.hpp"

namespace qv::e2e {
namespace {

constexpr const char* kOwner = "0b6f1c2a-4d3e-4f5a-8b6c-7d8e9fa0b1c2";
constexpr const char* kMember = "1c7e2d3b-5e4f-4a6b-9c7d-8e9fa0b1c2d3";
constexpr const char* kShot = "2d8f3e4c-6f5a-4b7c-8d8e-9fa0b1c2d3e4";
constexpr const char* kPassphrase = "tide pool lantern 7";

std::string b64(const unsigned char* data, std::size_t n) {
    std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, n, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

// A 16 x 10 red JPEG, made by the agent's own encoder.
std::string red_jpeg() {
    capture::Image img(16, 10, 3);
    for (std::uint32_t y = 0; y < img.height; ++y)
        for (std::uint32_t x = 0; x < img.width; ++x) img.row(y)[x * 3] = 220;
    auto jpeg = capture::encode_jpeg(img, 90);
    if (!jpeg) throw std::runtime_error("the test picture did not encode");
    return std::string(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
}

struct OrgKey {
    unsigned char pk[crypto_box_PUBLICKEYBYTES];
    unsigned char sk[crypto_box_SECRETKEYBYTES];
    Json bundle;

    OrgKey() {
        if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
        crypto_box_keypair(pk, sk);
        unsigned char salt[crypto_pwhash_SALTBYTES], nonce[crypto_secretbox_NONCEBYTES], key[crypto_secretbox_KEYBYTES];
        randombytes_buf(salt, sizeof salt);
        randombytes_buf(nonce, sizeof nonce);
        const auto ops = crypto_pwhash_OPSLIMIT_INTERACTIVE;
        const auto mem = crypto_pwhash_MEMLIMIT_INTERACTIVE;
        if (crypto_pwhash(key, sizeof key, kPassphrase, std::strlen(kPassphrase), salt, ops, mem,
                          crypto_pwhash_ALG_ARGON2ID13) != 0)
            throw std::runtime_error("the passphrase key was not derived");
        unsigned char wrapped[crypto_secretbox_MACBYTES + sizeof sk];
        crypto_secretbox_easy(wrapped, sk, sizeof sk, nonce, key);
        unsigned char fp[16];
        crypto_generichash(fp, sizeof fp, pk, sizeof pk, nullptr, 0);
        char hex[33];
        sodium_bin2hex(hex, sizeof hex, fp, sizeof fp);
        bundle = {{"public_key", b64(pk, sizeof pk)},
                  {"wrapped_private_key", b64(wrapped, sizeof wrapped)},
                  {"wrap_nonce", b64(nonce, sizeof nonce)},
                  {"kdf_salt", b64(salt, sizeof salt)},
                  {"kdf_opslimit", ops},
                  {"kdf_memlimit", mem},
                  {"key_fingerprint", hex}};
    }

    std::string seal(const std::string& plain) const {
        std::string out(plain.size() + crypto_box_SEALBYTES, '\0');
        crypto_box_seal(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), pk);
        return out;
    }
};

std::string iso(std::int64_t unix_ms) {
    const std::time_t s = unix_ms / 1000;
    std::tm tm{};
    ::gmtime_r(&s, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

void script_server(testing::FakeOrgServer& server, const OrgKey& key) {
    using testing::json_reply;
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    char today[16];
    const std::time_t t = now / 1000;
    std::tm local{};
    ::localtime_r(&t, &local);
    std::strftime(today, sizeof today, "%Y-%m-%d", &local);

    server.reply("POST", "/v1/desktop/sessions",
                 json_reply(200, Json{{"token", "qvowner1_e2e-owner-token"},
                                      {"member_id", kOwner},
                                      {"display_name", "Noor Haddad"},
                                      {"role", "owner"}}
                                     .dump()));
    server.reply(
        "GET", "/v1/sessions/current",
        json_reply(200, Json{{"member", {{"id", kOwner}, {"display_name", "Noor Haddad"}, {"role", "owner"}}}}.dump()));
    server.reply(
        "GET", "/v1/organization",
        json_reply(200, Json{{"id", "o1"}, {"name", "Northwind"}, {"timezone", "UTC"}, {"minimum", nullptr}}.dump()));
    const Json removals = {{"count", 0}, {"seconds", 0}};
    server.reply("GET", "/v1/team",
                 json_reply(200, Json::array({{{"member_id", kMember},
                                               {"display_name", "Ada Brook"},
                                               {"now", "working"},
                                               {"today_seconds", 5400},
                                               {"week_seconds", 20000},
                                               {"last_screenshot_at", iso(now - 60'000)},
                                               {"today_minimum_seconds", nullptr},
                                               {"week_minimum_seconds", nullptr},
                                               {"break_seconds_today", 0},
                                               {"discarded_today", removals},
                                               {"deleted_today", removals}}})
                                     .dump()));
    server.reply("GET", std::string("/v1/members/") + kMember + "/day",
                 json_reply(200, Json{{"member_id", kMember},
                                      {"display_name", "Ada Brook"},
                                      {"day", today},
                                      {"now", "working"},
                                      {"worked_seconds", 5400},
                                      {"minimum_seconds", nullptr},
                                      {"week_seconds", 20000},
                                      {"week_minimum_seconds", nullptr},
                                      {"break_seconds", 0},
                                      {"blocks", Json::array({{{"id", "b1"},
                                                               {"name", "Deep work"},
                                                               {"starts_at", iso(now - 3'600'000)},
                                                               {"ends_at", iso(now - 600'000)},
                                                               {"placement", "fixed"},
                                                               {"pomodoro_work_minutes", nullptr},
                                                               {"pomodoro_break_minutes", nullptr}}})},
                                      {"computers", Json::array()},
                                      {"screenshots", {{"taken", 1}, {"discarded", removals}, {"deleted", removals}}}}
                                     .dump()));
    server.reply("GET", "/v1/screenshots",
                 json_reply(200, Json::array({{{"id", kShot}, {"captured_at", iso(now - 60'000)}}}).dump()));
    testing::FakeReply thumb;
    thumb.body = key.seal(red_jpeg());
    thumb.content_type = "application/octet-stream";
    server.reply("GET", std::string("/v1/screenshots/") + kShot + "/thumbnail", thumb);
    server.reply("GET", "/v1/organization/key", json_reply(200, key.bundle.dump()));
    server.reply("DELETE", "/v1/desktop/sessions/current",
                 testing::FakeReply{204, "", "application/json", {}, {}, {}, false});
}

std::string requests_of(const testing::FakeOrgServer& server) {
    std::string out;
    for (const auto& r : server.requests()) out += "\n" + r.method + " " + r.target;
    return out;
}

TEST(Owner, SignInOpensTheTeamAndAMembersDayWithItsThumbnail) {
    OrgKey key;
    testing::FakeOrgServer server;
    script_server(server, key);
    ::setenv("SSL_CERT_FILE", server.certificates().ca_file.c_str(), 1);
    Home home;
    Agent agent(home);
    agent.connect();
    ASSERT_TRUE(agent.wait_visible("main", 10s)) << "the popover did not open for a computer that is not enrolled";

    // The popover's owner entry: its sign-in form, filled and sent as the owner does. The entry
    // reads the account again whenever the popover gains focus, which closes an open form while
    // nobody is signed in: a focus that lands while the test types starts the form over.
    const Json fields = {{"url", server.base_url()}, {"email", "noor@example.org"}, {"password", "pw 1"}};
    const std::string fill = "const f = " + fields.dump() +
                             "; for (const [type, value] of Object.entries(f)) { const i = document.querySelector("
                             "`form.sign-in input[type=${type}]`); i.value = value; i.dispatchEvent(new Event("
                             "'input', {bubbles: true})); } return null";
    bool owner_open = false;
    for (int attempt = 0; attempt < 5 && !owner_open; ++attempt) {
        if (!agent.wait_eval("main", "return document.querySelector('.owner-entry') !== null", true)) continue;
        agent.eval("main", "document.querySelector('.owner-entry').click(); return null");
        if (!agent.wait_eval("main", "return document.querySelector('form.sign-in') !== null", true, 5s)) continue;
        agent.eval("main", fill);
        if (!agent.wait_eval("main", "return document.querySelector('form.sign-in button[type=submit]')?.disabled",
                             false, 5s))
            continue;
        agent.eval("main", "document.querySelector('form.sign-in button[type=submit]').click(); return null");
        owner_open = agent.wait_visible("owner", 10s);
    }
    ASSERT_TRUE(owner_open) << "the owner window did not open"
                            << agent.eval("main", "return document.body.innerText").dump() << requests_of(server);
    EXPECT_EQ(server.requests_to("POST", "/v1/desktop/sessions").size(), 1u);

    // The team, read through the core from the server with the owner's token.
    ASSERT_TRUE(agent.wait_eval(
        "owner", "return document.querySelector('.owner-table .owner-name')?.textContent ?? null", "Ada Brook"))
        << agent.eval("owner", "return document.body.innerText").dump() << requests_of(server);
    EXPECT_TRUE(agent.wait_eval("owner", "return document.querySelector('.owner-account')?.textContent ?? null",
                                "Noor Haddad · Owner"));
    const auto team = server.requests_to("GET", "/v1/team");
    ASSERT_FALSE(team.empty());
    EXPECT_EQ(team.front().header("authorization"), "Bearer qvowner1_e2e-owner-token");

    // During the owner session a left click on the tray icon brings the owner window back and
    // leaves the popover as it is.
    const auto item = TrayItem::newest();
    ASSERT_TRUE(item) << "the agent's tray item is not registered";
    const bool popover_shown = agent.window("main").value("visible", false);
    ASSERT_EQ(agent.request({{"op", "hide_window"}, {"window", "owner"}})["ok"], true);
    ASSERT_EQ(agent.window("owner")["visible"], false);
    item->activate(1000, 10);
    EXPECT_TRUE(agent.wait_visible("owner", 5s)) << "the tray icon did not bring the owner window back";
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(agent.window("main").value("visible", false), popover_shown);

    // The member's day with its entry, then the thumbnail after the unlock.
    agent.eval("owner", "document.querySelector('.owner-name').click(); return null");
    ASSERT_TRUE(agent.wait_eval(
        "owner", "return document.querySelector('.owner-block > :nth-child(2)')?.textContent ?? null", "Deep work"));
    ASSERT_TRUE(agent.wait_eval("owner", "return document.querySelectorAll('.owner-shot-locked').length", 1));
    agent.eval("owner",
               "[...document.querySelectorAll('button')].find((b) => b.textContent === 'Unlock "
               "Screenshots').click(); return null");
    ASSERT_TRUE(agent.wait_eval("owner", "return document.querySelector('.plan-dialog .fingerprint') !== null", true));
    agent.eval("owner",
               std::string("const i = document.querySelector('.plan-dialog input[type=password]'); i.value = '") +
                   kPassphrase + "'; i.dispatchEvent(new Event('input', {bubbles: true})); return null");
    ASSERT_TRUE(
        agent.wait_eval("owner", "return document.querySelector('.plan-dialog button[type=submit]').disabled", false));
    agent.eval("owner", "document.querySelector('.plan-dialog button[type=submit]').click(); return null");
    // The picture decodes in the page under the app's own policy, and it is the test's picture.
    const std::string pixel =
        "const img = document.querySelector('img.owner-shot-canvas'); if (!img || !img.complete) return null; "
        "const c = document.createElement('canvas'); c.width = img.naturalWidth; c.height = img.naturalHeight; "
        "const x = c.getContext('2d'); x.drawImage(img, 0, 0); const p = x.getImageData(8, 5, 1, 1).data; "
        "return [c.width, c.height, p[0] > 180 && p[1] < 60 && p[2] < 60]";
    EXPECT_TRUE(agent.wait_eval("owner", pixel, Json::array({16, 10, true}), 30s))
        << agent.eval("owner", "return document.querySelector('.owner-shots')?.textContent ?? null").dump();
    EXPECT_FALSE(server.requests_to("GET", std::string("/v1/screenshots/") + kShot + "/thumbnail").empty());

    // Sign Out ends the session at the server, closes the owner window and brings the popover back.
    agent.eval("owner",
               "[...document.querySelectorAll('button')].find((b) => b.textContent === 'Sign Out').click(); "
               "return null");
    bool closed = false;
    for (int i = 0; i < 100 && !closed; ++i) {
        closed = !agent.window("owner").value("exists", true);
        if (!closed) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(closed) << "the owner window stayed after Sign Out";
    EXPECT_FALSE(server.requests_to("DELETE", "/v1/desktop/sessions/current").empty());
    EXPECT_TRUE(agent.wait_visible("main", 10s));
    auto account = agent.invoke("desk_account");
    EXPECT_EQ(account["ok"], true) << account.dump();
    EXPECT_TRUE(account["value"].is_null()) << account.dump();

    EXPECT_EQ(agent.invoke("quit_app")["ok"], true);
    EXPECT_EQ(agent.wait_exit(15s), 0);
    ::unsetenv("SSL_CERT_FILE");
}

}  // namespace
}  // namespace qv::e2e
