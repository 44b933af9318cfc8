#pragma once
// Screenshots after they left the outbox (sent, deleted or discarded), the interval a
// screenshot covers, and the time-entry cuts that a discard or a deletion makes. The caller
// holds the database lock.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "base/uuid.hpp"
#include "store/discards.hpp"
#include "store/errors.hpp"
#include "store/sqlite.hpp"

namespace qv {

enum class Removal : std::uint8_t { None, Deleted, Discarded };

struct SentScreenshot {
    Uuid id;
    Uuid time_entry_id;
    Millis captured_at = 0;
    Millis interval_start = 0;
    Removal removal = Removal::None;
    std::optional<std::int64_t> seconds_removed;
    friend bool operator==(const SentScreenshot&, const SentScreenshot&) = default;
};

inline constexpr std::uint32_t kDailyDeletions = 6;

// Decodes the current row of a query whose columns are id, time_entry_id, captured_at,
// interval_start, removal, seconds_removed.
std::expected<SentScreenshot, StoreError> sent_screenshot_from_row(const Statement& st);
std::expected<std::vector<SentScreenshot>, StoreError> read_sent_screenshot_rows(Statement& query);
std::expected<std::uint32_t, StoreError> count_deletions_since(Database& db, Millis since);

struct SentList {
    std::vector<SentScreenshot> screenshots;  // newest first
    std::uint32_t deletions_today = 0;
};
// Forgets rows captured before `window_start`, lists the rest and counts the deletions since
// `day_start`.
std::expected<SentList, StoreError> list_sent_screenshots(Database& db, Millis window_start, Millis day_start);

std::expected<std::optional<SentScreenshot>, StoreError> read_sent_screenshot(Database& db, const Uuid& id);

struct RemovalRequest {
    Uuid screenshot_id;
    Uuid continuation_id;
    std::int64_t seconds_removed = 0;
};
// Repeats the server's cut of a deleted screenshot locally, in one transaction.
std::expected<void, StoreError> remove_sent_screenshot(Database& db, const RemovalRequest& request, Millis removed_at);

// The start of the span a screenshot covers: the latest of the entry's start, the entry's
// previous screenshot (sent or queued) and the capture less the coverage window, never after
// the capture.
std::expected<Millis, StoreError> capture_interval_start(Database& db, const Uuid& entry_id, Millis captured_at,
                                                         std::int64_t coverage_seconds);

struct TimeEntryRow6 {
    Millis started_at = 0;
    Millis ended_at = 0;
    bool is_running = false;
    std::optional<std::string> note;
    std::int64_t revision = 0;
    std::int64_t synced_revision = 0;
};
// A missing row is InvalidRow.
std::expected<TimeEntryRow6, StoreError> read_time_entry_row(Database& db, const std::string& entry_id);
// The continuation entry of a cut (new id, revision 1, unsynced), and the entry's later
// outbox rows moved to it.
std::expected<Continuation, StoreError> insert_split_entry(Database& db, const std::string& entry_id, Millis start,
                                                           Millis end, bool running,
                                                           const std::optional<std::string>& note);

// A screenshot cut out of its entry: the covered span ran from covers_from to captured_at.
struct ScreenshotDiscard {
    Millis covers_from = 0;
    Millis captured_at = 0;
};
// Discards a screenshot still held back in the outbox (send_after later than `now`): its covered
// time is cut out of the entry, a continuation carries on when the entry went on past the
// capture, the pending discard is queued and the screenshot recorded as discarded, all in one
// transaction. None when the screenshot is no longer held back.
std::expected<std::optional<ScreenshotDiscard>, StoreError> discard_held_screenshot(Database& db, const Uuid& id,
                                                                                   Millis now,
                                                                                   std::int64_t coverage_seconds);

}  // namespace qv
