#pragma once
// The sent-screenshot commands: the list of today's and yesterday's screenshots with the
// day's deletions, and deleting one with the time it covered.
#include <mutex>
#include <span>
#include <string_view>

#include "api/client_slot.hpp"
#include "base/command_args.hpp"
#include "base/json.hpp"
#include "engine/context.hpp"

namespace qv::capture {

struct ScreenshotContext {
    EngineContext& engine;
    api::AgentClientSlot& clients;
    // AppState's upload lock: a sync round holds it from its start to its end, and a deletion
    // holds it from before its row is read until its reply.
    std::mutex& upload_lock;
};

// "dayStartMs" (the local midnight of the day shown). Main thread.
CommandResult sent_screenshots_command(ScreenshotContext& ctx, const json::Value& args);
// "id" (the screenshot). Task; on success wakes the sync and sends "status-changed".
CommandResult delete_sent_screenshot_command(ScreenshotContext& ctx, const json::Value& args);

struct ScreenshotCommand {
    std::string_view name;
    CommandResult (*run)(ScreenshotContext&, const json::Value&);
    bool task;
};

std::span<const ScreenshotCommand> screenshot_commands();

}  // namespace qv::capture
