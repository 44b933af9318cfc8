#include <fstream>
#include <future>
#include <map>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/updates/update_round.hpp"
#include "base/encoding.hpp"
#include "engine/fixture.hpp"
#include "fixtures/fake_server.hpp"
#include "store/entries.hpp"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using qv::testing::FakeOrgServer;
using qv::testing::FakeReply;
using qv::testing::json_reply;

std::string slurp(const fs::path& p) {
    std::string s(fs::file_size(p), '\0');
    std::ifstream(p, std::ios::binary).read(s.data(), static_cast<std::streamsize>(s.size()));
    return s;
}

void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

void run(const std::string& command) { ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command; }

// A minisign key pair made for the test, and signatures made with the real minisign tool.
class Keys {
public:
    explicit Keys(const fs::path& dir) : dir_(dir) {
        fs::create_directories(dir_);
        run("minisign -G -W -p '" + (dir_ / "k.pub").native() + "' -s '" + (dir_ / "k.sec").native() + "'");
        public_key = base64_encode(slurp(dir_ / "k.pub"));
    }
    // base64 of the signature file of `data`.
    std::string sign(const std::string& data, const std::string& trusted, bool legacy = false) {
        const auto file = dir_ / "package";
        put(file, data);
        run(std::string("minisign -S") + (legacy ? " -l" : "") + " -s '" + (dir_ / "k.sec").native() + "' -m '" +
            file.native() + "' -t '" + trusted + "'");
        return base64_encode(slurp(dir_ / "package.minisig"));
    }
    std::string public_key;

private:
    fs::path dir_;
};

TEST(UpdateRules, ManifestAddressAndTrustedDownloads) {
    EXPECT_EQ(update_endpoint_url("https://time.example.org///"), "https://time.example.org/downloads/latest.json");
    EXPECT_EQ(update_endpoint_url("https://time.example.org/acme/"),
              "https://time.example.org/acme/downloads/latest.json");
    EXPECT_EQ(update_endpoint_url("http://time.example.org"), std::nullopt);
    struct Case {
        std::string server;
        std::string url;
        bool trusted;
    };
    const std::vector<Case> cases = {
        {"https://h.example", "https://h.example/downloads/a.AppImage", true},
        {"https://h.example", "https://h.example:443/downloads/a.AppImage", true},
        {"https://h.example:8443", "https://h.example:8443/downloads/a", true},
        {"https://h.example", "https://h.example:8443/downloads/a", false},
        {"https://h.example", "https://other.example/downloads/a", false},
        {"https://h.example", "http://h.example/downloads/a", false},
        {"https://h.example", "https://h.example/download/a", false},
        {"https://h.example", "https://h.example/downloads", false},
        {"https://h.example", "https://h.example/downloads/", true},
        {"https://h.example", "https://user@h.example/downloads/a", false},
        {"https://h.example", "https://user:pw@h.example/downloads/a", false},
        {"https://h.example/acme", "https://h.example/downloads/a", true},
        {"https://h.example/acme", "https://h.example/acme/downloads/a", false},
        {"http://h.example", "http://h.example/downloads/a", false},
        {"https://h.example", "not a url", false},
    };
    for (const auto& c : cases) EXPECT_EQ(same_origin_download(c.server, c.url), c.trusted) << c.server << " " << c.url;
}

TEST(UpdateRules, VersionOrder) {
    using desktop::compare_versions;
    EXPECT_EQ(compare_versions("0.7.0", "0.6.8"), 1);
    EXPECT_EQ(compare_versions("v0.6.8", "0.6.8"), 0);
    EXPECT_EQ(compare_versions("0.6.10", "0.6.9"), 1);
    EXPECT_EQ(compare_versions("1.0.0-rc.1", "1.0.0"), -1);
    EXPECT_EQ(compare_versions("1.0.0-alpha.2", "1.0.0-alpha.10"), -1);
    EXPECT_EQ(compare_versions("1.0.0-alpha", "1.0.0-alpha.1"), -1);
    EXPECT_EQ(compare_versions("1.0.0-1", "1.0.0-alpha"), -1);
    EXPECT_EQ(compare_versions("1.0.0+build.7", "1.0.0"), 0);
    EXPECT_EQ(compare_versions("1.0", "1.0.0"), std::nullopt);
    EXPECT_EQ(compare_versions("01.0.0", "1.0.0"), std::nullopt);
}

TEST(UpdateRules, MinisignSignatures) {
    const fs::path dir = fs::temp_directory_path() / ("qv-minisign-" + std::to_string(::getpid()));
    Keys keys(dir / "a");
    Keys other(dir / "b");
    const std::string data = "package bytes";
    auto bytes = [](const std::string& s) {
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    using desktop::UpdaterFailure;
    using desktop::verify_minisign;
    EXPECT_TRUE(verify_minisign(bytes(data), keys.sign(data, "version:0.7.0"), keys.public_key, "0.7.0"));
    EXPECT_TRUE(
        verify_minisign(bytes(data), keys.sign(data, "timestamp:1 version:0.7.0", true), keys.public_key, "0.7.0"));
    EXPECT_EQ(verify_minisign(bytes(data), keys.sign(data, "version:0.7.1"), keys.public_key, "0.7.0").error().kind,
              UpdaterFailure::SignatureVersionMismatch);
    EXPECT_EQ(verify_minisign(bytes(data), keys.sign(data, "timestamp:1"), keys.public_key, "0.7.0").error().kind,
              UpdaterFailure::SignatureVersionMissing);
    EXPECT_TRUE(verify_minisign(bytes(data), keys.sign(data, "timestamp:1"), keys.public_key, std::nullopt));
    EXPECT_EQ(
        verify_minisign(bytes(data + "x"), keys.sign(data, "version:0.7.0"), keys.public_key, "0.7.0").error().kind,
        UpdaterFailure::SignatureInvalid);
    EXPECT_EQ(verify_minisign(bytes(data), other.sign(data, "version:0.7.0"), keys.public_key, "0.7.0").error().kind,
              UpdaterFailure::SignatureInvalid);
    // A trusted comment changed after signing.
    auto sig = base64_decode(keys.sign(data, "version:0.7.0"));
    std::string text(sig->begin(), sig->end());
    text.replace(text.find("version:0.7.0"), 13, "version:0.7.9");
    EXPECT_EQ(verify_minisign(bytes(data), base64_encode(text), keys.public_key, "0.7.9").error().kind,
              UpdaterFailure::SignatureInvalid);
    EXPECT_EQ(verify_minisign(bytes(data), "%%%", keys.public_key, "0.7.0").error().kind, UpdaterFailure::Other);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

struct RecordingHost : UpdateHost {
    std::optional<bool> visible = false;
    bool install_job_fails = false;
    int restarts = 0;
    int jobs = 0;
    std::optional<bool> popover_visible() override { return visible; }
    std::expected<void, std::string> run_blocking(std::function<std::expected<void, std::string>()> job) override {
        ++jobs;
        if (install_job_fails) return std::unexpected(std::string("the job was dropped"));
        return job();
    }
    std::optional<RestartFailure> restart_failure;
    std::vector<std::string> restarted_with;
    std::expected<void, RestartFailure> restart(std::string_view installed_version) override {
        ++restarts;
        restarted_with.emplace_back(installed_version);
        if (restart_failure) return std::unexpected(*restart_failure);
        return {};
    }
};

class UpdateRound : public test::EngineTest {
protected:
    UpdateRound() : keys(dir() / "keys") {
        ::setenv("SSL_CERT_FILE", server.certificates().ca_file.c_str(), 1);
        program = dir() / "Agent.AppImage";
        put(program, "old program");
        ::chmod(program.c_str(), 0751);
        settings.updater = desktop::UpdaterConfig{keys.public_key, true, "0.6.8", "linux-x86_64", "test-agent"};
        settings.request_limit = std::chrono::seconds(5);
        settings.max_package_bytes = 4096;
        settings.program_path = [this]() -> std::expected<std::optional<fs::path>, std::error_code> {
            return program_file;
        };
        program_file = program;
        enroll("every_5_min", false, server.base_url());
    }
    ~UpdateRound() override { ::unsetenv("SSL_CERT_FILE"); }

    // A manifest announcing `version` with the package at `url` (default: the server's).
    void announce(const std::string& version, const std::string& package, const std::string& signature,
                  std::optional<std::string> url = std::nullopt) {
        const std::string where = url.value_or(server.base_url() + "/downloads/agent-" + version + ".AppImage");
        server.reply("GET", "/downloads/latest.json",
                     json_reply(200, R"({"version":")" + version + R"(","platforms":{"linux-x86_64":{"url":")" + where +
                                         R"(","signature":")" + signature + R"("}}})"));
        FakeReply pkg;
        pkg.body = package;
        pkg.content_type = "application/octet-stream";
        server.reply("GET", "/downloads/agent-" + version + ".AppImage", pkg);
    }

    std::expected<void, std::string> round() {
        UpdateContext uc{*ctx, host, settings};
        return update_round(memory, uc);
    }
    UpdateStage stage() {
        return read_state([](EngineState& s) { return s.update_state; });
    }
    std::size_t downloads() { return server.requests_to("GET", "/downloads/agent-0.7.0.AppImage").size(); }
    std::vector<std::string> codes() {
        std::vector<std::string> out;
        for (const auto& l : log_lines())
            if (l.starts_with("update_")) out.push_back(l);
        return out;
    }
    void due() { memory.next_check.reset(); }
    bool start_timer_and_wait() {
        exec(
            "INSERT INTO time_entries (id, started_at, ended_at, is_running) VALUES "
            "('11111111-1111-4111-8111-111111111111', 0, 1000, 1)");
        return true;
    }

    FakeOrgServer server;
    Keys keys;
    fs::path program;
    std::optional<fs::path> program_file;
    UpdateSettings settings;
    RecordingHost host;
    UpdateMemory memory;
};

TEST_F(UpdateRound, DownloadsVerifiesWaitsAndInstalls) {
    const std::string package = "new program 0.7.0";
    announce("0.7.0", package, keys.sign(package, "version:0.7.0"));

    // The timer runs: downloaded and ready, but not installed.
    ASSERT_TRUE(start_timer_and_wait());
    ASSERT_TRUE(round());
    EXPECT_EQ(stage(), UpdateStage::ready);
    EXPECT_EQ(downloads(), 1u);
    EXPECT_EQ(slurp(program), "old program");
    EXPECT_EQ(port.status_changed, 1);

    // Stopped, but an unsaved note; then the popover shown; then the way is clear.
    exec("UPDATE time_entries SET is_running = 0");
    set_state([](EngineState& s) { s.note_draft = "half a thought"; });
    ASSERT_TRUE(round());
    EXPECT_EQ(slurp(program), "old program");
    set_state([](EngineState& s) { s.note_draft.clear(); });
    host.visible = true;
    ASSERT_TRUE(round());
    host.visible = std::nullopt;  // visibility unknown: wait too
    ASSERT_TRUE(round());
    set_state([](EngineState& s) { s.work_in_progress = 1; });
    host.visible = false;
    ASSERT_TRUE(round());
    EXPECT_EQ(host.jobs, 0);
    set_state([](EngineState& s) { s.work_in_progress = 0; });

    // Not due again: no second manifest request.
    const auto checks = server.requests_to("GET", "/downloads/latest.json").size();
    ASSERT_TRUE(round());
    EXPECT_EQ(server.requests_to("GET", "/downloads/latest.json").size(), checks);
    EXPECT_EQ(slurp(program), package);
    struct stat st {};
    ::stat(program.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(host.restarted_with, std::vector<std::string>{"0.7.0"});
    EXPECT_TRUE(read_state([](EngineState& s) { return s.update_installing; }));
    EXPECT_EQ(codes(), (std::vector<std::string>{"update_installing"}));
    // Nothing but the program itself is left in its folder.
    for (const auto& e : fs::directory_iterator(program.parent_path()))
        EXPECT_FALSE(e.path().filename().native().ends_with(".tmp")) << e.path();
}

TEST_F(UpdateRound, RefusedPackagesAreNeverInstalled) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string code;
    };
    const std::string package = "new program 0.7.0";
    Keys stranger(dir() / "stranger");
    const std::vector<Case> cases = {
        {"another key", [&] { announce("0.7.0", package, stranger.sign(package, "version:0.7.0")); },
         "update_signature_rejected"},
        {"another version signed", [&] { announce("0.7.0", package, keys.sign(package, "version:0.7.1")); },
         "update_signature_rejected"},
        {"no version signed", [&] { announce("0.7.0", package, keys.sign(package, "timestamp:5")); },
         "update_signature_rejected"},
        {"another origin",
         [&] {
             announce("0.7.0", package, keys.sign(package, "version:0.7.0"),
                      "https://localhost:" + std::to_string(server.port()) + "/downloads/agent-0.7.0.AppImage");
         },
         "update_untrusted_download"},
        {"one byte over the limit",
         [&] {
             const std::string big(settings.max_package_bytes + 1, 'x');
             announce("0.7.0", big, keys.sign(big, "version:0.7.0"));
         },
         "update_too_large"},
        {"download answers 500",
         [&] {
             announce("0.7.0", package, keys.sign(package, "version:0.7.0"));
             server.reply("GET", "/downloads/agent-0.7.0.AppImage", json_reply(500, "{}"));
         },
         "update_check_failed"},
        {"download redirects",
         [&] {
             announce("0.7.0", package, keys.sign(package, "version:0.7.0"));
             FakeReply moved = json_reply(302, "");
             moved.headers = {{"Location", server.base_url() + "/downloads/elsewhere"}};
             server.reply("GET", "/downloads/agent-0.7.0.AppImage", moved);
         },
         "update_check_failed"},
        {"garbage manifest", [&] { server.reply("GET", "/downloads/latest.json", json_reply(200, "{nope")); },
         "update_check_failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM time_entries");
        std::filesystem::remove(dir() / "log" / "agent.log");
        server.clear_replies();
        memory = {};
        c.arrange();
        ASSERT_TRUE(round());
        EXPECT_EQ(codes(), (std::vector<std::string>{c.code}));
        EXPECT_EQ(stage(), UpdateStage::none);
        EXPECT_FALSE(memory.ready);
        EXPECT_EQ(slurp(program), "old program");
        EXPECT_EQ(host.jobs, 0);
        // A failed check is tried again after 15 minutes.
        EXPECT_EQ(*memory.next_check, clock.monotonic() + settings.after_failed_check);
    }
    // The package at exactly the limit is fine.
    std::filesystem::remove(dir() / "log" / "agent.log");
    memory = {};
    const std::string exact(settings.max_package_bytes, 'y');
    announce("0.7.0", exact, keys.sign(exact, "version:0.7.0"));
    ASSERT_TRUE(round());
    EXPECT_EQ(slurp(program), exact);
}

TEST_F(UpdateRound, NoReleaseAlreadyReadyAndServerChanges) {
    // No manifest (404) and a redirect of the manifest both mean no update, silently.
    server.reply("GET", "/downloads/latest.json", json_reply(404, "{}"));
    ASSERT_TRUE(round());
    EXPECT_TRUE(codes().empty());
    EXPECT_EQ(stage(), UpdateStage::none);
    EXPECT_EQ(*memory.next_check, clock.monotonic() + settings.after_good_check);

    // An update becomes ready while the timer runs; the same version again is not downloaded.
    const std::string package = "new program 0.7.0";
    announce("0.7.0", package, keys.sign(package, "version:0.7.0"));
    ASSERT_TRUE(start_timer_and_wait());
    due();
    ASSERT_TRUE(round());
    EXPECT_EQ(stage(), UpdateStage::ready);
    due();
    ASSERT_TRUE(round());
    EXPECT_EQ(downloads(), 1u);
    EXPECT_EQ(stage(), UpdateStage::ready);

    // The server now says no update: the package is dropped.
    server.reply("GET", "/downloads/latest.json", FakeReply{204, "", "text/plain", {}, {}, {}});
    due();
    ASSERT_TRUE(round());
    EXPECT_EQ(stage(), UpdateStage::none);
    EXPECT_FALSE(memory.ready);

    // Ready again, then the device is enrolled elsewhere: dropped at the next round.
    announce("0.7.0", package, keys.sign(package, "version:0.7.0"));
    due();
    ASSERT_TRUE(round());
    ASSERT_TRUE(memory.ready);
    exec("UPDATE enrollment SET server_url = 'https://127.0.0.1:1'");
    ASSERT_TRUE(round());
    EXPECT_FALSE(memory.ready);
    EXPECT_EQ(stage(), UpdateStage::none);
    EXPECT_EQ(codes().back(), "update_check_failed");  // a check at once at the new address

    // Not enrolled: everything forgotten.
    exec("DELETE FROM enrollment");
    ASSERT_TRUE(round());
    EXPECT_FALSE(memory.server);
    EXPECT_FALSE(memory.next_check);
}

// One version in other spellings ("v", build metadata) is the same version: it is neither
// refused by its signature nor downloaded a second time.
TEST_F(UpdateRound, OneVersionInOtherSpellingsIsDownloadedOnce) {
    const std::string package = "new program 0.7.0";
    auto offer = [&](const std::string& version, const std::string& signed_for) {
        const std::string where = server.base_url() + "/downloads/agent-0.7.0.AppImage";
        server.reply("GET", "/downloads/latest.json",
                     json_reply(200, R"({"version":")" + version + R"(","url":")" + where + R"(","signature":")" +
                                         keys.sign(package, "version:" + signed_for) + R"("})"));
        FakeReply pkg;
        pkg.body = package;
        pkg.content_type = "application/octet-stream";
        server.reply("GET", "/downloads/agent-0.7.0.AppImage", pkg);
    };
    ASSERT_TRUE(start_timer_and_wait());
    offer("v0.7.0", "0.7.0");
    ASSERT_TRUE(round());
    EXPECT_TRUE(codes().empty());
    EXPECT_EQ(stage(), UpdateStage::ready);
    for (const auto& [version, signed_for] :
         std::vector<std::pair<std::string, std::string>>{{"0.7.0", "v0.7.0"}, {"0.7.0+build.2", "0.7.0+build.1"}}) {
        SCOPED_TRACE(version);
        offer(version, signed_for);
        due();
        ASSERT_TRUE(round());
        EXPECT_TRUE(codes().empty());
        EXPECT_EQ(downloads(), 1u);
        EXPECT_EQ(stage(), UpdateStage::ready);
    }
}

TEST_F(UpdateRound, ReinstallWhenTheProgramCannotBeReplaced) {
    const std::string package = "new program 0.7.0";
    announce("0.7.0", package, keys.sign(package, "version:0.7.0"));
    program_file.reset();  // an AppImage mount without its file
    ASSERT_TRUE(round());
    EXPECT_EQ(stage(), UpdateStage::reinstall);
    EXPECT_EQ(downloads(), 0u);
    program_file = dir() / "no-such-folder" / "Agent.AppImage";
    due();
    ASSERT_TRUE(round());
    EXPECT_EQ(stage(), UpdateStage::reinstall);
    EXPECT_EQ(downloads(), 0u);
}

TEST_F(UpdateRound, AFailedInstallLetsWorkStartAgain) {
    const std::string package = "new program 0.7.0";
    announce("0.7.0", package, keys.sign(package, "version:0.7.0"));
    host.install_job_fails = true;
    ASSERT_TRUE(round());
    EXPECT_EQ(codes(), (std::vector<std::string>{"update_installing", "update_install_failed"}));
    EXPECT_EQ(stage(), UpdateStage::none);
    EXPECT_FALSE(read_state([](EngineState& s) { return s.update_installing; }));
    EXPECT_EQ(host.restarts, 0);
    EXPECT_EQ(slurp(program), "old program");
    EXPECT_EQ(*memory.next_check, clock.monotonic() + settings.after_good_check);
}

TEST_F(UpdateRound, ARestartThatFailsDoesNotLockWorkOut) {
    const std::string package = "new program 0.7.0";
    announce("0.7.0", package, keys.sign(package, "version:0.7.0"));
    host.restart_failure = RestartFailure{false, "the program could not be started again"};
    ASSERT_TRUE(round());
    EXPECT_EQ(slurp(program), package);
    EXPECT_EQ(host.restarts, 1);
    EXPECT_EQ(codes(), (std::vector<std::string>{"update_installing", "update_restart_failed"}));
    EXPECT_FALSE(read_state([](EngineState& s) { return s.update_installing; }));
    EXPECT_EQ(stage(), UpdateStage::none);
}

// The quit came while the install ran: the install succeeded and the quit stands.
TEST_F(UpdateRound, ARestartRefusedByTheEndingIsNotAFailedInstall) {
    const std::string package = "new program 0.7.0";
    announce("0.7.0", package, keys.sign(package, "version:0.7.0"));
    host.restart_failure = RestartFailure{true, "the app is ending"};
    ASSERT_TRUE(round());
    EXPECT_EQ(slurp(program), package);
    EXPECT_EQ(codes(), (std::vector<std::string>{"update_installing", "update_restart_refused"}));
    EXPECT_TRUE(read_state([](EngineState& s) { return s.update_installing; }));
}

// A package that does not change the version it reports: the run it restarts into sees the
// same version announced again. It installs nothing, says so once, and checks on schedule.
TEST_F(UpdateRound, TheVersionJustInstalledIsNotInstalledAgainInTheRunItStarted) {
    const std::string package = "still reports 0.6.8";
    announce("0.7.0", package, keys.sign(package, "version:0.7.0"));
    ASSERT_TRUE(round());
    ASSERT_EQ(host.restarted_with, std::vector<std::string>{"0.7.0"});

    // The restarted run: the same program version, the same manifest.
    memory = {};
    settings.installed_before_start = host.restarted_with.back();
    host = RecordingHost{};
    set_state([](EngineState& s) { s.update_installing = false; });
    std::filesystem::remove(dir() / "log" / "agent.log");
    server.clear_requests();
    for (int i = 0; i < 2 * 720; ++i) {  // two hours of 5 s rounds
        ASSERT_TRUE(round());
        clock.now += 5'000;
    }
    EXPECT_EQ(server.requests_to("GET", "/downloads/latest.json").size(), 1u);
    EXPECT_EQ(downloads(), 0u);
    EXPECT_EQ(host.jobs, 0);
    EXPECT_EQ(stage(), UpdateStage::none);
    // The next regular check: still nothing, and no second line.
    clock.now += 21'600'000;
    ASSERT_TRUE(round());
    EXPECT_EQ(server.requests_to("GET", "/downloads/latest.json").size(), 2u);
    EXPECT_EQ(downloads(), 0u);
    EXPECT_EQ(codes(), std::vector<std::string>{"update_version_unchanged"});

    // A later version is an update again.
    const std::string next = "new program 0.7.1";
    announce("0.7.1", next, keys.sign(next, "version:0.7.1"));
    due();
    ASSERT_TRUE(round());
    EXPECT_EQ(slurp(program), next);
    EXPECT_EQ(host.restarted_with, std::vector<std::string>{"0.7.1"});
}

TEST_F(UpdateRound, ADownloadPastItsTimeLimitIsAbandoned) {
    const std::string package = "new program 0.7.0";
    announce("0.7.0", package, keys.sign(package, "version:0.7.0"));
    FakeReply slow;
    slow.body = package;
    slow.delay = std::chrono::milliseconds(3000);
    server.reply("GET", "/downloads/agent-0.7.0.AppImage", slow);
    settings.download_limit = std::chrono::seconds(1);
    EngineContext real_time{core, port, slots, SystemClock::instance(), dir() / "log"};
    UpdateContext uc{real_time, host, settings};
    ASSERT_TRUE(update_round(memory, uc));
    EXPECT_EQ(codes(), (std::vector<std::string>{"update_timed_out"}));
    EXPECT_FALSE(memory.ready);
}

// Waits as the loop asks, moving the test clock on by the wait (or by what the script says the
// wait overslept); each wait then runs one step of the script on the loop's own thread. A step
// that answers false stops the loop.
struct ScriptedSleeper : Sleeper {
    test::FakeClock& clock;
    std::map<std::size_t, std::chrono::milliseconds> oversleep;
    std::function<bool(std::size_t)> step;
    std::vector<std::chrono::milliseconds> waits;
    std::promise<void> done;
    ScriptedSleeper(test::FakeClock& c, std::map<std::size_t, std::chrono::milliseconds> o,
                    std::function<bool(std::size_t)> s)
        : clock(c), oversleep(std::move(o)), step(std::move(s)) {}
    WaitResult wait(std::chrono::milliseconds d, std::stop_token, WakeSignal*) override {
        waits.push_back(d);
        const auto it = oversleep.find(waits.size());
        clock.now += (it == oversleep.end() ? d : it->second).count();
        if (!step(waits.size())) {
            done.set_value();
            return WaitResult::Stopped;
        }
        return WaitResult::TimedOut;
    }
};

TEST_F(UpdateRound, TheLoopTicksAtOnceThenEveryFiveSecondsAndLogsOneLinePerFailingStreak) {
    exec("DELETE FROM enrollment");
    auto away = [&] { exec("ALTER TABLE enrollment RENAME TO enrollment_away"); };
    auto back = [&] { exec("ALTER TABLE enrollment_away RENAME TO enrollment"); };
    away();  // the first round, at once, fails; so do the next two
    ScriptedSleeper sleeper(clock, {{5, std::chrono::milliseconds(17'000)}}, [&](std::size_t wait) {
        if (wait == 3) back();  // round 4 succeeds
        if (wait == 4) away();  // round 5 fails again
        if (wait == 5) back();  // and the rounds missed while oversleeping follow at once
        return wait < 6;
    });
    {
        UpdateContext uc{*ctx, host, settings};
        UpdateLoop loop(uc, sleeper);
        sleeper.done.get_future().wait();
    }
    using std::chrono::milliseconds;
    EXPECT_EQ(sleeper.waits, (std::vector<milliseconds>{milliseconds(5000), milliseconds(5000), milliseconds(5000),
                                                        milliseconds(5000), milliseconds(5000), milliseconds(3000)}));
    EXPECT_EQ(codes(), (std::vector<std::string>{"update_round_failed", "update_round_failed"}));
}

}  // namespace
}  // namespace qv::app
