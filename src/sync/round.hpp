#pragma once
// One upload round: discards, changed time entries, reports of refused entries, day plans and
// breaks, then screenshots, one request at a time. Everything the server answers is written to
// the store as it arrives, so a round cut short anywhere leaves nothing lost or half-recorded.
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "api/ports.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "engine/core.hpp"
#include "store/errors.hpp"

namespace qv::sync {

using api::ApiError;

struct SyncOutcome {
    enum class Kind : std::uint8_t {
        Done,         // every step ran to its end and no discard, day plan or break was refused
        Api,          // stopped by this server failure, or the first refusal held by the round
        Revoked,      // the server no longer knows this device
        NotEnrolled,  // not enrolled as the device the client speaks for
        Stopped,      // the driver is shutting down; what was not answered stays as it was
    };
    Kind kind = Kind::Done;
    std::optional<ApiError> error;  // Api only

    static SyncOutcome done() { return {Kind::Done, std::nullopt}; }
    static SyncOutcome api(ApiError e) { return {Kind::Api, std::move(e)}; }
    static SyncOutcome revoked() { return {Kind::Revoked, std::nullopt}; }
    static SyncOutcome not_enrolled() { return {Kind::NotEnrolled, std::nullopt}; }
    static SyncOutcome stopped() { return {Kind::Stopped, std::nullopt}; }
};

// A local failure of the round: a store statement or row, or a poisoned database lock.
class SyncError {
public:
    enum class Kind : std::uint8_t { Store, LockPoisoned };
    SyncError(StoreError e) : kind_(Kind::Store), store_(std::move(e)) {}  // NOLINT: implicit on purpose
    static SyncError lock_poisoned() { return SyncError(); }

    Kind kind() const { return kind_; }
    const StoreError* store() const { return store_ ? &*store_ : nullptr; }
    // The store error's text, or "the local database lock is poisoned".
    std::string text() const;

private:
    SyncError() : kind_(Kind::LockPoisoned) {}
    Kind kind_;
    std::optional<StoreError> store_;
};

// Screenshots the server answered "time_entry_missing", by entry. They are not offered again
// until the server accepts their entry anew, one of the entry's screenshots is accepted, or
// the entry's back-off has passed (a minute, doubling with each answer to at most an hour):
// an entry the server already accepted may never be sent again, and its screenshots must
// still leave. While an entry waits, its other screenshots join the wait unsent, so a
// waiting entry costs one upload per back-off, not one per screenshot and round. Kept by the
// driver from round to round; lost with the process, which then tries each once more.
inline constexpr Millis kScreenshotWaitFirstMs = 60'000;
inline constexpr Millis kScreenshotWaitMaxMs = 3'600'000;

struct ScreenshotWaits {
    struct Entry {
        Uuid entry_id;
        std::int64_t synced_revision = 0;
        std::vector<Uuid> screenshots;
        Millis retry_at = 0;
        Millis backoff = kScreenshotWaitFirstMs;
        // Offered again since the back-off passed, and not answered "time_entry_missing" since.
        bool retrying = false;
    };
    std::vector<Entry> entries;
};

struct RoundContext {
    EngineCore& core;
    const api::AgentClient& client;
    // The connection state, "status-changed" and the clock.
    api::AgentPort& port;
    // A stop request ends the round before its next request.
    std::stop_token stop;
    // None: every round starts with no screenshot waiting.
    ScreenshotWaits* waits = nullptr;
};

// The caller holds the upload lock for the whole round.
std::expected<SyncOutcome, SyncError> sync_round(RoundContext& ctx);

// How the round treats a failed request: the outcome that ends the round (Revoked,
// Unreachable, Busy, ServerProblem), or none when only the item is refused.
std::optional<SyncOutcome> stop_outcome(const ApiError& e);

}  // namespace qv::sync
