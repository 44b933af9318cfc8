// Writes the core's replies of the commands the UI validates, produced by the real command
// bodies on a real store (the enrollment preview by the real reply reader, from a reply of
// the fake organization server), one JSON file each, for the UI's schema test.
// Usage: contract_replies FOLDER
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "api/client_slot.hpp"
#include "api/engine_port.hpp"
#include "api/enrollment.hpp"
#include "base/clock.hpp"
#include "base/encoding.hpp"
#include "base/time.hpp"
#include "engine/commands.hpp"
#include "engine/context.hpp"
#include "engine/core.hpp"
#include "engine/seal.hpp"
#include "engine/status.hpp"
#include "engine/totals.hpp"
#include "fixtures/fake_server.hpp"
#include "store/activity.hpp"
#include "store/open.hpp"

namespace fs = std::filesystem;

namespace {

class SetClock final : public qv::Clock {
public:
    qv::Millis now = 0;
    qv::Millis now_ms() override { return now; }
    std::chrono::milliseconds monotonic() override { return std::chrono::milliseconds(now); }
    std::chrono::milliseconds elapsed_with_suspend() override { return std::chrono::milliseconds(now); }
};

class QuietPort final : public qv::EnginePort {
public:
    void send_status_changed() override {}
    void queue_tray_refresh() override {}
    std::expected<void, std::string> send_agent_failure(std::string_view) override { return {}; }
    void wake_sync() override {}
    void spawn_after_timer_change_refresh() override {}
    void exit_app(int) override {}
};

qv::Millis at(const char* text) { return qv::parse_rfc3339_millis(text).value(); }

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "contract_replies: %s\n", what.c_str());
    std::exit(1);
}

void write(const fs::path& folder, const std::string& name, const qv::CommandResult& reply) {
    if (!reply) fail(name + " failed: " + reply.error());
    std::ofstream out(folder / (name + ".json"), std::ios::binary | std::ios::trunc);
    out << qv::json::write(*reply) << "\n";
    if (!out) fail("cannot write " + name);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) fail("usage: contract_replies FOLDER");
    const fs::path out = argv[1];
    fs::create_directories(out);
    for (const auto& e : fs::directory_iterator(out)) fs::remove(e.path());
    std::string tmpl = (fs::temp_directory_path() / "qv-contract-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) fail("no temporary folder");
    const fs::path dir = tmpl;
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();

    auto db = qv::open_database_file(dir / "data");
    if (!db) fail("the store did not open");
    auto core = std::make_shared<qv::EngineCore>(std::move(*db));
    QuietPort port;
    qv::AppSlots slots;
    SetClock clock;
    clock.now = at("2026-12-14T10:00:00Z");
    fs::create_directories(dir / "log");
    qv::EngineContext ctx{core, port, slots, clock, dir / "log"};
    const qv::Millis day_start = at("2026-12-13T23:00:00Z");
    const auto status_args = qv::json::Value::object({{"dayStartMs", day_start}});
    const auto totals_args = qv::json::Value::object(
        {{"weekStartMs", at("2026-12-13T23:00:00Z")}, {"monthStartMs", at("2026-11-30T23:00:00Z")}});

    write(out, "agent_status-not-enrolled", qv::agent_status_command(ctx, status_args));

    // Enrolled through the server flows' own store write.
    qv::api::AgentClientSlot clients;
    qv::api::EngineApiPort api(ctx, clients, {});
    qv::api::NewEnrollment row;
    row.server_url = "https://time.example.org";
    row.device_id = qv::Uuid::parse("6f1c1f55-2a7e-4d6b-9a0e-3b1d2c4e5f60").value();
    row.organization_name = "Northwind";
    row.member_name = "Ada";
    row.public_key.fill(7);
    row.capture_template = "every_10_min";
    row.idle_minutes = 15;
    row.track_app_usage = true;
    if (auto r = api.commit_enrollment(row); !r) fail("enrollment: " + r.error());

    write(out, "agent_status-enrolled", qv::agent_status_command(ctx, status_args));
    write(out, "agent_totals-idle", qv::agent_totals_command(ctx, totals_args));
    if (auto r = qv::start_timer_command(ctx, qv::json::Value::object()); !r) fail("start: " + r.error());
    clock.now += 25 * 60 * 1000;
    write(out, "agent_status-running", qv::agent_status_command(ctx, status_args));
    write(out, "agent_totals-running", qv::agent_totals_command(ctx, totals_args));

    {
        auto d = core->database.lock();
        if (!d) fail("store lock");
        for (const qv::ActivityEvent& e :
             {qv::ActivityEvent{at("2026-12-14T07:00:00Z"), qv::ActivityCode::app_opened, {}},
              qv::ActivityEvent{at("2026-12-14T08:00:00Z"), qv::ActivityCode::idle_paused, 15u},
              qv::ActivityEvent{at("2026-12-14T08:30:00Z"), qv::ActivityCode::meal_break_started, {}},
              qv::ActivityEvent{at("2026-12-14T09:00:00Z"), qv::ActivityCode::offline, {}},
              qv::ActivityEvent{at("2026-12-14T09:05:00Z"), qv::ActivityCode::uploaded, {}}}) {
            if (!qv::insert_activity_event(**d, e)) fail("activity insert");
        }
    }
    write(out, "activity_for_day", qv::activity_for_day_command(ctx, qv::json::Value::object({{"day", "2026-12-14"}})));

    // The preview as the real reader makes it from the server's reply.
    qv::testing::FakeOrgServer server;
    qv::api::PublicKey key{};
    key.fill(11);
    server.reply(
        "POST", "/v1/enrollment/preview",
        qv::testing::json_reply(200, R"({"organization_name":"Northwind","member_name":"Ada","key_fingerprint":")" +
                                         qv::organization_key_fingerprint(key) + R"(","public_key":")" +
                                         qv::base64_encode(std::span<const std::uint8_t>(key)) +
                                         R"(","newest_privacy_notice_version":"2026-12-14"})"));
    auto settings = qv::api::agent_http_settings();
    settings.extra_ca_file = server.certificates().ca_file;
    auto preview =
        qv::api::preview_enrollment(server.base_url() + "/join/abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_Z", settings);
    if (!preview) fail("preview: " + qv::api::enrollment_error_text(preview.error()));
    write(out, "preview_enrollment", qv::api::preview_to_json(*preview));

    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
