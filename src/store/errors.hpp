#pragma once
// The failures of the store and the engine. Each has a display text (the sentence a user
// reads; commands answer with it) and a diagnostic form (the variant name, followed by the
// carried value's diagnostic form in parentheses) for the event log and tests.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// A failure of the database layer: an SQLite failure, or an access failure of the layer itself.
struct DatabaseError {
    enum class Kind : std::uint8_t {
        Sqlite,          // code holds SQLite's extended result code
        NoRow,           // a statement that had to return a row returned none
        WrongType,       // a column of the wrong storage class
        OutOfRange,      // an integer that does not fit the target type
        InvalidText,     // a TEXT column that is not valid UTF-8
        ParameterCount,  // a statement bound with the wrong number of parameters
        NulInPath,       // a path holding a NUL byte
    };

    Kind kind = Kind::Sqlite;
    int code = 0;         // extended result code (Sqlite only)
    int column = -1;      // the column read (WrongType, OutOfRange, InvalidText)
    std::string message;  // SQLite's message, when there is one

    static DatabaseError sqlite(int extended_code, std::string message = {});
    static DatabaseError access(Kind kind, int column = -1);

    // The primary result code: the low eight bits of the extended code.
    int primary_code() const { return code & 0xff; }
    std::string display() const;
    std::string diagnostic() const;
};

// SQLite failures that come from access to the file (rights, locks, memory, disk) rather than
// from what it holds: the data itself is not at fault.
bool is_access_failure(const DatabaseError& e);

// Failures of the store's statements and row readers.
class StoreError {
public:
    enum class Kind : std::uint8_t { Database, InvalidRow, InvalidEnrollment, ServerNotAllowed, TooLargeToSave };

    StoreError(DatabaseError e) : kind_(Kind::Database), database_(std::move(e)) {}  // NOLINT: implicit on purpose
    static StoreError invalid_row() { return StoreError(Kind::InvalidRow); }
    static StoreError invalid_enrollment() { return StoreError(Kind::InvalidEnrollment); }
    static StoreError server_not_allowed() { return StoreError(Kind::ServerNotAllowed); }
    // A write that the readers would refuse (too large, nested too deeply): nothing is saved.
    static StoreError too_large_to_save() { return StoreError(Kind::TooLargeToSave); }

    Kind kind() const { return kind_; }
    // The underlying database failure, for Database; null otherwise.
    const DatabaseError* cause() const { return database_ ? &*database_ : nullptr; }
    std::string display() const;
    std::string diagnostic() const;

private:
    explicit StoreError(Kind k) : kind_(k) {}
    Kind kind_;
    std::optional<DatabaseError> database_;
};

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
    const SealError* seal() const { return seal_ ? &*seal_ : nullptr; }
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
    const UsageError* usage() const { return usage_ ? &*usage_ : nullptr; }
    // The DatabaseError of Store(Database); null for every other variant.
    const DatabaseError* cause() const { return store_ ? store_->cause() : nullptr; }
    std::string display() const;
    std::string diagnostic() const;

private:
    explicit EngineError(Kind k) : kind_(k) {}
    Kind kind_;
    std::optional<StoreError> store_;
    std::optional<UsageError> usage_;
};

// Why the local data cannot be used. The variant names are also the event codes and the
// texts of the status.
enum class LocalStateProblem : std::uint8_t {
    database_unreadable = 0,
    database_unavailable = 1,
    enrollment_invalid = 2,
    server_not_allowed = 3,
    queue_without_organization = 4,
    credential_missing = 5,
    keychain_unavailable = 6,
    client_unavailable = 7,
};

std::string_view display(LocalStateProblem p);  // the event code / status text
// Only damaged or orphaned data may be moved aside; for the others the data is not at fault.
bool allows_set_aside(LocalStateProblem p);

// The day-plan, break and privacy-notice commands. No diagnostic form.
enum class PlanError : std::uint8_t {
    InvalidDay = 0,
    InvalidOffset = 1,
    LockPoisoned = 2,
    NotConnected = 3,
    InvalidWeekday = 4,
    BreakLength = 5,
    NoticeMissing = 6,
};
std::string_view display(PlanError e);

// Exporting routines to a file and importing them. No diagnostic form.
enum class RoutineExchangeError : std::uint8_t {
    LockPoisoned = 0,
    DialogStopped = 1,
    NotAFile = 2,
    ImportClosed = 3,
    WriteFailed = 4,
    PrepareFailed = 5,
};
std::string_view display(RoutineExchangeError e);

// The helpers the commands use to turn errors into reply texts.
std::string store_error_text(const StoreError& e);
void plan_error_text(PlanError e, std::string& out);
void routine_exchange_error_text(RoutineExchangeError e, std::string& out);

}  // namespace qv
