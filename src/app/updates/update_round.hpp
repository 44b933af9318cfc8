#pragma once
// Self-update while the agent runs as an AppImage: a round every 5 s checks the organization's
// server now and then, downloads and verifies a newer package at once, and installs it only
// when nothing is in progress, then restarts.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "desktop/updater.hpp"
#include "engine/context.hpp"

namespace qv::app {

// Why the installed program was not started. `ending`: the app was already ending (a quit
// decided before the install finished), so the quit stands and the new program starts next time.
struct RestartFailure {
    bool ending = false;
    std::string detail;
};

// What a round needs of the shell.
class UpdateHost {
public:
    virtual ~UpdateHost() = default;
    // Whether the tray popover ("main") is shown; none when that cannot be read.
    virtual std::optional<bool> popover_visible() = 0;
    // Runs the job on the pool for blocking work and waits for it; an error when the job itself
    // could not run to its end.
    virtual std::expected<void, std::string> run_blocking(std::function<std::expected<void, std::string>()> job) = 0;
    // Starts the installed program and ends this process; answers only when that failed. The
    // new process learns the version that was installed (UpdateSettings::installed_before_start).
    virtual std::expected<void, RestartFailure> restart(std::string_view installed_version) = 0;
};

struct UpdateSettings {
    desktop::UpdaterConfig updater;
    std::chrono::seconds request_limit{30};
    std::chrono::seconds download_limit{1800};
    std::uint64_t max_package_bytes = 314'572'800;
    std::chrono::milliseconds period{5'000};
    std::chrono::milliseconds after_good_check{21'600'000};
    std::chrono::milliseconds after_failed_check{900'000};
    // The version that the update which restarted into this run installed. A manifest that
    // still announces it names a package that did not change the running version: it is not
    // installed again in this run.
    std::optional<std::string> installed_before_start;
    // The file an update replaces (launch_program_path); tests point it elsewhere.
    std::function<std::expected<std::optional<std::filesystem::path>, std::error_code>()> program_path;
};

struct ReadyUpdate {
    desktop::UpdateDescription update;
    std::string server;
    std::vector<std::uint8_t> package;
};

struct UpdateMemory {
    std::optional<std::string> server;
    std::optional<std::chrono::milliseconds> next_check;  // monotonic
    std::optional<ReadyUpdate> ready;
    // "update_version_unchanged" was written in this run.
    bool unchanged_logged = false;
};

struct UpdateContext {
    EngineContext& engine;
    UpdateHost& host;
    const UpdateSettings& settings;
};

// The manifest URL under the server address, or none when it is not https.
std::optional<std::string> update_endpoint_url(std::string_view server);
// Only packages from the manifest's origin, under "/downloads/", without credentials.
bool same_origin_download(std::string_view server, std::string_view url);
bool program_path_read_only(const std::filesystem::path& path);

// Fails only when a service it uses fails (the enrollment or store read, a poisoned lock,
// storing the stage); check, download and install failures are logged and scheduled.
std::expected<void, std::string> update_round(UpdateMemory& memory, UpdateContext& ctx);

// Runs rounds on their 5 s schedule until stopped. One line of "update_round_failed" per
// streak of failing rounds.
class UpdateLoop {
public:
    UpdateLoop(UpdateContext ctx, Sleeper& sleeper);
    ~UpdateLoop();
    UpdateLoop(const UpdateLoop&) = delete;
    UpdateLoop& operator=(const UpdateLoop&) = delete;
    void stop();

private:
    void run(std::stop_token stop);
    UpdateContext ctx_;
    Sleeper& sleeper_;
    std::jthread thread_;
};

}  // namespace qv::app
