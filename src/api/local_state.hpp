#pragma once
// Making the local state usable: the agent client built from the enrollment and the device
// token in the keychain, the recorded problem written to the event log, and the user's retry
// of the database file or the client. Keychain work may block on a locked keyring, so none of
// this runs on the main thread.
#include <expected>
#include <filesystem>
#include <optional>

#include "api/commands.hpp"
#include "base/worker_pool.hpp"
#include "engine/errors.hpp"

namespace qv::api {

// Installs the client, or records why there is none (a recorded problem is a success). A
// missing or damaged credential also stops the running entry; an unreachable keychain or an
// unbuildable client leaves it running.
std::expected<void, EngineError> load_agent_client(EngineContext& engine, AgentClientSlot& clients,
                                                   const HttpSettings& settings = agent_http_settings());
inline std::expected<void, EngineError> load_agent_client(ApiContext& ctx) {
    return load_agent_client(ctx.port.engine(), ctx.port.clients(), ctx.port.http_settings());
}

// Logs the recorded problem's code; nothing when none is recorded.
std::expected<void, EngineError> log_state_problem(EngineContext& engine);

// Tries again what a retry can mend: the client for a keychain or client problem, the
// database file (then the client) for an unavailable database. Blocking work.
std::expected<void, EngineError> open_store_task(ApiContext& ctx, const std::optional<std::filesystem::path>& data_dir);

// What retry_local_state needs beside the api context: the data folder and the pool that runs
// the capture-status refresh afterwards.
struct LocalStateContext {
    ApiContext& api;
    std::optional<std::filesystem::path> data_dir;
    WorkerPool& pool;
};

// retry_local_state, no arguments, asynchronous: replies null or the error's text.
CommandResult retry_local_state_command(LocalStateContext& ctx, const json::Value& args);

}  // namespace qv::api
