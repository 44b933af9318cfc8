#include "store/errors.hpp"

#include <sqlite3.h>
#include <fmt/format.h>

namespace qv {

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
    switch (kind) {
    case Kind::Sqlite:
        if (!message.empty()) return message;
        return sqlite3_errstr(code);
    case Kind::NoRow: return "a required row is missing";
    case Kind::WrongType: return fmt::format("column {} holds a value of the wrong type", column);
    case Kind::OutOfRange: return fmt::format("column {} holds a number out of range", column);
    case Kind::InvalidText: return fmt::format("column {} holds text that is not valid UTF-8", column);
    case Kind::ParameterCount: return "a statement was given the wrong number of parameters";
    case Kind::NulInPath: return "the database path holds a NUL byte";
    }
    return "unknown database failure";
}

std::string DatabaseError::diagnostic() const {
    switch (kind) {
    case Kind::Sqlite: return fmt::format("Sqlite(code {}, extended {}: {})", primary_code(), code, display());
    case Kind::NoRow: return "NoRow";
    case Kind::WrongType: return fmt::format("WrongType(column {})", column);
    case Kind::OutOfRange: return fmt::format("OutOfRange(column {})", column);
    case Kind::InvalidText: return fmt::format("InvalidText(column {})", column);
    case Kind::ParameterCount: return "ParameterCount";
    case Kind::NulInPath: return "NulInPath";
    }
    return "Unknown";
}

std::string StoreError::display() const {
    switch (kind_) {
    case Kind::Database: return "local database error: " + database_->display();
    case Kind::InvalidRow: return "a saved row is damaged";
    case Kind::InvalidEnrollment: return "the saved connection is damaged";
    case Kind::ServerNotAllowed: return "the saved server address is not allowed";
    case Kind::TooLargeToSave:
        return "This plan is too large to save. Use shorter block names, or import a smaller routine file.";
    }
    return {};
}

std::string StoreError::diagnostic() const {
    switch (kind_) {
    case Kind::Database: return "Database(" + database_->diagnostic() + ")";
    case Kind::InvalidRow: return "InvalidRow";
    case Kind::InvalidEnrollment: return "InvalidEnrollment";
    case Kind::ServerNotAllowed: return "ServerNotAllowed";
    case Kind::TooLargeToSave: return "TooLargeToSave";
    }
    return {};
}

std::string SealError::display() const {
    switch (kind) {
    case Kind::InvalidPublicKey: return "the organization public key must be 32 bytes";
    case Kind::SealFailed: return "sealing the screenshot failed";
    }
    return {};
}

std::string SealError::diagnostic() const {
    switch (kind) {
    case Kind::InvalidPublicKey: return "InvalidPublicKey";
    case Kind::SealFailed: return "SealFailed";
    }
    return {};
}

std::string UsageError::display() const {
    switch (kind_) {
    case Kind::Crypto: return seal_->display();
    case Kind::Encoding: return "the app usage summary could not be encoded";
    case Kind::TooLarge: return "the app usage summary is too large";
    }
    return {};
}

std::string UsageError::diagnostic() const {
    switch (kind_) {
    case Kind::Crypto: return "Crypto(" + seal_->diagnostic() + ")";
    case Kind::Encoding: return "Encoding";
    case Kind::TooLarge: return "TooLarge";
    }
    return {};
}

EngineError EngineError::of(Kind k) {
    // Store and AppUsage always carry their cause; asking for them bare is a programming slip
    // that should still give a readable error rather than a crash.
    if (k == Kind::Store) return EngineError(StoreError::invalid_row());
    if (k == Kind::AppUsage) return EngineError(UsageError::encoding());
    return EngineError(k);
}

std::string EngineError::display() const {
    switch (kind_) {
    case Kind::Store: return store_->display();
    case Kind::AppUsage: return usage_->display();
    case Kind::NotEnrolled: return "Enroll this computer before starting the timer.";
    case Kind::Revoked: return "This device was revoked. Ask for a new invitation link.";
    case Kind::PendingUploads:
        return "Wait until Quenlor Varez finishes uploading your time and screenshots, then connect again.";
    case Kind::StateUnreadable: return "Quenlor Varez cannot read its data on this computer.";
    case Kind::SetAsideFailed:
        return "Quenlor Varez could not move its old data. Check that the disk has free space and try again.";
    case Kind::NoteLocked: return "Pause the timer to change the note.";
    case Kind::InstallingUpdate: return "Quenlor Varez is installing an update. Try again in a moment.";
    case Kind::PreviewSent: return "This screenshot was already sent.";
    case Kind::Poisoned: return "internal state lock is poisoned";
    }
    return {};
}

std::string EngineError::diagnostic() const {
    switch (kind_) {
    case Kind::Store: return "Store(" + store_->diagnostic() + ")";
    case Kind::AppUsage: return "AppUsage(" + usage_->diagnostic() + ")";
    case Kind::NotEnrolled: return "NotEnrolled";
    case Kind::Revoked: return "Revoked";
    case Kind::PendingUploads: return "PendingUploads";
    case Kind::StateUnreadable: return "StateUnreadable";
    case Kind::SetAsideFailed: return "SetAsideFailed";
    case Kind::NoteLocked: return "NoteLocked";
    case Kind::InstallingUpdate: return "InstallingUpdate";
    case Kind::PreviewSent: return "PreviewSent";
    case Kind::Poisoned: return "Poisoned";
    }
    return {};
}

std::string_view display(LocalStateProblem p) {
    switch (p) {
    case LocalStateProblem::database_unreadable: return "database_unreadable";
    case LocalStateProblem::database_unavailable: return "database_unavailable";
    case LocalStateProblem::enrollment_invalid: return "enrollment_invalid";
    case LocalStateProblem::server_not_allowed: return "server_not_allowed";
    case LocalStateProblem::queue_without_organization: return "queue_without_organization";
    case LocalStateProblem::credential_missing: return "credential_missing";
    case LocalStateProblem::keychain_unavailable: return "keychain_unavailable";
    case LocalStateProblem::client_unavailable: return "client_unavailable";
    }
    return {};
}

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

std::string_view display(PlanError e) {
    switch (e) {
    case PlanError::InvalidDay: return "the day is not a valid date";
    case PlanError::InvalidOffset: return "the time zone offset is not valid";
    case PlanError::LockPoisoned: return "the local database lock is poisoned";
    case PlanError::NotConnected: return "you are not connected to a server";
    case PlanError::InvalidWeekday: return "the day of the week is not valid";
    case PlanError::BreakLength: return "a break lasts from 1 minute to 24 hours";
    case PlanError::NoticeMissing:
        return "Your organization's server does not have this privacy notice yet. Ask the owner to update the "
               "server, then try again.";
    }
    return {};
}

std::string_view display(RoutineExchangeError e) {
    switch (e) {
    case RoutineExchangeError::LockPoisoned: return "the local database lock is poisoned";
    case RoutineExchangeError::DialogStopped: return "the file dialog stopped unexpectedly. Try again.";
    case RoutineExchangeError::NotAFile: return "the chosen location is not a file on this computer";
    case RoutineExchangeError::ImportClosed: return "this import is no longer open. Choose the file again.";
    case RoutineExchangeError::WriteFailed: return "the routines could not be written to that file";
    case RoutineExchangeError::PrepareFailed: return "the routines could not be prepared for export";
    }
    return {};
}

std::string store_error_text(const StoreError& e) { return e.display(); }
void plan_error_text(PlanError e, std::string& out) { out += display(e); }
void routine_exchange_error_text(RoutineExchangeError e, std::string& out) { out += display(e); }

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
