#pragma once
// Time entries and the screenshot outbox. The caller holds the database lock; every operation
// runs single statements in autocommit mode.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/enum_table.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "store/errors.hpp"
#include "store/sqlite.hpp"

namespace qv {

struct TimeEntry {
    Uuid id;
    Millis started_at = 0;
    Millis ended_at = 0;  // while running: the last moment it was extended
    bool is_running = false;
    std::optional<std::string> note;
    std::int64_t revision = 0;
    std::optional<std::vector<std::uint8_t>> app_usage;  // sealed summary
    friend bool operator==(const TimeEntry&, const TimeEntry&) = default;
};

enum class RejectionReason : std::uint8_t {
    overlap = 0,
    closed_entry = 1,
    before_enrollment = 2,
    in_future = 3,
    edited_in_panel = 4,
    deleted_in_panel = 5,
    other_device = 6,
    invalid_times = 7,
    other = 8,
};
// The name the status shows.
inline constexpr auto kRejectionReasonNames = std::to_array<EnumName<RejectionReason>>({
    {RejectionReason::overlap, "overlap"},
    {RejectionReason::closed_entry, "closed_entry"},
    {RejectionReason::before_enrollment, "before_enrollment"},
    {RejectionReason::in_future, "in_future"},
    {RejectionReason::edited_in_panel, "edited_in_panel"},
    {RejectionReason::deleted_in_panel, "deleted_in_panel"},
    {RejectionReason::other_device, "other_device"},
    {RejectionReason::invalid_times, "invalid_times"},
    {RejectionReason::other, "other"},
});
static_assert(covers_in_order(kRejectionReasonNames));
// The server's code for each reason, also the stored rejection text; a code not listed reads
// as `other`.
inline constexpr auto kRejectionServerCodes = std::to_array<EnumName<RejectionReason>>({
    {RejectionReason::overlap, "time_entry_overlap"},
    {RejectionReason::closed_entry, "time_entry_frozen"},
    {RejectionReason::before_enrollment, "time_entry_before_enrollment"},
    {RejectionReason::in_future, "time_entry_in_future"},
    {RejectionReason::edited_in_panel, "time_entry_edited"},
    {RejectionReason::deleted_in_panel, "time_entry_deleted"},
    {RejectionReason::other_device, "time_entry_conflict"},
    {RejectionReason::invalid_times, "invalid_interval"},
    {RejectionReason::other, "other"},
});
static_assert(covers_in_order(kRejectionServerCodes));
std::string_view display(RejectionReason r);
RejectionReason rejection_code(std::string_view server_code);

struct RejectedTimeEntry {
    TimeEntry entry;
    RejectionReason reason = RejectionReason::other;
};

// A time entry row as selected, still carrying its rejection text.
struct TimeEntryRow {
    TimeEntry entry;
    std::optional<std::string> rejected_reason;
};

struct OutboxItem {
    Uuid id;
    Uuid time_entry_id;
    Millis captured_at = 0;
    std::uint32_t screen_count = 0;
    std::vector<std::uint8_t> image;
    std::vector<std::uint8_t> thumbnail;
};

// What the capture hands over for queueing.
struct QueuedScreenshot {
    Uuid id;
    Millis captured_at = 0;
    std::uint32_t screen_count = 0;
    std::span<const std::uint8_t> image;
    std::span<const std::uint8_t> thumbnail;
};

struct PendingCounts {
    std::uint32_t entries = 0;
    std::uint32_t screenshots = 0;
};

// An entry as one change left it: a later change raises the revision.
struct EntryRevision {
    Uuid id;
    std::int64_t revision = 0;
    friend bool operator==(const EntryRevision&, const EntryRevision&) = default;
};

// True for an outbox row whose entry was rejected before the server ever accepted it.
inline constexpr std::string_view NEVER_SYNCED_REJECTED_ENTRY =
    "SELECT 1 FROM time_entries rejected WHERE rejected.id = screenshot_outbox.time_entry_id AND "
    "rejected.rejected_reason IS NOT NULL AND rejected.synced_revision = 0";

std::expected<void, StoreError> insert_started_entry(Database& db, const Uuid& id, Millis started_at,
                                                     const std::optional<std::string>& note);
// `where` is a fixed text of the program (never outside input).
std::expected<std::vector<TimeEntryRow>, StoreError> select_time_entries(Database& db, std::string_view where);
std::expected<std::vector<TimeEntry>, StoreError> time_entries_where(Database& db, std::string_view where);
// Reads every entry as select_time_entries("TRUE") does, keeping none of them.
std::expected<void, StoreError> check_time_entries(Database& db);
std::expected<std::optional<TimeEntry>, StoreError> running_time_entry(Database& db);
std::expected<std::vector<TimeEntry>, StoreError> unrejected_time_entries(Database& db, Millis since);
std::expected<std::vector<RejectedTimeEntry>, StoreError> rejected_entries_where(Database& db, std::string_view where);
std::expected<std::vector<RejectedTimeEntry>, StoreError> rejected_entries_since(Database& db, Millis since);
std::expected<PendingCounts, StoreError> count_pending_uploads(Database& db);
// The unsent, unrejected entries (those count_pending_uploads counts) at their revisions.
std::expected<std::vector<EntryRevision>, StoreError> unsent_entry_revisions(Database& db);
// count_pending_uploads leaving out the entries still exactly as `own` lists them.
std::expected<PendingCounts, StoreError> count_pending_uploads_except(Database& db, std::span<const EntryRevision> own);
std::expected<bool, StoreError> running_entry_edited(Database& db);
// Ends the running entry `id` at `at` (never before its start) and raises its revision.
std::expected<void, StoreError> stop_running_entry_row(Database& db, const Uuid& id, Millis at);
// Moves the running entry's end forward to `at` (never back) and raises its revision.
std::expected<void, StoreError> extend_running_entry_row(Database& db, const Uuid& id, Millis at);
std::expected<void, StoreError> clear_all_app_usage(Database& db);
// Lets a held screenshot go with the next upload.
// True when a row changed.
std::expected<bool, StoreError> release_outbox_screenshot(Database& db, const Uuid& id);
// Whole seconds of unrejected entries after `from` (each entry's part after it, none negative).
std::expected<std::int64_t, StoreError> local_seconds_after(Database& db, Millis from);
std::expected<void, StoreError> store_app_usage(Database& db, const Uuid& entry_id,
                                                std::span<const std::uint8_t> sealed);
std::expected<void, StoreError> queue_screenshot(Database& db, const Uuid& time_entry_id, const QueuedScreenshot& shot,
                                                 Millis send_after);
// The next row of a query whose first six columns are id, time_entry_id, captured_at,
// screen_count, image, thumbnail; none at the end.
std::expected<std::optional<OutboxItem>, StoreError> read_outbox_row(Statement& query);

// "0123456789abcdef" -> "0123 4567 89ab cdef".
std::string group_hex_by_four(std::string_view text);

}  // namespace qv
