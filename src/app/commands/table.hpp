#pragma once
// The command table: every name the web UI invokes, where it runs (inside the dispatch on the
// main thread, or as a task on the pool) and its body. Each area registers its own commands
// with one small function in its own file.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/command_args.hpp"
#include "desktop/app.hpp"

namespace qv::app {

class Shell;

// The calling window's label comes with the arguments.
using ShellCommandBody = std::function<CommandResult(const json::Value& args, std::string_view window)>;
// A body that stops early (its transfer ends) when the page gives up the call.
using StoppableCommandBody =
    std::function<CommandResult(const json::Value& args, std::string_view window, std::stop_token stop)>;

// The queues of the pool for asynchronous commands, one per kind of work, each with its own
// bound, so that a stalled server holds back only the work that waits on it: local work never
// waits behind the network, and the owner window's many thumbnails never hold up its account,
// its sign-out or its other reads.
enum class TaskLane : std::uint8_t { local, agent, desk_session, desk_reads, desk_thumbnails };
inline constexpr std::size_t kTaskLanes = 5;
using LaneSpawner = std::function<void(TaskLane, std::function<void()>)>;

// The answer of every command once the agent has decided to end.
inline constexpr std::string_view kEndingText = "Quenlor Varez is shutting down.";

class CommandTable {
public:
    CommandTable();
    // False (and the name is counted as a duplicate) when the name is registered already. A
    // task waits in its lane.
    bool add(std::string_view name, desktop::RunsOn runs_on, ShellCommandBody body, TaskLane lane = TaskLane::local);
    // A task whose body ends early when its stop is asked: the page may give its call up.
    bool add_task(std::string_view name, TaskLane lane, StoppableCommandBody body);
    // Where tasks are queued; until it is set they are not run (and answer that they ended).
    void set_spawner(LaneSpawner spawner) { spawner_ = std::move(spawner); }
    const desktop::Command* find(std::string_view name) const;
    // Runs the body directly, on the calling thread (tests and the test-control socket).
    CommandResult run(std::string_view name, const json::Value& args, std::string_view window = "main") const;
    std::vector<std::string> names() const;
    const std::vector<std::string>& duplicates() const { return duplicates_; }
    // From here on every name answers kEndingText and changes nothing; from any thread.
    void refuse_all() { refusing_.store(true); }
    bool refusing() const { return refusing_.load(); }

private:
    struct Entry {
        desktop::Command command;
        StoppableCommandBody body;
    };
    LaneSpawner spawner_;
    std::map<std::string, Entry, std::less<>> commands_;
    std::vector<std::string> duplicates_;
    std::atomic<bool> refusing_{false};
    desktop::Command refusal_;
};

// The 56 names the UI invokes.
std::span<const std::string_view> ui_command_names();

// One function per area.
void register_engine_commands(CommandTable& table, Shell& shell);
void register_api_commands(CommandTable& table, Shell& shell);
void register_shell_commands(CommandTable& table, Shell& shell);
void register_routine_exchange_commands(CommandTable& table, Shell& shell);
void register_plan_commands(CommandTable& table, Shell& shell);
void register_desk_commands(CommandTable& table, Shell& shell);
void register_screenshot_commands(CommandTable& table, Shell& shell);
void register_all_commands(CommandTable& table, Shell& shell);

}  // namespace qv::app
