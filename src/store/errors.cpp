#include "store/errors.hpp"

#include <array>

#include <sqlite3.h>
#include <fmt/format.h>

#include "base/enum_table.hpp"

namespace qv {

namespace {

using DatabaseKind = DatabaseError::Kind;
using StoreKind = StoreError::Kind;

// The column kinds' sentences follow "column N"; Sqlite's is SQLite's own message.
constexpr auto kDatabaseTexts = std::to_array<EnumText<DatabaseKind>>({
    {DatabaseKind::Sqlite, "Sqlite", ""},
    {DatabaseKind::NoRow, "NoRow", "a required row is missing"},
    {DatabaseKind::WrongType, "WrongType", "holds a value of the wrong type"},
    {DatabaseKind::OutOfRange, "OutOfRange", "holds a number out of range"},
    {DatabaseKind::InvalidText, "InvalidText", "holds text that is not valid UTF-8"},
    {DatabaseKind::ParameterCount, "ParameterCount", "a statement was given the wrong number of parameters"},
    {DatabaseKind::NulInPath, "NulInPath", "the database path holds a NUL byte"},
});
static_assert(covers_in_order(kDatabaseTexts));

bool names_column(DatabaseKind k) {
    return k == DatabaseKind::WrongType || k == DatabaseKind::OutOfRange || k == DatabaseKind::InvalidText;
}

// Database's sentence leads the database failure's own.
constexpr auto kStoreTexts = std::to_array<EnumText<StoreKind>>({
    {StoreKind::Database, "Database", "local database error: "},
    {StoreKind::InvalidRow, "InvalidRow", "a saved row is damaged"},
    {StoreKind::InvalidEnrollment, "InvalidEnrollment", "the saved connection is damaged"},
    {StoreKind::ServerNotAllowed, "ServerNotAllowed", "the saved server address is not allowed"},
    {StoreKind::TooLargeToSave, "TooLargeToSave",
     "This plan is too large to save. Use shorter block names, or import a smaller routine file."},
});
static_assert(covers_in_order(kStoreTexts));

constexpr auto kLocalStateProblemNames = std::to_array<EnumName<LocalStateProblem>>({
    {LocalStateProblem::database_unreadable, "database_unreadable"},
    {LocalStateProblem::database_unavailable, "database_unavailable"},
    {LocalStateProblem::enrollment_invalid, "enrollment_invalid"},
    {LocalStateProblem::server_not_allowed, "server_not_allowed"},
    {LocalStateProblem::queue_without_organization, "queue_without_organization"},
    {LocalStateProblem::credential_missing, "credential_missing"},
    {LocalStateProblem::keychain_unavailable, "keychain_unavailable"},
    {LocalStateProblem::client_unavailable, "client_unavailable"},
});
static_assert(covers_in_order(kLocalStateProblemNames));

}  // namespace

DatabaseError DatabaseError::sqlite(int extended_code, std::string message) {
    DatabaseError e;
    e.kind = Kind::Sqlite;
    e.code = extended_code;
    e.message = std::move(message);
    return e;
}

DatabaseError DatabaseError::access(Kind kind, int column) {
    DatabaseError e;
    e.kind = kind;
    e.column = column;
    return e;
}

std::string DatabaseError::display() const {
    if (kind == Kind::Sqlite) return message.empty() ? std::string(sqlite3_errstr(code)) : message;
    const auto* row = row_of(kDatabaseTexts, kind);
    if (!row) return "unknown database failure";
    if (names_column(kind)) return fmt::format("column {} {}", column, row->sentence);
    return std::string(row->sentence);
}

std::string DatabaseError::diagnostic() const {
    const auto* row = row_of(kDatabaseTexts, kind);
    if (!row) return "Unknown";
    if (kind == Kind::Sqlite)
        return fmt::format("{}(code {}, extended {}: {})", row->name, primary_code(), code, display());
    if (names_column(kind)) return fmt::format("{}(column {})", row->name, column);
    return std::string(row->name);
}

std::string StoreError::display() const {
    if (database_) return std::string(sentence_of(kStoreTexts, kind_)) + database_->display();
    return std::string(sentence_of(kStoreTexts, kind_));
}

std::string StoreError::diagnostic() const {
    if (database_) return fmt::format("{}({})", name_of(kStoreTexts, kind_), database_->diagnostic());
    return std::string(name_of(kStoreTexts, kind_));
}

std::string_view display(LocalStateProblem p) { return name_of(kLocalStateProblemNames, p); }

bool allows_set_aside(LocalStateProblem p) {
    switch (p) {
    case LocalStateProblem::database_unreadable:
    case LocalStateProblem::enrollment_invalid:
    case LocalStateProblem::server_not_allowed:
    case LocalStateProblem::queue_without_organization:
    case LocalStateProblem::credential_missing: return true;
    default: return false;
    }
}

bool leaves_data_readable(LocalStateProblem p) {
    return p == LocalStateProblem::keychain_unavailable || p == LocalStateProblem::client_unavailable;
}

std::string store_error_text(const StoreError& e) { return e.display(); }

bool is_access_failure(const DatabaseError& e) {
    if (e.kind != DatabaseError::Kind::Sqlite) return false;
    switch (e.primary_code()) {
    case SQLITE_PERM:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN: return true;
    default: return false;
    }
}

}  // namespace qv
