#include "store/errors.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(StoreErrorTexts, VariantsAndCarriedDatabaseFailures) {
    using K = DatabaseError::Kind;
    const DatabaseError busy = DatabaseError::sqlite(SQLITE_BUSY, "database is locked");
    const std::vector<std::tuple<StoreError, std::string, std::string>> cases = {
        {StoreError(busy), "local database error: database is locked",
         "Database(Sqlite(code 5, extended 5: database is locked))"},
        {StoreError(DatabaseError::sqlite(SQLITE_IOERR_WRITE, "disk I/O error")),
         "local database error: disk I/O error", "Database(Sqlite(code 10, extended 778: disk I/O error))"},
        {StoreError(DatabaseError::access(K::WrongType, 3)),
         "local database error: column 3 holds a value of the wrong type", "Database(WrongType(column 3))"},
        {StoreError(DatabaseError::access(K::OutOfRange, 0)),
         "local database error: column 0 holds a number out of range", "Database(OutOfRange(column 0))"},
        {StoreError(DatabaseError::access(K::InvalidText, 2)),
         "local database error: column 2 holds text that is not valid UTF-8", "Database(InvalidText(column 2))"},
        {StoreError(DatabaseError::access(K::ParameterCount)),
         "local database error: a statement was given the wrong number of parameters", "Database(ParameterCount)"},
        {StoreError(DatabaseError::access(K::NulInPath)), "local database error: the database path holds a NUL byte",
         "Database(NulInPath)"},
        {StoreError::invalid_row(), "a saved row is damaged", "InvalidRow"},
        {StoreError::invalid_enrollment(), "the saved connection is damaged", "InvalidEnrollment"},
        {StoreError::server_not_allowed(), "the saved server address is not allowed", "ServerNotAllowed"},
        {StoreError::too_large_to_save(),
         "This plan is too large to save. Use shorter block names, or import a smaller routine file.",
         "TooLargeToSave"},
    };
    for (const auto& [e, display, diagnostic] : cases) {
        EXPECT_EQ(e.display(), display);
        EXPECT_EQ(e.diagnostic(), diagnostic);
        EXPECT_EQ(store_error_text(e), display);
    }
}

TEST(StoreErrorTexts, SqliteFailureWithoutMessageUsesSqliteText) {
    EXPECT_EQ(StoreError(DatabaseError::sqlite(SQLITE_NOTADB)).display(),
              std::string("local database error: ") + sqlite3_errstr(SQLITE_NOTADB));
    // Layer failures have their own short descriptions.
    EXPECT_EQ(StoreError(DatabaseError::access(DatabaseError::Kind::NoRow)).display(),
              "local database error: a required row is missing");
    EXPECT_EQ(DatabaseError::access(DatabaseError::Kind::NoRow).diagnostic(), "NoRow");
}

TEST(StoreErrorTexts, CauseIsTheDatabaseErrorOnly) {
    const DatabaseError full = DatabaseError::sqlite(SQLITE_FULL, "database or disk is full");
    const StoreError store(full);
    const DatabaseError* cause = store.cause();
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause ? cause->code : 0, SQLITE_FULL);
    EXPECT_EQ(StoreError::invalid_row().cause(), nullptr);
}

TEST(StoreErrorTexts, AccessFailuresAreThoseOfTheFileNotItsContent) {
    for (int code : {SQLITE_PERM, SQLITE_BUSY, SQLITE_LOCKED, SQLITE_NOMEM, SQLITE_READONLY, SQLITE_IOERR_READ,
                     SQLITE_FULL, SQLITE_CANTOPEN})
        EXPECT_TRUE(is_access_failure(DatabaseError::sqlite(code))) << code;
    for (int code : {SQLITE_CORRUPT, SQLITE_NOTADB, SQLITE_CONSTRAINT, SQLITE_ERROR})
        EXPECT_FALSE(is_access_failure(DatabaseError::sqlite(code))) << code;
    EXPECT_FALSE(is_access_failure(DatabaseError::access(DatabaseError::Kind::NoRow)));
}

TEST(StoreErrorTexts, LocalStateProblems) {
    const std::vector<std::tuple<LocalStateProblem, std::string, bool, bool>> cases = {
        {LocalStateProblem::database_unreadable, "database_unreadable", true, false},
        {LocalStateProblem::database_unavailable, "database_unavailable", false, false},
        {LocalStateProblem::enrollment_invalid, "enrollment_invalid", true, false},
        {LocalStateProblem::server_not_allowed, "server_not_allowed", true, false},
        {LocalStateProblem::queue_without_organization, "queue_without_organization", true, false},
        {LocalStateProblem::credential_missing, "credential_missing", true, false},
        {LocalStateProblem::keychain_unavailable, "keychain_unavailable", false, true},
        {LocalStateProblem::client_unavailable, "client_unavailable", false, true},
    };
    for (const auto& [p, code, set_aside, readable] : cases) {
        EXPECT_EQ(display(p), code);
        EXPECT_EQ(allows_set_aside(p), set_aside) << code;
        EXPECT_EQ(leaves_data_readable(p), readable) << code;
    }
}

}  // namespace
}  // namespace qv
