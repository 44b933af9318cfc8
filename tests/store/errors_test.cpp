#include <sqlite3.h>

#include <gtest/gtest.h>

#include "store/errors.hpp"

namespace qv {
namespace {

struct TextCase {
    std::string display;
    std::string diagnostic;
    std::string want_display;
    std::string want_diagnostic;
};

TEST(ErrorTexts, StoreAndEngineVariants) {
    using K = EngineError::Kind;
    const DatabaseError busy = DatabaseError::sqlite(SQLITE_BUSY, "database is locked");
    auto engine = [](K k) { return EngineError::of(k); };
    std::vector<TextCase> cases = {
        {StoreError(busy).display(), StoreError(busy).diagnostic(), "local database error: database is locked",
         "Database(Sqlite(code 5, extended 5: database is locked))"},
        {StoreError::invalid_row().display(), StoreError::invalid_row().diagnostic(), "a saved row is damaged",
         "InvalidRow"},
        {StoreError::invalid_enrollment().display(), StoreError::invalid_enrollment().diagnostic(),
         "the saved connection is damaged", "InvalidEnrollment"},
        {StoreError::server_not_allowed().display(), StoreError::server_not_allowed().diagnostic(),
         "the saved server address is not allowed", "ServerNotAllowed"},
        {EngineError(StoreError::invalid_row()).display(), EngineError(StoreError::invalid_row()).diagnostic(),
         "a saved row is damaged", "Store(InvalidRow)"},
        {EngineError(busy).display(), EngineError(busy).diagnostic(), "local database error: database is locked",
         "Store(Database(Sqlite(code 5, extended 5: database is locked)))"},
        {EngineError(UsageError(SealError{SealError::Kind::InvalidPublicKey})).display(),
         EngineError(UsageError(SealError{SealError::Kind::InvalidPublicKey})).diagnostic(),
         "the organization public key must be 32 bytes", "AppUsage(Crypto(InvalidPublicKey))"},
        {SealError{SealError::Kind::SealFailed}.display(), SealError{SealError::Kind::SealFailed}.diagnostic(),
         "sealing the screenshot failed", "SealFailed"},
        {UsageError::encoding().display(), UsageError::encoding().diagnostic(),
         "the app usage summary could not be encoded", "Encoding"},
        {UsageError::too_large().display(), UsageError::too_large().diagnostic(), "the app usage summary is too large",
         "TooLarge"},
        {engine(K::NotEnrolled).display(), engine(K::NotEnrolled).diagnostic(),
         "Enroll this computer before starting the timer.", "NotEnrolled"},
        {engine(K::Revoked).display(), engine(K::Revoked).diagnostic(),
         "This device was revoked. Ask for a new invitation link.", "Revoked"},
        {engine(K::PendingUploads).display(), engine(K::PendingUploads).diagnostic(),
         "Wait until Quenlor Varez finishes uploading your time and screenshots, then connect again.",
         "PendingUploads"},
        {engine(K::StateUnreadable).display(), engine(K::StateUnreadable).diagnostic(),
         "Quenlor Varez cannot read its data on this computer.", "StateUnreadable"},
        {engine(K::SetAsideFailed).display(), engine(K::SetAsideFailed).diagnostic(),
         "Quenlor Varez could not move its old data. Check that the disk has free space and try again.",
         "SetAsideFailed"},
        {engine(K::NoteLocked).display(), engine(K::NoteLocked).diagnostic(), "Pause the timer to change the note.",
         "NoteLocked"},
        {engine(K::InstallingUpdate).display(), engine(K::InstallingUpdate).diagnostic(),
         "Quenlor Varez is installing an update. Try again in a moment.", "InstallingUpdate"},
        {engine(K::PreviewSent).display(), engine(K::PreviewSent).diagnostic(), "This screenshot was already sent.",
         "PreviewSent"},
        {engine(K::Poisoned).display(), engine(K::Poisoned).diagnostic(), "internal state lock is poisoned",
         "Poisoned"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.display, c.want_display);
        EXPECT_EQ(c.diagnostic, c.want_diagnostic);
    }
}

TEST(ErrorTexts, SqliteFailureWithoutMessageUsesSqliteText) {
    EXPECT_EQ(StoreError(DatabaseError::sqlite(SQLITE_NOTADB)).display(),
              std::string("local database error: ") + sqlite3_errstr(SQLITE_NOTADB));
    // Layer failures have their own short descriptions.
    EXPECT_EQ(StoreError(DatabaseError::access(DatabaseError::Kind::NoRow)).display(),
              "local database error: a required row is missing");
}

TEST(ErrorTexts, CauseIsTheDatabaseErrorOnly) {
    const DatabaseError full = DatabaseError::sqlite(SQLITE_FULL, "database or disk is full");
    const EngineError engine(full);
    const DatabaseError* cause = engine.cause();
    ASSERT_TRUE(cause != nullptr);
    EXPECT_EQ(cause ? cause->code : 0, SQLITE_FULL);
    ASSERT_NE(StoreError(full).cause(), nullptr);
    EXPECT_EQ(StoreError::invalid_row().cause(), nullptr);
    EXPECT_EQ(EngineError(StoreError::invalid_row()).cause(), nullptr);
    EXPECT_EQ(EngineError::poisoned().cause(), nullptr);
}

TEST(ErrorTexts, OneByteEnumerations) {
    const std::vector<std::pair<PlanError, std::string>> plan = {
        {PlanError::InvalidDay, "the day is not a valid date"},
        {PlanError::InvalidOffset, "the time zone offset is not valid"},
        {PlanError::LockPoisoned, "the local database lock is poisoned"},
        {PlanError::NotConnected, "you are not connected to a server"},
        {PlanError::InvalidWeekday, "the day of the week is not valid"},
        {PlanError::BreakLength, "a break lasts from 1 minute to 24 hours"},
        {PlanError::NoticeMissing,
         "Your organization's server does not have this privacy notice yet. Ask the owner to update the server, then "
         "try again."},
    };
    for (const auto& [e, text] : plan) {
        std::string out = ">";
        plan_error_text(e, out);
        EXPECT_EQ(out, ">" + text);
    }
    const std::vector<std::pair<RoutineExchangeError, std::string>> exchange = {
        {RoutineExchangeError::LockPoisoned, "the local database lock is poisoned"},
        {RoutineExchangeError::DialogStopped, "the file dialog stopped unexpectedly. Try again."},
        {RoutineExchangeError::NotAFile, "the chosen location is not a file on this computer"},
        {RoutineExchangeError::ImportClosed, "this import is no longer open. Choose the file again."},
        {RoutineExchangeError::WriteFailed, "the routines could not be written to that file"},
        {RoutineExchangeError::PrepareFailed, "the routines could not be prepared for export"},
    };
    for (const auto& [e, text] : exchange) {
        std::string out;
        routine_exchange_error_text(e, out);
        EXPECT_EQ(out, text);
    }
}

TEST(ErrorTexts, LocalStateProblems) {
    const std::vector<std::tuple<LocalStateProblem, std::string, bool>> cases = {
        {LocalStateProblem::database_unreadable, "database_unreadable", true},
        {LocalStateProblem::database_unavailable, "database_unavailable", false},
        {LocalStateProblem::enrollment_invalid, "enrollment_invalid", true},
        {LocalStateProblem::server_not_allowed, "server_not_allowed", true},
        {LocalStateProblem::queue_without_organization, "queue_without_organization", true},
        {LocalStateProblem::credential_missing, "credential_missing", true},
        {LocalStateProblem::keychain_unavailable, "keychain_unavailable", false},
        {LocalStateProblem::client_unavailable, "client_unavailable", false},
    };
    for (const auto& [p, code, set_aside] : cases) {
        EXPECT_EQ(display(p), code);
        EXPECT_EQ(allows_set_aside(p), set_aside) << code;
    }
}

}  // namespace
}  // namespace qv
