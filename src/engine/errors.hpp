#pragma once
// The failures of the engine: sealing, the app-usage summary and everything the engine and the
// store-backed commands report. Each has a display text (the sentence a user reads; commands
// answer with it) and a diagnostic form (the variant name, followed by the carried value's
// diagnostic form in parentheses) for the event log and tests.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "store/errors.hpp"

namespace qv {

// Sealing a payload to the organization's public key.
struct SealError {
    enum class Kind : std::uint8_t { InvalidPublicKey, SealFailed };
    Kind kind;
    std::string display() const;
    std::string diagnostic() const;
};

// Building the sealed app-usage summary.
class UsageError {
public:
    enum class Kind : std::uint8_t { Crypto, Encoding, TooLarge };

    UsageError(SealError e) : kind_(Kind::Crypto), seal_(e) {}  // NOLINT: implicit on purpose
    static UsageError encoding() { return UsageError(Kind::Encoding); }
    static UsageError too_large() { return UsageError(Kind::TooLarge); }

    Kind kind() const { return kind_; }
    std::string display() const;
    std::string diagnostic() const;

private:
    explicit UsageError(Kind k) : kind_(k) {}
    Kind kind_;
    std::optional<SealError> seal_;
};

// Everything the engine and the store-backed commands report.
class EngineError {
public:
    enum class Kind : std::uint8_t {
        Store,
        AppUsage,
        NotEnrolled,
        Revoked,
        PendingUploads,
        StateUnreadable,
        SetAsideFailed,
        NoteLocked,
        InstallingUpdate,
        PreviewSent,
        Quitting,
        Poisoned,
    };

    EngineError(StoreError e) : kind_(Kind::Store), store_(std::move(e)) {}     // NOLINT: implicit on purpose
    EngineError(DatabaseError e) : EngineError(StoreError(std::move(e))) {}     // NOLINT: implicit on purpose
    EngineError(UsageError e) : kind_(Kind::AppUsage), usage_(std::move(e)) {}  // NOLINT: implicit on purpose
    // A variant that carries nothing; Store and AppUsage are made from their values.
    static EngineError of(Kind k);
    static EngineError poisoned() { return of(Kind::Poisoned); }

    Kind kind() const { return kind_; }
    const StoreError* store() const { return store_ ? &*store_ : nullptr; }
    std::string display() const;
    std::string diagnostic() const;

private:
    explicit EngineError(Kind k) : kind_(k) {}
    Kind kind_;
    std::optional<StoreError> store_;
    std::optional<UsageError> usage_;
};

}  // namespace qv
