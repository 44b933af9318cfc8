#pragma once
// The one shared engine object: the single SQLite connection behind the database lock, the
// in-memory engine state behind the engine-state lock, and a lock-free flag for activity
// events that could not be stored. When both locks are needed the database lock is taken
// first and released last; nothing takes the database lock while holding the state lock.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "engine/errors.hpp"
#include "engine/state_types.hpp"
#include "engine/totals_math.hpp"
#include "engine/usage_summary.hpp"
#include "schedule/schedule.hpp"
#include "store/enrollment.hpp"
#include "store/errors.hpp"
#include "store/sqlite.hpp"

namespace qv {

struct UsageSample {
    std::string app;
    std::chrono::nanoseconds duration{0};
};

// Application usage of the running entry. Nothing on this platform feeds it, so `tracking`
// stays false and no summary is ever sealed; it is still read, emptied and reset.
struct UsageTracker {
    std::vector<UsageSample> samples;
    std::optional<std::chrono::milliseconds> mark;
    AppDurations totals;  // ordered by name, byte-wise
    bool tracking = false;
    Uuid entry_id;

    void reset() {
        samples.clear();
        totals.clear();
        mark.reset();
        tracking = false;
    }
    // Folds the samples into the totals (a user stop).
    void fold_samples() {
        for (auto& s : samples) totals[s.app] += s.duration;
        samples.clear();
    }
};

// The screenshot shown in the preview window and held back from upload. Its screens are
// overwritten with zeros when it is dropped.
struct PendingPreview {
    Uuid screenshot_id;
    Millis captured_at = 0;
    Millis covers_from = 0;
    Millis sends_at = 0;
    std::vector<std::string> screens;  // JPEG data URLs

    PendingPreview() = default;
    PendingPreview(PendingPreview&&) noexcept = default;
    PendingPreview& operator=(PendingPreview&& o) noexcept;
    PendingPreview(const PendingPreview&) = delete;
    PendingPreview& operator=(const PendingPreview&) = delete;
    ~PendingPreview();
    void wipe();
};

enum class RenameState : std::uint8_t { none = 0, needs_password = 1, old_copy = 2, old_copy_stuck = 3 };
std::string_view display(RenameState r);

struct EngineState {
    std::string note_draft;
    std::optional<std::string> started_note;
    UsageTracker usage;
    std::optional<std::string> last_failure;
    std::optional<PendingPreview> pending_preview;
    std::optional<Millis> next_capture_at;
    std::optional<Millis> last_capture_at;
    std::optional<TodayCache> today_cache;
    std::optional<Millis> last_tick_at;
    std::optional<CivilDate> retention_date;
    std::optional<WorkMinimum> work_minimum;
    std::uint64_t work_in_progress = 0;
    bool key_changed = false;
    bool device_revoked = false;
    bool update_installing = false;
    // Set by a quit under the database lock, before its stop: from then on nothing starts the
    // timer or queues a screenshot, so a tick still running cannot change data the quit left.
    bool quitting = false;
    Millis quit_at = 0;  // the quit's stop time, while quitting
    CaptureStatus capture_support = CaptureStatus::Active;
    ConnectionState connection = ConnectionState::online;
    UpdateStage update_state = UpdateStage::none;
    RenameState rename_state = RenameState::none;
    std::optional<LocalStateProblem> local_state_problem;
};

class EngineCore {
public:
    // `problem` is what opening the store at start-up reported (none when the file opened).
    explicit EngineCore(Database db, std::optional<LocalStateProblem> problem = std::nullopt);
    EngineCore(const EngineCore&) = delete;
    EngineCore& operator=(const EngineCore&) = delete;

    Guarded<Database> database;
    Guarded<EngineState> state;
    std::atomic<bool> activity_not_saved{false};
};

using DatabaseAccess = Guarded<Database>::Access;
using StateAccess = Guarded<EngineState>::Access;

std::expected<StateAccess, EngineError> lock_engine_state(EngineCore& core);
std::expected<DatabaseAccess, EngineError> lock_database(EngineCore& core);

// Trimmed of Unicode white space; none when empty; else its first 500 characters.
std::optional<std::string> normalized_note(std::string_view text);
// The first n characters (Unicode scalar values), copied.
std::string take_chars(std::string_view text, std::size_t n);

std::expected<bool, EngineError> timer_running(EngineCore& core);
inline std::expected<bool, EngineError> entry_running(EngineCore& core) { return timer_running(core); }

std::expected<std::optional<LocalStateProblem>, EngineError> local_state_problem(EngineCore& core);
std::expected<void, EngineError> set_update_state(EngineCore& core, UpdateStage value);
std::expected<void, EngineError> store_work_minimum(EngineCore& core, std::optional<WorkMinimum> minimum);
std::expected<std::optional<WorkMinimum>, EngineError> work_minimum(EngineCore& core);

// Counts one piece of work that an update install must not interrupt; dropping it ends it.
class WorkGuard {
public:
    explicit WorkGuard(std::shared_ptr<EngineCore> core) : core_(std::move(core)) {}
    WorkGuard(WorkGuard&&) noexcept = default;
    WorkGuard& operator=(WorkGuard&&) noexcept = delete;
    WorkGuard(const WorkGuard&) = delete;
    WorkGuard& operator=(const WorkGuard&) = delete;
    ~WorkGuard();

private:
    std::shared_ptr<EngineCore> core_;
};

// True once a quit decided to end the agent. Checked under the database lock by every writer
// that must not act after it.
bool quit_decided(EngineCore& core);
// The stop time of that quit, or none.
std::optional<Millis> quit_time(EngineCore& core);

// None while an update install has begun: the caller then skips its work.
std::expected<std::optional<WorkGuard>, EngineError> begin_work_guard(const std::shared_ptr<EngineCore>& core);
void end_work_guard(EngineCore& core);

// Makes the screenshot uploadable at once; true when it was the pending preview (then dropped).
std::expected<bool, EngineError> release_preview(EngineCore& core, const Uuid& screenshot_id);

// Store reads that take the database lock themselves.
std::expected<bool, EngineError> has_pending_uploads(EngineCore& core);
std::expected<ScreenshotSchedule, EngineError> screenshot_schedule(EngineCore& core);

// Puts a fresh in-memory database in place of the current one and records the problem.
std::expected<void, EngineError> use_memory_database(EngineCore& core, LocalStateProblem problem);
// Puts the given connection in place of the current one and clears the recorded problem.
std::expected<void, EngineError> install_database(EngineCore& core, Database db);
std::expected<void, EngineError> clear_local_state_problem(EngineCore& core);
// Moves unreadable data aside (only for a problem that allows it) and starts on a fresh file;
// when the fresh file cannot be opened the in-memory database stays with the new problem.
std::expected<void, EngineError> set_aside_local_data(EngineCore& core, const std::filesystem::path& data_dir);
// The enrollment, or none while the device is revoked.
std::expected<std::optional<Enrollment>, EngineError> update_round_enrollment(EngineCore& core);

// The generator of the calling thread, for the screenshot schedule.
CaptureRng& thread_capture_rng();

}  // namespace qv
