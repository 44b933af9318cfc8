#pragma once
// Discards of previewed screenshots waiting for the server's agreement: the request body, the
// entry's state before the cut, and the settling of the server's answer.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "store/errors.hpp"
#include "store/sqlite.hpp"

namespace qv {

struct DiscardedEntry {
    Uuid id;
    Millis started_at = 0;
    std::optional<std::string> note;
    std::int64_t revision = 0;  // after the cut
    friend bool operator==(const DiscardedEntry&, const DiscardedEntry&) = default;
};

struct Continuation {
    Uuid id;
    Millis ended_at = 0;
    bool is_running = false;
    std::optional<std::string> note;
    std::int64_t revision = 0;
    friend bool operator==(const Continuation&, const Continuation&) = default;
};

struct DiscardBody {
    Uuid id;
    DiscardedEntry entry;
    Millis interval_start = 0;
    Millis captured_at = 0;
    std::optional<Continuation> continuation;
    friend bool operator==(const DiscardBody&, const DiscardBody&) = default;
};

// The cut entry before the cut.
struct OriginalEntry {
    std::int64_t ended_at = 0;  // Unix milliseconds, as stored
    bool is_running = false;
    std::int64_t synced_revision = 0;
    friend bool operator==(const OriginalEntry&, const OriginalEntry&) = default;
};

struct PendingDiscard {
    Uuid screenshot_id;
    OriginalEntry original;
    DiscardBody body;
    friend bool operator==(const PendingDiscard&, const PendingDiscard&) = default;
};

struct DiscardOutcome {
    enum class Kind : std::uint8_t { Accepted, Rejected };
    Kind kind = Kind::Rejected;
    std::int64_t seconds_removed = 0;  // Accepted only
    static DiscardOutcome accepted(std::int64_t seconds) { return {Kind::Accepted, seconds}; }
    static DiscardOutcome rejected() { return {Kind::Rejected, 0}; }
};

// Compact texts, every member written, absent values as null.
std::expected<std::string, std::string> discard_body_json(const DiscardBody& body);
std::string original_entry_json(const OriginalEntry& original);
std::expected<void, std::string> write_continuation_field(json::Value& object, const std::optional<Continuation>& c);

std::expected<DiscardBody, std::string> parse_discard_body(std::string_view text);
std::expected<DiscardedEntry, std::string> parse_discarded_entry(const json::Value& value);
std::expected<Continuation, std::string> parse_continuation(const json::Value& value);
std::expected<OriginalEntry, std::string> parse_original_entry(std::string_view text);

// Every pending discard in insertion order; the first bad row fails the whole list.
std::expected<std::vector<PendingDiscard>, StoreError> list_pending_discards(Database& db);
// Settles one discard in one transaction: the cut stands (Accepted) or is undone (Rejected).
// With `stopped_at` (the agent is quitting), an entry the undo would bring back running ends
// there instead, as the quit's stop would have ended it.
std::expected<void, StoreError> apply_discard_result(Database& db, const PendingDiscard& discard,
                                                     const DiscardOutcome& outcome,
                                                     std::optional<Millis> stopped_at = std::nullopt);

}  // namespace qv
