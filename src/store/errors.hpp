#pragma once
// The failures of the store. Each has a display text (the sentence a user reads; commands
// answer with it) and a diagnostic form (the variant name, followed by the carried value's
// diagnostic form in parentheses) for the event log and tests.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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
// The problems that leave the local data readable: only the credential or the client failed.
bool leaves_data_readable(LocalStateProblem p);

// The reply text of a store failure.
std::string store_error_text(const StoreError& e);

}  // namespace qv
