// Writes the core's replies of the commands the UI validates, produced by the real command
// bodies on a real store (the enrollment preview, the owner desk's sign-in and the screenshot
// deletion against the fake organization server), one JSON file each, for the UI's schema test.
// Needs a keychain for the owner desk's session (tests/fixtures/with-keyring).
// Usage: contract_replies FOLDER
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "api/client.hpp"
#include "api/client_slot.hpp"
#include "api/engine_port.hpp"
#include "api/enrollment.hpp"
#include "base/clock.hpp"
#include "base/encoding.hpp"
#include "base/time.hpp"
#include "capture/screenshot_commands.hpp"
#include "desk/commands.hpp"
#include "desk/session.hpp"
#include "engine/breaks.hpp"
#include "engine/commands.hpp"
#include "engine/context.hpp"
#include "engine/core.hpp"
#include "engine/plan_commands.hpp"
#include "engine/preview.hpp"
#include "engine/seal.hpp"
#include "engine/status.hpp"
#include "engine/totals.hpp"
#include "fixtures/fake_server.hpp"
#include "plan/commands.hpp"
#include "plan/wire/exchange_commands.hpp"
#include "store/activity.hpp"
#include "store/entries.hpp"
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

// The owner window and the popover are the shell's; here nothing shows.
struct NoDeskWindows final : qv::desk::DeskPort {
    bool close_owner_window() override { return true; }
    bool show_owner_window() override { return true; }
    void hide_popover() override {}
    void show_popover() override {}
    bool open_in_browser(std::string_view) override { return true; }
};

// The preview window is the desktop's; here there is none, and nothing sleeps.
class NoWindows final : public qv::PreviewPort {
public:
    std::expected<void, std::string> close_preview_window() override { return {}; }
    bool preview_window_exists() override { return false; }
    std::expected<void, std::string> show_preview_window() override { return {}; }
    void show_notification(std::string_view, std::string_view) override {}
    void spawn_preview_hold(const qv::Uuid&, std::chrono::milliseconds) override {}
};

class NoSleep final : public qv::Sleeper {
public:
    qv::WaitResult wait(std::chrono::milliseconds, std::stop_token, qv::WakeSignal*) override {
        return qv::WaitResult::TimedOut;
    }
};

// The file dialogs answer the next path the program chose.
struct ChosenPaths final : qv::wire::RoutineFileDialogs {
    std::optional<fs::path> next;
    std::expected<std::optional<qv::wire::ChosenFile>, qv::wire::DialogStopped> choose_save(std::string_view,
                                                                                            std::string_view) override {
        return take();
    }
    std::expected<std::optional<qv::wire::ChosenFile>, qv::wire::DialogStopped> choose_open(std::string_view) override {
        return take();
    }
    std::optional<qv::wire::ChosenFile> take() {
        if (!next) return std::nullopt;
        auto p = std::exchange(next, std::nullopt);
        return qv::wire::ChosenFile{*p};
    }
};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "contract_replies: %s\n", what.c_str());
    std::exit(1);
}

qv::json::Value args(const std::string& text) {
    auto v = qv::json::parse_strict(text);
    if (!v) fail("bad test arguments: " + text);
    return *v;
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

    // The owner desk, signed in against the fake server with the session in the keychain.
    qv::testing::FakeOrgServer server;
    {
        (void)qv::desk::delete_desk_session();
        qv::desk::DeskSessionSlot session;
        NoDeskWindows desk_windows;
        qv::api::HttpSettings desk_settings = qv::desk::desk_http_settings();
        desk_settings.extra_ca_file = server.certificates().ca_file;
        qv::desk::DeskContext desk{ctx, session, desk_windows, desk_settings};
        write(out, "desk_account-none", qv::desk::desk_account_command(desk, qv::json::Value::object()));
        const std::string member = R"("member_id":"0A1B2C3D4E5F40618293A4B5C6D7E8F9","display_name":"Dana Ruiz")";
        server.reply_once("POST", "/v1/desktop/sessions",
                          qv::testing::json_reply(
                              201, R"({"token":"qvowner1_Zk3pW8sQ2vR7tY1uX5nB",)" + member + R"(,"role":"owner"})"));
        write(out, "desk_sign_in",
              qv::desk::desk_sign_in_command(desk, qv::json::Value::object({{"server", server.base_url()},
                                                                            {"email", "dana@example.test"},
                                                                            {"password", "correct horse"}})));
        qv::desk::DeskSessionSlot after_restart;
        qv::desk::DeskContext restarted{ctx, after_restart, desk_windows, desk_settings};
        server.reply_once("GET", "/v1/sessions/current",
                          qv::testing::json_reply(200, R"({"member":{"id":"0A1B2C3D4E5F40618293A4B5C6D7E8F9",)"
                                                       R"("display_name":"Dana Ruiz","role":"admin"}})"));
        write(out, "desk_account-kept", qv::desk::desk_account_command(restarted, qv::json::Value::object()));
        server.reply_once("DELETE", "/v1/sessions/current", qv::testing::json_reply(204, ""));
        write(out, "desk_sign_out", qv::desk::desk_sign_out_command(restarted, qv::json::Value::object()));
        (void)qv::desk::delete_desk_session();
    }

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

    // The day plan: every kind and placement, a pomodoro, a block split around a break.
    const std::string local = R"("local":{"day":"2026-12-14","weekday":0,"offsetMinutes":60,"minute":685})";
    const std::string since_midnight = ",\"dayStartMs\":" + std::to_string(day_start);
    write(out, "today_plan-empty", qv::today_plan_command(ctx, args("{" + local + since_midnight + "}")));
    const std::string blocks =
        R"([{"id":"00000000-0000-4000-8000-000000000001","name":"Standup","kind":"work","start":540,"end":555,"placement":"fixed","shortened":false},)"
        R"({"id":"00000000-0000-4000-8000-000000000002","name":"Deep work","kind":"work","start":555,"end":720,"placement":"flexible","pomodoro":{"work_minutes":50,"break_minutes":10},"shortened":false},)"
        R"({"id":"00000000-0000-4000-8000-000000000003","name":"Lunch","kind":"meal","start":720,"end":780,"placement":"flexible","shortened":false},)"
        R"({"id":"00000000-0000-4000-8000-000000000004","name":"School run","kind":"personal","start":960,"end":1000,"placement":"fixed","shortened":false}])";
    write(out, "save_day_plan", qv::save_day_plan_command(ctx, args("{" + local + R"(,"blocks":)" + blocks + "}")));
    write(out, "today_plan-planned", qv::today_plan_command(ctx, args("{" + local + since_midnight + "}")));
    qv::plan::PlanContext plan_ctx{core->database};
    write(out, "preview_break-fits",
          qv::plan::preview_break_command(plan_ctx, args("{" + local + R"(,"kind":"meal","minutes":30})")));
    write(out, "preview_break-past-midnight",
          qv::plan::preview_break_command(plan_ctx, args("{" + local + R"(,"kind":"personal","minutes":1440})")));
    {
        // Another day, whose break runs into a fixed work block: it ends there, and the rest of
        // the interrupted block is cut short by the next fixed one.
        const std::string next = R"("local":{"day":"2026-12-15","weekday":1,"offsetMinutes":60,"minute":620})";
        const std::string fixed =
            R"([{"id":"00000000-0000-4000-8000-000000000021","name":"Build","kind":"work","start":600,"end":700,"placement":"flexible","shortened":false},)"
            R"({"id":"00000000-0000-4000-8000-000000000022","name":"Review","kind":"work","start":640,"end":660,"placement":"fixed","shortened":false},)"
            R"({"id":"00000000-0000-4000-8000-000000000023","name":"Call","kind":"work","start":700,"end":720,"placement":"fixed","shortened":false}])";
        if (auto r = qv::save_day_plan_command(ctx, args("{" + next + R"(,"blocks":)" + fixed + "}")); !r)
            fail("second plan: " + r.error());
        write(out, "preview_break-ends-at-fixed",
              qv::plan::preview_break_command(plan_ctx, args("{" + next + R"(,"kind":"meal","minutes":45})")));
    }
    write(out, "start_break", qv::start_break_command(ctx, args("{" + local + R"(,"kind":"personal","minutes":20})")));
    write(out, "today_plan-on-break", qv::today_plan_command(ctx, args("{" + local + since_midnight + "}")));
    write(out, "add_break_time", qv::add_break_time_command(ctx, args(R"({"minutes":5})")));
    write(out, "back_to_work", qv::back_to_work_command(ctx, qv::json::Value::object()));
    write(out, "set_totals_period", qv::set_totals_period_command(ctx, args(R"({"period":"month"})")));
    write(out, "take_pending_link", qv::take_pending_link_command(ctx, qv::json::Value::object()));

    // Routines, then the exchange files: an export, an import previewed, applied, rejected.
    write(out, "routines-empty", qv::plan::routines_command(plan_ctx, qv::json::Value::object()));
    write(out, "save_routine",
          qv::plan::save_routine_command(
              plan_ctx,
              args(R"({"routine":{"id":"00000000-0000-4000-8000-000000000010","name":"Weekdays","days":31,"blocks":)" +
                   blocks + "}}")));
    write(out, "routines", qv::plan::routines_command(plan_ctx, qv::json::Value::object()));
    ChosenPaths dialogs;
    qv::wire::ImportSlot imports;
    qv::wire::RoutineExchangeContext exchange{core->database, dialogs, imports};
    write(out, "export_routines-cancelled",
          qv::wire::export_routines_command(exchange, qv::json::Value::object(), "today"));
    dialogs.next = dir / "week.json";
    write(out, "export_routines", qv::wire::export_routines_command(exchange, qv::json::Value::object(), "today"));
    write(out, "pick_routine_import-cancelled",
          qv::wire::pick_routine_import_command(exchange, qv::json::Value::object(), "today"));
    {
        std::ofstream f(dir / "import.json", std::ios::binary);
        f << R"({"format":"quenlor-routine","version":1,"tool":"x","routines":[)"
             R"({"id":"morning","name":"Morning","days":["mon","tue"],"blocks":[{"name":"Desk","category":"work","placement":"fixed","start":"09:00","end":"10:00","color":"blue"}]},)"
             R"({"id":"evening","name":"Evening","days":["wed"],"blocks":[{"name":"Walk","category":"rest","placement":"soft","start":"18:00","minutes":30}]}]})";
    }
    dialogs.next = dir / "import.json";
    auto pick = qv::wire::pick_routine_import_command(exchange, qv::json::Value::object(), "today");
    write(out, "pick_routine_import-preview", pick);
    const auto token = (*pick)["token"];
    write(out, "apply_routine_import",
          qv::wire::apply_routine_import_command(exchange, qv::json::Value::object({{"token", token}})));
    {
        std::ofstream f(dir / "bad.json", std::ios::binary);
        f << R"({"format":"quenlor-routine","version":1,"routines":[{"id":"a","name":"A","days":["mon"],"blocks":[]},{"id":"b","name":"B","days":["mon"],"blocks":[]}]})";
    }
    dialogs.next = dir / "bad.json";
    write(out, "pick_routine_import-rejected",
          qv::wire::pick_routine_import_command(exchange, qv::json::Value::object(), "today"));
    write(out, "cancel_routine_import", qv::wire::cancel_routine_import_command(exchange, qv::json::Value::object()));

    // The preview as the real reader makes it from the server's reply.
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

    // The screenshot preview: nothing waiting, then one waiting, then discarded.
    NoWindows windows;
    NoSleep sleeper;
    qv::PreviewContext preview_ctx{ctx, windows, sleeper};
    write(out, "preview_capture-nothing", qv::preview_capture_command(preview_ctx, qv::json::Value::object()));
    const auto entry = qv::Uuid::parse("11111111-2222-4333-8444-555555555555").value();
    const auto shot = qv::Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee").value();
    const auto sent_shot = qv::Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-ffffffffffff").value();
    const qv::Millis captured = clock.now - 10 * 1000;
    {
        auto d = core->database.lock();
        if (!d) fail("store lock");
        auto st = (*d)->prepare(
            "INSERT INTO time_entries (id, started_at, ended_at, is_running, note, revision, synced_revision) "
            "VALUES (?1, ?2, ?3, 0, 'design', 2, 2)");
        if (!st || !st->bind_all(entry.to_string(), at("2026-12-14T07:00:00Z"), clock.now) || !st->run()) {
            fail("entry insert");
        }
        std::vector<std::uint8_t> sealed(60, 1);
        if (!qv::queue_screenshot(**d, entry, qv::QueuedScreenshot{shot, captured, 1, sealed, sealed},
                                  captured + qv::kPreviewHoldMs)) {
            fail("screenshot queue");
        }
        auto sent = (*d)->prepare(
            "INSERT INTO sent_screenshots (id, time_entry_id, captured_at, interval_start) VALUES (?1, ?2, ?3, ?4)");
        if (!sent ||
            !sent->bind_all(sent_shot.to_string(), entry.to_string(), at("2026-12-14T08:00:00Z"),
                            at("2026-12-14T07:50:00Z")) ||
            !sent->run()) {
            fail("sent screenshot insert");
        }
        auto notice = (*d)->prepare("INSERT INTO notices (name, state) VALUES ('privacy_notice', '2026-12-14')");
        if (!notice || !notice->run()) fail("notice insert");
    }
    {
        auto s = core->state.lock();
        if (!s) fail("state lock");
        qv::PendingPreview p;
        p.screenshot_id = shot;
        p.captured_at = captured;
        p.covers_from = captured - 10 * 60 * 1000;
        p.sends_at = captured + qv::kPreviewHoldMs;
        p.screens = {"data:image/jpeg;base64,/9j/AAAA", "data:image/jpeg;base64,/9j/BBBB"};
        (*s)->pending_preview = std::move(p);
    }
    write(out, "preview_capture-waiting", qv::preview_capture_command(preview_ctx, qv::json::Value::object()));
    write(out, "discard_preview",
          qv::discard_preview_command(preview_ctx, qv::json::Value::object({{"screenshotId", shot.to_string()}})));

    // Sent screenshots, one deleted with its time at the server.
    qv::api::HttpSettings agent_settings = qv::api::agent_http_settings();
    agent_settings.extra_ca_file = server.certificates().ca_file;
    auto client =
        qv::api::build_agent_client(*qv::parse_server_address(server.base_url()), qv::Uuid::random_v4(),
                                    qv::SecretBuffer::copy_of(std::string_view("device-token")), agent_settings);
    if (!client) fail("agent client");
    if (auto c = clients.lock()) **c = std::move(*client);
    std::mutex upload_lock;
    qv::capture::ScreenshotContext shots{ctx, clients, upload_lock};
    const auto list_args = qv::json::Value::object({{"dayStartMs", day_start}});
    write(out, "sent_screenshots", qv::capture::sent_screenshots_command(shots, list_args));
    server.reply("POST", "/v1/agent/screenshot-deletions",
                 qv::testing::json_reply(200, R"({"seconds_removed":600,"deletions_left_today":5})"));
    write(out, "delete_sent_screenshot",
          qv::capture::delete_sent_screenshot_command(shots, qv::json::Value::object({{"id", sent_shot.to_string()}})));
    write(out, "sent_screenshots-after-deletion", qv::capture::sent_screenshots_command(shots, list_args));

    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
