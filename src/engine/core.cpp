#include "engine/core.hpp"

#include <algorithm>
#include <array>
#include <random>

#include "base/enum_table.hpp"
#include "base/text.hpp"
#include "engine/store_access.hpp"
#include "store/entries.hpp"
#include "store/open.hpp"
#include "store/schema.hpp"

namespace qv {

PendingPreview& PendingPreview::operator=(PendingPreview&& o) noexcept {
    if (this != &o) {
        wipe();
        screenshot_id = o.screenshot_id;
        captured_at = o.captured_at;
        covers_from = o.covers_from;
        sends_at = o.sends_at;
        screens = std::move(o.screens);
    }
    return *this;
}

PendingPreview::~PendingPreview() { wipe(); }

void PendingPreview::wipe() {
    for (auto& s : screens) wipe_string(s);
    screens.clear();
}

namespace {

// "online", "offline", "server_unavailable" also name the activity codes of a connection change.
constexpr auto kConnectionNames = std::to_array<EnumName<ConnectionState>>({
    {ConnectionState::online, "online"},
    {ConnectionState::offline, "offline"},
    {ConnectionState::server_unavailable, "server_unavailable"},
});
static_assert(covers_in_order(kConnectionNames));

constexpr auto kCaptureStatusNames = std::to_array<EnumName<CaptureStatus>>({
    {CaptureStatus::Active, "active"},
    {CaptureStatus::NoPermission, "no_permission"},
    {CaptureStatus::WaylandUnsupported, "wayland_unsupported"},
});
static_assert(covers_in_order(kCaptureStatusNames));

constexpr auto kRenameNames = std::to_array<EnumName<RenameState>>({
    {RenameState::none, "none"},
    {RenameState::needs_password, "needs_password"},
    {RenameState::old_copy, "old_copy"},
    {RenameState::old_copy_stuck, "old_copy_stuck"},
});
static_assert(covers_in_order(kRenameNames));

}  // namespace

std::string_view display(ConnectionState c) { return name_of(kConnectionNames, c); }

std::string_view capture_status_wire(CaptureStatus s) { return name_of(kCaptureStatusNames, s); }

std::string_view display(RenameState r) { return name_of(kRenameNames, r); }

EngineCore::EngineCore(Database db, std::optional<LocalStateProblem> problem) : database(std::move(db)) {
    if (auto s = state.lock()) (*s)->local_state_problem = problem;
}

std::expected<StateAccess, EngineError> lock_engine_state(EngineCore& core) {
    auto s = core.state.lock();
    if (!s) return std::unexpected(EngineError::poisoned());
    return std::move(*s);
}

std::expected<DatabaseAccess, EngineError> lock_database(EngineCore& core) {
    auto d = core.database.lock();
    if (!d) return std::unexpected(EngineError::poisoned());
    return std::move(*d);
}

std::optional<std::string> normalized_note(std::string_view s) {
    const std::string_view trimmed = text::trim(s);
    if (trimmed.empty()) return std::nullopt;
    return std::string(text::take_chars(trimmed, 500));
}

std::string take_chars(std::string_view s, std::size_t n) { return std::string(text::take_chars(s, n)); }

std::expected<bool, EngineError> timer_running(EngineCore& core) {
    auto db = lock_database(core);
    if (!db) return std::unexpected(db.error());
    auto running = running_time_entry(**db);
    if (!running) return std::unexpected(EngineError(running.error()));
    return running->has_value();
}

std::expected<std::optional<LocalStateProblem>, EngineError> local_state_problem(EngineCore& core) {
    auto s = lock_engine_state(core);
    if (!s) return std::unexpected(s.error());
    return (*s)->local_state_problem;
}

std::expected<void, EngineError> set_update_state(EngineCore& core, UpdateStage value) {
    auto s = lock_engine_state(core);
    if (!s) return std::unexpected(s.error());
    (*s)->update_state = value;
    return {};
}

std::expected<void, EngineError> store_work_minimum(EngineCore& core, std::optional<WorkMinimum> minimum) {
    auto s = lock_engine_state(core);
    if (!s) return std::unexpected(s.error());
    (*s)->work_minimum = minimum;
    return {};
}

std::expected<std::optional<WorkMinimum>, EngineError> work_minimum(EngineCore& core) {
    auto s = lock_engine_state(core);
    if (!s) return std::unexpected(s.error());
    return (*s)->work_minimum;
}

WorkGuard::~WorkGuard() {
    if (core_) end_work_guard(*core_);
}

bool quit_decided(EngineCore& core) {
    auto s = core.state.lock();
    return s && (*s)->quitting;
}

std::optional<Millis> quit_time(EngineCore& core) {
    auto s = core.state.lock();
    if (!s || !(*s)->quitting) return std::nullopt;
    return (*s)->quit_at;
}

std::expected<std::optional<WorkGuard>, EngineError> begin_work_guard(const std::shared_ptr<EngineCore>& core) {
    auto s = lock_engine_state(*core);
    if (!s) return std::unexpected(s.error());
    if ((*s)->update_installing) return std::optional<WorkGuard>{};
    ++(*s)->work_in_progress;
    return std::optional<WorkGuard>(std::in_place, core);
}

void end_work_guard(EngineCore& core) {
    auto s = core.state.lock();
    if (!s) return;
    if ((*s)->work_in_progress > 0) --(*s)->work_in_progress;
}

std::expected<bool, EngineError> release_preview(EngineCore& core, const Uuid& screenshot_id) {
    {
        auto db = lock_database(core);
        if (!db) return std::unexpected(db.error());
        if (auto r = release_outbox_screenshot(**db, screenshot_id); !r) return std::unexpected(EngineError(r.error()));
    }
    std::optional<PendingPreview> taken;
    {
        auto s = lock_engine_state(core);
        if (!s) return std::unexpected(s.error());
        auto& pending = (*s)->pending_preview;
        if (!pending || pending->screenshot_id != screenshot_id) return false;
        taken = std::move(pending);
        pending.reset();
    }
    return true;  // `taken` wipes its screens here, outside the lock
}

std::expected<bool, EngineError> has_pending_uploads(EngineCore& core) {
    std::uint32_t n = 0;
    bool edited = false;
    {
        auto db = lock_database(core);
        if (!db) return std::unexpected(db.error());
        auto counts = count_pending_uploads(**db);
        if (!counts) return std::unexpected(EngineError(counts.error()));
        auto e = running_entry_edited(**db);
        if (!e) return std::unexpected(EngineError(e.error()));
        n = counts->entries;
        edited = *e;
    }
    auto s = lock_engine_state(core);
    if (!s) return std::unexpected(s.error());
    if ((*s)->connection == ConnectionState::online && edited && n > 0) --n;
    return n > 0;
}

std::expected<ScreenshotSchedule, EngineError> screenshot_schedule(EngineCore& core) {
    auto e = read_enrollment_locked(core.database);
    if (!e) return std::unexpected(e.error());
    if (!*e) return ScreenshotSchedule::none();
    return capture_schedule((*e)->capture_template);
}

std::expected<void, EngineError> use_memory_database(EngineCore& core, LocalStateProblem problem) {
    auto db = lock_database(core);
    if (!db) return std::unexpected(db.error());
    auto s = lock_engine_state(core);
    if (!s) return std::unexpected(s.error());
    auto fresh = open_memory_database();
    if (!fresh) return std::unexpected(EngineError(fresh.error()));
    **db = std::move(*fresh);
    (*s)->usage.reset();
    (*s)->next_capture_at.reset();
    (*s)->local_state_problem = problem;
    return {};
}

std::expected<void, EngineError> install_database(EngineCore& core, Database db) {
    {
        auto current = lock_database(core);
        if (!current) return std::unexpected(current.error());  // `db` closes on return
        **current = std::move(db);
    }
    return clear_local_state_problem(core);
}

std::expected<void, EngineError> clear_local_state_problem(EngineCore& core) {
    auto s = lock_engine_state(core);
    if (!s) return std::unexpected(s.error());
    (*s)->local_state_problem.reset();
    return {};
}

std::expected<void, EngineError> set_aside_local_data(EngineCore& core, const std::filesystem::path& data_dir) {
    auto db = lock_database(core);
    if (!db) return std::unexpected(db.error());
    std::optional<LocalStateProblem> problem;
    {
        auto s = lock_engine_state(core);
        if (!s) return std::unexpected(s.error());
        problem = (*s)->local_state_problem;
    }
    if (!problem || !allows_set_aside(*problem)) return {};

    auto memory = open_memory_database();
    if (!memory) return std::unexpected(EngineError(memory.error()));
    **db = std::move(*memory);  // the file connection closes before its files move

    if (!set_aside_files(data_dir)) return std::unexpected(EngineError::of(EngineError::Kind::SetAsideFailed));

    std::optional<LocalStateProblem> now_problem;
    if (auto fresh = open_database_file(data_dir))
        **db = std::move(*fresh);
    else
        now_problem = fresh.error();

    auto s = lock_engine_state(core);
    if (!s) return std::unexpected(s.error());
    EngineState& st = **s;
    st.local_state_problem = now_problem;
    st.note_draft.clear();
    st.started_note.reset();
    st.key_changed = false;
    st.device_revoked = false;
    st.usage.reset();
    return {};
}

std::expected<std::optional<Enrollment>, EngineError> update_round_enrollment(EngineCore& core) {
    auto e = read_enrollment_locked(core.database);
    if (!e) return std::unexpected(e.error());
    auto s = lock_engine_state(core);
    if (!s) return std::unexpected(s.error());
    if ((*s)->device_revoked) return std::optional<Enrollment>{};
    return std::move(*e);
}

CaptureRng& thread_capture_rng() {
    thread_local CaptureRng rng{std::random_device{}()};
    return rng;
}

}  // namespace qv
