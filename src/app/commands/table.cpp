#include "app/commands/table.hpp"

#include <array>

namespace qv::app {

CommandTable::CommandTable() {
    refusal_.runs_on = desktop::RunsOn::main;
    refusal_.body = [](const desktop::Json&, const desktop::CommandContext&) -> CommandResult {
        return std::unexpected(std::string(kEndingText));
    };
}

bool CommandTable::add(std::string_view name, desktop::RunsOn runs_on, ShellCommandBody body, TaskLane lane) {
    if (commands_.contains(name)) {
        duplicates_.emplace_back(name);
        return false;
    }
    desktop::Command cmd;
    cmd.runs_on = runs_on;
    // The page's dispatch keeps a copy of this while the command waits for a worker, so the
    // refusal is checked again when it runs.
    cmd.body = [this, body](const desktop::Json& args, const desktop::CommandContext& ctx) -> CommandResult {
        if (refusing()) return std::unexpected(std::string(kEndingText));
        return body(args, ctx.window);
    };
    if (runs_on == desktop::RunsOn::task) {
        cmd.spawn = [this, lane](std::function<void()> job) {
            if (spawner_) spawner_(lane, std::move(job));
        };
    }
    commands_.emplace(std::string(name), Entry{std::move(cmd), [body](const json::Value& args, std::string_view window,
                                                                      std::stop_token) { return body(args, window); }});
    return true;
}

bool CommandTable::add_task(std::string_view name, TaskLane lane, StoppableCommandBody body) {
    if (commands_.contains(name)) {
        duplicates_.emplace_back(name);
        return false;
    }
    desktop::Command cmd;
    cmd.runs_on = desktop::RunsOn::task;
    cmd.body = [this, body](const desktop::Json& args, const desktop::CommandContext& ctx) -> CommandResult {
        if (refusing()) return std::unexpected(std::string(kEndingText));
        return body(args, ctx.window, ctx.stop);
    };
    cmd.spawn = [this, lane](std::function<void()> job) {
        if (spawner_) spawner_(lane, std::move(job));
    };
    cmd.cancellable = true;
    commands_.emplace(std::string(name), Entry{std::move(cmd), std::move(body)});
    return true;
}

const desktop::Command* CommandTable::find(std::string_view name) const {
    if (refusing()) return &refusal_;
    auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second.command;
}

CommandResult CommandTable::run(std::string_view name, const json::Value& args, std::string_view window) const {
    if (refusing()) return std::unexpected(std::string(kEndingText));
    auto it = commands_.find(name);
    if (it == commands_.end()) return std::unexpected(command_not_found(name));
    return it->second.body(args, window, {});
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    for (const auto& [name, cmd] : commands_) out.push_back(name);
    return out;
}

std::span<const std::string_view> ui_command_names() {
    static constexpr std::array<std::string_view, 56> names{
        "agent_status",
        "agent_totals",
        "set_totals_period",
        "start_timer",
        "pause_timer",
        "set_note_draft",
        "activity_for_day",
        "dismiss_auto_stop",
        "quit_app",
        "take_pending_link",
        "preview_enrollment",
        "confirm_enrollment",
        "retry_local_state",
        "set_aside_local_state",
        "accept_privacy_notice",
        "dismiss_name_notice",
        "rename_not_now",
        "rename_with_password",
        "show_old_copy",
        "move_old_copy_to_trash",
        "open_screen_recording_settings",
        "open_today",
        "hide_today",
        "set_today_unsaved",
        "record_view_failure",
        "has_window_material",
        "fit_window_height",
        "open_owner_window",
        "launch_at_login",
        "set_launch_at_login",
        "open_web_panel",
        "desk_account",
        "desk_sign_in",
        "desk_sign_out",
        "desk_read",
        "desk_read_bytes",
        "today_plan",
        "save_day_plan",
        "preview_break",
        "start_break",
        "start_pomodoro_break",
        "add_break_time",
        "back_to_work",
        "work_through_break_block",
        "routines",
        "save_routine",
        "delete_routine",
        "export_routines",
        "pick_routine_import",
        "apply_routine_import",
        "cancel_routine_import",
        "preview_capture",
        "keep_preview",
        "discard_preview",
        "sent_screenshots",
        "delete_sent_screenshot",
    };
    return names;
}

void register_all_commands(CommandTable& table, Shell& shell) {
    register_engine_commands(table, shell);
    register_api_commands(table, shell);
    register_shell_commands(table, shell);
    register_routine_exchange_commands(table, shell);
    register_plan_commands(table, shell);
    register_desk_commands(table, shell);
    register_screenshot_commands(table, shell);
}

}  // namespace qv::app
