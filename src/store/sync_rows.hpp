#pragma once
// The statements of the upload round: what it selects to send and how it records the
// server's answers. The caller holds the database lock; each runs in autocommit mode.
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "base/time.hpp"
#include "base/uuid.hpp"
#include "store/enrollment.hpp"
#include "store/entries.hpp"
#include "store/errors.hpp"
#include "store/sqlite.hpp"

namespace qv {

// The entries a pending discard cut or made: no upload touches them until it is settled.
inline constexpr std::string_view PENDING_DISCARD_ENTRIES =
    "SELECT entry_id FROM pending_discards UNION SELECT continuation_id FROM pending_discards WHERE continuation_id "
    "IS NOT NULL";

// Refused screenshots captured before the cutoff, and screenshots of entries refused before
// ever being accepted that ended before it.
std::expected<void, StoreError> prune_outbox(Database& db, Millis cutoff);

// Changed entries the server has not refused and no pending discard holds, oldest first.
std::expected<std::vector<TimeEntry>, StoreError> entries_to_upload(Database& db);
// The accepted revision only ever raises synced_revision; the usage summary goes once a
// stopped entry's latest revision was accepted.
std::expected<void, StoreError> mark_entry_accepted(Database& db, const Uuid& id, std::int64_t revision);
// Stops the entry locally, drops its summary and queues the report of the refusal.
// The revision the server last accepted of the entry; none when there is no such entry.
std::expected<std::optional<std::int64_t>, StoreError> entry_synced_revision(Database& db, const Uuid& id);
std::expected<void, StoreError> mark_entry_refused(Database& db, const Uuid& id, std::string_view reason);
std::expected<std::vector<RejectedTimeEntry>, StoreError> unreported_rejections(Database& db);
std::expected<void, StoreError> mark_rejection_reported(Database& db, const Uuid& id);

// Up to `limit` screenshots whose hold-back has passed, in capture order, leaving out refused
// ones, those of entries refused before ever being accepted, those of entries a pending
// discard holds, and the ids in `skipped`.
std::expected<std::vector<OutboxItem>, StoreError> ready_screenshots(Database& db, Millis now, std::int64_t limit,
                                                                     const std::vector<Uuid>& skipped);
std::expected<void, StoreError> mark_screenshot_refused(Database& db, const Uuid& id, std::string_view reason);
// Moves an accepted screenshot to the sent list (kept single if it was recorded before).
std::expected<void, StoreError> record_sent_screenshot(Database& db, const OutboxItem& item, Millis interval_start);

std::expected<void, StoreError> write_server_totals(Database& db, const ServerTotals& totals);

}  // namespace qv
