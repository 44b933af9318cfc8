// The command table against the names the UI invokes, and the argument errors of its rows.
#include <algorithm>
#include <set>

#include "app/commands/table.hpp"
#include "app/run.hpp"
#include "fixture.hpp"

namespace qv::test {
namespace {

// Commands whose bodies land with their own areas; each area deletes its names here when it
// registers them.
const std::set<std::string> kNotYetWired = {};

const std::set<std::string> kTasks = {
    "preview_enrollment", "confirm_enrollment", "retry_local_state", "accept_privacy_notice",
    "desk_account",       "desk_sign_in",       "desk_sign_out",     "desk_read",
    "desk_read_bytes",    "keep_preview",       "discard_preview",   "delete_sent_screenshot",
};
// The file dialogs wait for the user on the pool for blocking jobs.
const std::set<std::string> kBlocking = {"export_routines", "pick_routine_import"};

using CommandTableTest = ShellTest;

TEST_F(CommandTableTest, HoldsOnlyTheUiNamesEachOnceWithItsThread) {
    const auto ui = app::ui_command_names();
    ASSERT_EQ(ui.size(), 56u);
    const std::set<std::string> names(ui.begin(), ui.end());
    ASSERT_EQ(names.size(), 56u);
    EXPECT_TRUE(shell->commands.duplicates().empty()) << "registered twice: " << shell->commands.duplicates().front();

    for (const auto& name : shell->commands.names()) {
        EXPECT_TRUE(names.contains(name)) << name << " is not a command of the UI";
        const auto* cmd = shell->commands.find(name);
        ASSERT_NE(cmd, nullptr);
        EXPECT_EQ(cmd->runs_on == desktop::RunsOn::task, kTasks.contains(name)) << name;
        EXPECT_EQ(cmd->runs_on == desktop::RunsOn::blocking, kBlocking.contains(name)) << name;
    }
    std::vector<std::string> missing;
    for (auto name : ui) {
        if (shell->commands.find(name)) continue;
        missing.emplace_back(name);
        EXPECT_TRUE(kNotYetWired.contains(std::string(name))) << name << " is missing from the table";
    }
    std::string list;
    for (const auto& m : missing) list += " " + m;
    std::printf("still to wire (%zu):%s\n", missing.size(), list.c_str());
}

TEST_F(CommandTableTest, NamesMatchExactly) {
    for (const char* name : {"agent_statu", "Agent_status", "AGENT_STATUS", "", "agent_status "}) {
        EXPECT_EQ(shell->commands.find(name), nullptr) << name;
        EXPECT_EQ(call(name).error(), "Command " + std::string(name) + " not found");
    }
}

TEST_F(CommandTableTest, ArgumentErrorsComeBeforeTheBody) {
    struct Case {
        const char* command;
        const char* args;
        const char* error_start;
    };
    const Case cases[] = {
        {"agent_status", "{}",
         "invalid args `dayStartMs` for command `agent_status`: command agent_status missing required key dayStartMs"},
        {"agent_status", R"({"dayStartMs":"0"})", "invalid args `dayStartMs` for command `agent_status`: "},
        {"agent_totals", R"({"weekStartMs":0})",
         "invalid args `monthStartMs` for command `agent_totals`: command agent_totals missing required key "
         "monthStartMs"},
        {"set_totals_period", R"({"period":"day"})", "invalid args `period` for command `set_totals_period`: "},
        {"set_note_draft", R"({"note":5})", "invalid args `note` for command `set_note_draft`: "},
        {"activity_for_day", "{}",
         "invalid args `day` for command `activity_for_day`: command activity_for_day missing required key day"},
        {"open_today", R"({"choice":"nap"})", "invalid args `choice` for command `open_today`: "},
        {"set_today_unsaved", R"({"unsaved":"yes"})", "invalid args `unsaved` for command `set_today_unsaved`: "},
        {"record_view_failure", R"({"view":"main"})", "invalid args `view` for command `record_view_failure`: "},
        {"record_view_failure", "{}",
         "invalid args `view` for command `record_view_failure`: command record_view_failure missing required key "
         "view"},
        {"fit_window_height", R"({"height":"480"})", "invalid args `height` for command `fit_window_height`: "},
        {"apply_routine_import", R"({"token":"abc"})",
         "invalid args `token` for command `apply_routine_import`: UUID parsing failed: "},
        {"preview_enrollment", "{}",
         "invalid args `link` for command `preview_enrollment`: command preview_enrollment missing required key link"},
        {"confirm_enrollment", R"({"link":"x"})",
         "invalid args `fingerprintHex` for command `confirm_enrollment`: command confirm_enrollment missing required "
         "key fingerprintHex"},
    };
    for (const auto& c : cases) {
        auto r = call(c.command, json::Value::parse(c.args));
        ASSERT_FALSE(r.has_value()) << c.command << " " << c.args;
        EXPECT_TRUE(r.error().starts_with(c.error_start)) << c.command << " " << c.args << ": " << r.error();
    }
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(CommandTableTest, ExtraMembersAreIgnored) {
    auto r = call("agent_status", json::Value::parse(R"({"dayStartMs":0,"extra":1})"));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)["enrolled"], false);
}

TEST_F(CommandTableTest, MacOnlyCommandsAnswerTheirSentenceWhateverTheArguments) {
    for (const char* name : {"rename_with_password", "show_old_copy", "move_old_copy_to_trash"}) {
        EXPECT_EQ(call(name, json::Value::parse(R"({"x":[1]})")).error(), "This is only available on macOS.");
    }
    EXPECT_EQ(call("open_screen_recording_settings").error(), "Privacy Settings can only be opened on macOS.");
}

TEST_F(CommandTableTest, SmallWindowCommandsWithoutWindows) {
    EXPECT_EQ(*call("has_window_material"), json::Value(false));
    EXPECT_EQ(*call("hide_today"), json::Value(nullptr));
    EXPECT_EQ(*call("set_today_unsaved", json::Value::parse(R"({"unsaved":true})")), json::Value(nullptr));
    EXPECT_TRUE(shell->state.today_unsaved.load());
    EXPECT_EQ(*call("record_view_failure", json::Value::parse(R"({"view":"today"})")), json::Value(nullptr));
    EXPECT_EQ(*call("record_view_failure", json::Value::parse(R"({"view":{"owner":null}})")), json::Value(nullptr));
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"view_failed_today", "view_failed_owner"}));
}

TEST_F(CommandTableTest, FitWindowHeightKeepsTheHeightWithoutAPopover) {
    EXPECT_EQ(call("fit_window_height", json::Value::parse(R"({"height":312.5})")).error(),
              "the popover window is missing");
    EXPECT_EQ(shell->state.popover.state.content_height, 312.5);
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"popover_window_missing"}));
}

TEST_F(CommandTableTest, SetAsideWithoutAProblemMovesNothing) {
    EXPECT_EQ(*call("set_aside_local_state"), json::Value(nullptr));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "data" / "agent.sqlite3"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "data" / "set-aside"));
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"state_set_aside"}));
    EXPECT_EQ(events(), (std::vector<std::string>{"* status-changed"}));
}

TEST_F(CommandTableTest, SetAsideMovesUnreadableData) {
    ASSERT_TRUE(use_memory_database(*core, LocalStateProblem::database_unreadable));
    EXPECT_EQ(*call("set_aside_local_state"), json::Value(nullptr));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "data" / "set-aside" / "agent.sqlite3"));
    EXPECT_EQ(*local_state_problem(*core), std::nullopt);
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"state_set_aside"}));
    EXPECT_EQ(events(), (std::vector<std::string>{"* status-changed"}));
}

TEST_F(CommandTableTest, OpenWebPanelNeedsAnOwnerSession) {
    EXPECT_EQ(call("open_web_panel").error(), "Your session ended. Sign in again.");
    // Only an https address reaches the opener, so it can never be read as an option.
    EXPECT_FALSE(app::open_in_browser("http://panel.example").has_value());
    EXPECT_FALSE(app::open_in_browser("-https://panel.example").has_value());
    EXPECT_FALSE(app::open_in_browser("--help").has_value());
}

TEST_F(CommandTableTest, QuitStopsTheEntryFirst) {
    const Millis started = shell->engine_ctx.clock.now_ms() - 600'000;
    {
        auto db = core->database.lock();
        ASSERT_TRUE(execute(**db,
                            "INSERT INTO time_entries (id, started_at, ended_at, is_running, revision, "
                            "synced_revision) VALUES ('11111111-1111-4111-8111-111111111111', ?1, ?1, 1, 1, 0)",
                            started));
    }
    auto row = [&] {
        auto db = core->database.lock();
        auto st = (*db)->prepare("SELECT is_running, ended_at FROM time_entries");
        EXPECT_TRUE(st && st->step().value_or(false));
        return std::pair{*st->int64(0), *st->int64(1)};
    };
    // The quit stops the running entry, then asks for exit 0 (no app here).
    const Millis before = shell->engine_ctx.clock.now_ms();
    EXPECT_EQ(*call("quit_app"), json::Value(nullptr));
    const auto [running, ended] = row();
    EXPECT_EQ(running, 0);
    EXPECT_GE(ended, before);
}

TEST_F(CommandTableTest, OnceEndingEveryCommandIsRefusedAndChangesNothing) {
    shell->commands.refuse_all();
    for (const char* name : {"start_timer", "set_note_draft", "save_day_plan", "preview_enrollment", "nope"}) {
        EXPECT_EQ(call(name).error(), "Quenlor Varez is shutting down.") << name;
        // From the page too, and answered at once on the main thread rather than queued on a pool.
        const auto* cmd = shell->commands.find(name);
        ASSERT_NE(cmd, nullptr) << name;
        EXPECT_EQ(cmd->runs_on, desktop::RunsOn::main) << name;
    }
    auto db = core->database.lock();
    auto st = (*db)->prepare("SELECT COUNT(*) FROM time_entries");
    ASSERT_TRUE(st && st->step().value_or(false));
    EXPECT_EQ(*st->int64(0), 0);
}

// A later start either quits the agent or shows its popover, never both; a quit that cannot
// stop the running entry shows the popover instead.
TEST_F(CommandTableTest, SecondStartQuitsOrShowsThePopover) {
    auto quits = [&] {
        auto db = core->database.lock();
        auto st = (*db)->prepare("SELECT COUNT(*) FROM activity_events WHERE code = 'app_quit'");
        EXPECT_TRUE(st && st->step().value_or(false));
        return *st->int64(0);
    };
    struct Case {
        std::vector<std::string> args;
        bool quit;
    };
    const Case cases[] = {
        {{"quenlor-varez"}, false},
        {{"quenlor-varez", "--Quit"}, false},
        {{"quenlor-varez", "-quit"}, false},
        {{"quenlor-varez", "--quit=1"}, false},
        {{"--quit"}, false},
        {{"quenlor-varez", "--quit"}, true},
        {{"quenlor-varez", "other", "--quit"}, true},
    };
    std::int64_t before = 0;
    for (const auto& c : cases) {
        shell->state.popover.state.show_pending = false;
        app::on_second_instance(*shell, desktop::SecondStart{c.args, "/"});
        const auto after = quits();
        EXPECT_EQ(after - before, c.quit ? 1 : 0) << c.args.back();
        EXPECT_EQ(shell->state.popover.state.show_pending, !c.quit) << c.args.back();
        before = after;
    }

    core->database.mark_poisoned();
    shell->state.popover.state.show_pending = false;
    app::on_second_instance(*shell, desktop::SecondStart{{"quenlor-varez", "--quit"}, "/"});
    EXPECT_TRUE(shell->state.popover.state.show_pending);
}

// A later start whose message arrives while the agent is ending (its name was given up a
// moment too late) changes nothing: no second quit is recorded, no popover is asked for.
TEST_F(CommandTableTest, SecondStartWhileEndingChangesNothing) {
    shell->commands.refuse_all();
    for (const auto& args :
         {std::vector<std::string>{"quenlor-varez", "--quit"}, std::vector<std::string>{"quenlor-varez"}}) {
        shell->state.popover.state.show_pending = false;
        app::on_second_instance(*shell, desktop::SecondStart{args, "/"});
        EXPECT_FALSE(shell->state.popover.state.show_pending) << args.back();
    }
    auto db = core->database.lock();
    auto st = (*db)->prepare("SELECT COUNT(*) FROM activity_events WHERE code = 'app_quit'");
    ASSERT_TRUE(st && st->step().value_or(false));
    EXPECT_EQ(*st->int64(0), 0);
}

}  // namespace
}  // namespace qv::test
