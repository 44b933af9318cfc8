#include "api/local_state.hpp"

#include <exception>

#include "api/keychain.hpp"
#include "engine/reporting.hpp"
#include "engine/store_access.hpp"
#include "engine/timer.hpp"
#include "store/open.hpp"

namespace qv::api {
namespace {

std::expected<void, EngineError> record_problem(EngineContext& engine, LocalStateProblem problem) {
    if (problem == LocalStateProblem::credential_missing) {
        if (auto stopped = stop_timer(*engine.core, engine.clock.now_ms()); !stopped) return stopped;
    }
    auto state = lock_engine_state(*engine.core);
    if (!state) return std::unexpected(state.error());
    (*state)->local_state_problem = problem;
    return {};
}

}  // namespace

std::expected<void, EngineError> load_agent_client(EngineContext& engine, AgentClientSlot& clients,
                                                   const HttpSettings& settings) {
    auto enrollment = read_enrollment_locked(engine.core->database);
    if (!enrollment) return std::unexpected(std::move(enrollment.error()));
    if (!*enrollment) return {};
    const Enrollment& e = **enrollment;

    auto entry = device_credential_entry(e.device_id);
    if (!entry) return record_problem(engine, LocalStateProblem::keychain_unavailable);
    auto token = entry->get_secret();
    if (!token) {
        return record_problem(engine, token.error() == KeychainFailure::Unavailable
                                          ? LocalStateProblem::keychain_unavailable
                                          : LocalStateProblem::credential_missing);
    }
    auto server = parse_server_address(e.server_url);
    if (!server) {
        token->wipe();
        return record_problem(engine, LocalStateProblem::client_unavailable);
    }
    auto client = build_agent_client(*server, e.device_id, std::move(*token), settings);
    if (!client) return record_problem(engine, LocalStateProblem::client_unavailable);
    install_agent_client(clients, engine.slots, std::move(*client));
    return clear_local_state_problem(*engine.core);
}

std::expected<void, EngineError> log_state_problem(EngineContext& engine) {
    auto problem = local_state_problem(*engine.core);
    if (!problem) return std::unexpected(problem.error());
    if (*problem) log_event(engine, display(**problem));
    return {};
}

std::expected<void, EngineError> open_store_task(ApiContext& ctx,
                                                 const std::optional<std::filesystem::path>& data_dir) {
    EngineContext& engine = ctx.port.engine();
    auto problem = local_state_problem(*engine.core);
    if (!problem) return std::unexpected(problem.error());
    if (!*problem) return {};
    switch (**problem) {
    case LocalStateProblem::keychain_unavailable:
    case LocalStateProblem::client_unavailable: return load_agent_client(ctx);
    case LocalStateProblem::database_unavailable: {
        // Without a data folder there is no file to open again.
        if (!data_dir) return {};
        auto db = open_database_file(*data_dir);
        if (!db) return use_memory_database(*engine.core, db.error());
        if (auto installed = install_database(*engine.core, std::move(*db)); !installed) return installed;
        return load_agent_client(ctx);
    }
    default:
        // The other problems need the set-aside or a new enrollment.
        return {};
    }
}

CommandResult retry_local_state_command(LocalStateContext& ctx, const json::Value& /*args*/) {
    EngineContext& engine = ctx.api.port.engine();
    // The command already runs on the pool: waiting there on a second job could starve it.
    std::expected<void, EngineError> opened;
    try {
        opened = open_store_task(ctx.api, ctx.data_dir);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (...) {
        return std::unexpected(std::string("the job failed"));
    }
    if (!opened) return std::unexpected(engine_error_text(std::move(opened.error())));
    if (auto logged = log_state_problem(engine); !logged)
        return std::unexpected(engine_error_text(std::move(logged.error())));
    engine.port.wake_sync();
    emit_status_changed(engine);
    ApiContext& api = ctx.api;
    ctx.pool.post([&api] { refresh_capture_status_task(api); });
    return json::Value(nullptr);
}

}  // namespace qv::api
