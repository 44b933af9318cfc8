#include "app/updates/update_round.hpp"

#include <array>
#include <limits>
#include <mutex>
#include <variant>

#include <unistd.h>

#include "app/updates/login_item.hpp"
#include "base/enum_table.hpp"
#include "base/server_address.hpp"
#include "engine/core.hpp"
#include "engine/reporting.hpp"
#include "engine/status.hpp"
#include "store/entries.hpp"

namespace qv::app {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

enum class CheckFailure { ServerInsecure, UntrustedDownload, TooLarge, TimedOut, Signature, Component };

struct NoUpdate {};
// The manifest announces the version that was installed just before this run started.
struct InstalledBeforeStart {};
struct NeedsReinstall {};
struct AlreadyReady {};
struct Downloaded {
    ReadyUpdate ready;
};
using CheckOutcome = std::variant<NoUpdate, InstalledBeforeStart, NeedsReinstall, AlreadyReady, Downloaded>;

constexpr auto kCheckFailureEvents = std::to_array<EnumName<CheckFailure>>({
    {CheckFailure::ServerInsecure, "update_server_insecure"},
    {CheckFailure::UntrustedDownload, "update_untrusted_download"},
    {CheckFailure::TooLarge, "update_too_large"},
    {CheckFailure::TimedOut, "update_timed_out"},
    {CheckFailure::Signature, "update_signature_rejected"},
    {CheckFailure::Component, "update_check_failed"},
});
static_assert(covers_in_order(kCheckFailureEvents));

std::string_view event_code(CheckFailure f) { return name_of(kCheckFailureEvents, f); }

CheckFailure component_failure(const desktop::UpdaterError& e) {
    switch (e.kind) {
    case desktop::UpdaterFailure::SignatureInvalid:
    case desktop::UpdaterFailure::SignatureVersionMismatch:
    case desktop::UpdaterFailure::SignatureVersionMissing: return CheckFailure::Signature;
    default: return CheckFailure::Component;
    }
}

std::expected<void, std::string> store_stage(EngineContext& ctx, UpdateStage stage) {
    if (auto r = set_update_state(*ctx.core, stage); !r) return std::unexpected(r.error().display());
    return {};
}

std::expected<std::optional<std::string>, std::string> enrolled_server(EngineContext& ctx) {
    auto e = update_round_enrollment(*ctx.core);
    if (!e) return std::unexpected(e.error().display());
    if (!*e) return std::optional<std::string>{};
    return std::optional<std::string>((*e)->server_url);
}

bool needs_reinstall(const UpdateSettings& settings) {
    auto program = settings.program_path ? settings.program_path() : launch_program_path();
    if (!program || !*program) return true;
    const fs::path& path = **program;
    if (!path.has_parent_path()) return true;
    return program_path_read_only(path) || program_path_read_only(path.parent_path());
}

std::expected<ReadyUpdate, CheckFailure> download(UpdateContext& ctx, const desktop::Updater& updater,
                                                  const desktop::UpdateDescription& update, const std::string& server) {
    const UpdateSettings& s = ctx.settings;
    std::mutex counter_lock;
    std::uint64_t counter = 0;
    bool too_large = false;
    bool timed_out = false;
    const milliseconds deadline = ctx.engine.clock.monotonic() + milliseconds(s.download_limit);
    auto on_chunk = [&](std::size_t chunk, std::optional<std::uint64_t> announced) {
        std::lock_guard lock(counter_lock);
        counter = counter > std::numeric_limits<std::uint64_t>::max() - chunk
                      ? std::numeric_limits<std::uint64_t>::max()
                      : counter + chunk;
        const std::uint64_t size = announced ? std::max(counter, *announced) : counter;
        if (size > s.max_package_bytes) too_large = true;
        return !too_large;
    };
    auto keep_going = [&] {
        if (ctx.engine.clock.monotonic() >= deadline) timed_out = true;
        return !timed_out;
    };
    auto bytes = updater.download(update, on_chunk, keep_going);
    if (too_large) return std::unexpected(CheckFailure::TooLarge);
    if (timed_out) return std::unexpected(CheckFailure::TimedOut);
    if (!bytes) return std::unexpected(component_failure(bytes.error()));
    {
        std::lock_guard lock(counter_lock);
        if (counter > s.max_package_bytes || bytes->size() > s.max_package_bytes)
            return std::unexpected(CheckFailure::TooLarge);
    }
    return ReadyUpdate{update, server, std::move(*bytes)};
}

std::expected<CheckOutcome, CheckFailure> check(UpdateContext& ctx, const UpdateMemory& memory,
                                                const std::string& server) {
    auto endpoint = update_endpoint_url(server);
    if (!endpoint) return std::unexpected(CheckFailure::ServerInsecure);
    const desktop::Updater updater(ctx.settings.updater, *endpoint, ctx.settings.request_limit);
    auto found = updater.check();
    if (!found) {
        if (found.error().kind == desktop::UpdaterFailure::NoRelease) return NoUpdate{};
        return std::unexpected(component_failure(found.error()));
    }
    if (!*found) return NoUpdate{};
    const auto& update = **found;
    // Installing it once more would restart into the same version, over and over.
    if (ctx.settings.installed_before_start && update.version == *ctx.settings.installed_before_start)
        return InstalledBeforeStart{};
    if (!same_origin_download(server, update.download_url)) return std::unexpected(CheckFailure::UntrustedDownload);
    if (needs_reinstall(ctx.settings)) return NeedsReinstall{};
    if (memory.ready && memory.ready->update.version == update.version) return AlreadyReady{};
    auto ready = download(ctx, updater, update, server);
    if (!ready) return std::unexpected(ready.error());
    return Downloaded{std::move(*ready)};
}

// Clears the install flag and gives up the install guard's count.
void end_install(EngineContext& ctx) {
    if (auto st = lock_engine_state(*ctx.core)) (*st)->update_installing = false;
}

}  // namespace

std::optional<std::string> update_endpoint_url(std::string_view server) {
    std::string base(server);
    while (base.ends_with('/')) base.pop_back();
    auto url = parse_url(base + "/downloads/latest.json");
    if (!url || url->scheme != "https") return std::nullopt;
    return url->serialized;
}

bool same_origin_download(std::string_view server, std::string_view download) {
    auto endpoint_text = update_endpoint_url(server);
    if (!endpoint_text) return false;
    auto endpoint = parse_url(*endpoint_text);
    auto url = parse_url(download);
    if (!endpoint || !url || !url->host || !endpoint->host) return false;
    if (url->scheme != endpoint->scheme || *url->host != *endpoint->host || url->port != endpoint->port) return false;
    if (url->path.size() < 11 || !url->path.starts_with("/downloads/")) return false;
    return (!url->user || url->user->empty()) && !url->password;
}

bool program_path_read_only(const fs::path& path) {
    if (path.native().find('\0') != std::string::npos) return true;
    return ::access(path.c_str(), W_OK) != 0;
}

std::expected<void, std::string> update_round(UpdateMemory& memory, UpdateContext& ctx) {
    EngineContext& engine = ctx.engine;
    // 1. Enrollment.
    auto server = enrolled_server(engine);
    if (!server) return std::unexpected(server.error());
    if (!*server) {
        memory.server.reset();
        memory.next_check.reset();
        memory.ready.reset();
        return store_stage(engine, UpdateStage::none);
    }
    const std::string& enrolled = **server;

    // 2. A ready update from another server is dropped.
    if (memory.ready && memory.ready->server != enrolled) {
        memory.ready.reset();
        if (auto s = store_stage(engine, UpdateStage::none); !s) return s;
    }

    // 3. Due?
    if (!memory.server || *memory.server != enrolled) {
        memory.server = enrolled;
        memory.next_check.reset();
    }
    const milliseconds now = engine.clock.monotonic();
    if (!memory.next_check || now >= *memory.next_check) {
        // 4 and 5. Check and its result.
        auto outcome = check(ctx, memory, enrolled);
        if (!outcome) {
            memory.next_check = engine.clock.monotonic() + ctx.settings.after_failed_check;
            log_event(engine, event_code(outcome.error()));
        } else {
            memory.next_check = engine.clock.monotonic() + ctx.settings.after_good_check;
            std::expected<void, std::string> stored;
            if (std::holds_alternative<NoUpdate>(*outcome)) {
                memory.ready.reset();
                stored = store_stage(engine, UpdateStage::none);
            } else if (std::holds_alternative<InstalledBeforeStart>(*outcome)) {
                memory.ready.reset();
                stored = store_stage(engine, UpdateStage::none);
                if (!memory.unchanged_logged) log_event(engine, "update_version_unchanged");
                memory.unchanged_logged = true;
            } else if (std::holds_alternative<NeedsReinstall>(*outcome)) {
                memory.ready.reset();
                stored = store_stage(engine, UpdateStage::reinstall);
            } else if (auto* d = std::get_if<Downloaded>(&*outcome)) {
                memory.ready = std::move(d->ready);
                stored = store_stage(engine, UpdateStage::ready);
            }
            if (!stored) return stored;
        }
        emit_status_changed(engine);
    }

    // 6. Install phase.
    if (!memory.ready) return {};
    const auto visible = ctx.host.popover_visible();
    if (!visible || *visible) return {};
    {
        auto db = lock_database(*engine.core);
        if (!db) return std::unexpected(db.error().display());
        auto st = lock_engine_state(*engine.core);
        if (!st) return std::unexpected(st.error().display());
        auto running = running_time_entry(**db);
        if (!running) return std::unexpected(running.error().display());
        if (*running || (*st)->update_installing || (*st)->work_in_progress != 0 || update_wait_reason(**st)) return {};
        (*st)->update_installing = true;
    }
    const auto guard = engine.core;  // the install keeps the engine core alive
    auto again = enrolled_server(engine);
    if (!again) {
        end_install(engine);
        return std::unexpected(again.error());
    }
    if (!*again || **again != memory.ready->server) {
        end_install(engine);
        return {};
    }
    ReadyUpdate ready = std::move(*memory.ready);
    memory.ready.reset();
    log_event(engine, "update_installing");
    auto program = ctx.settings.program_path ? ctx.settings.program_path() : launch_program_path();
    auto installed = ctx.host.run_blocking([&]() -> std::expected<void, std::string> {
        if (!program || !*program) return std::unexpected(std::string("no program file to replace"));
        return desktop::install_update(ready.package, **program);
    });
    if (installed) {
        // The new program is in place; if it cannot be started now, it starts next time.
        auto restarted = ctx.host.restart(ready.update.version);
        if (restarted) return {};
        // The quit stands: no new work begins before the process ends.
        if (restarted.error().ending) {
            log_event(engine, "update_restart_refused");
            return {};
        }
        // This run must not stay locked against new work.
    }
    // The program in place is the new one when only the restart failed.
    log_event(engine, installed ? "update_restart_failed" : "update_install_failed");
    memory.next_check = engine.clock.monotonic() + ctx.settings.after_good_check;
    auto stored = store_stage(engine, UpdateStage::none);
    end_install(engine);
    return stored;
}

UpdateLoop::UpdateLoop(UpdateContext ctx, Sleeper& sleeper)
    : ctx_(ctx), sleeper_(sleeper), thread_([this](std::stop_token stop) { run(stop); }) {}

UpdateLoop::~UpdateLoop() { stop(); }

void UpdateLoop::stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
}

void UpdateLoop::run(std::stop_token stop) {
    UpdateMemory memory;
    bool failing = false;
    milliseconds next_tick = ctx_.engine.clock.monotonic();
    while (!stop.stop_requested()) {
        const milliseconds now = ctx_.engine.clock.monotonic();
        if (next_tick > now && sleeper_.wait(next_tick - now, stop) == WaitResult::Stopped) return;
        if (stop.stop_requested()) return;
        // Missed ticks are not skipped: the schedule catches up.
        next_tick += ctx_.settings.period;
        const bool failed = !update_round(memory, ctx_);
        if (failed && !failing) log_event(ctx_.engine, "update_round_failed");
        failing = failed;
    }
}

}  // namespace qv::app
