#include "engine/errors.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(EngineErrorTexts, SentencesAndDiagnostics) {
    using K = EngineError::Kind;
    const DatabaseError busy = DatabaseError::sqlite(SQLITE_BUSY, "database is locked");
    const SealError bad_key{SealError::Kind::InvalidPublicKey};
    const std::vector<std::tuple<EngineError, std::string, std::string>> cases = {
        {EngineError(StoreError::invalid_row()), "a saved row is damaged", "Store(InvalidRow)"},
        {EngineError(busy), "local database error: database is locked",
         "Store(Database(Sqlite(code 5, extended 5: database is locked)))"},
        {EngineError(UsageError(bad_key)), "the organization public key must be 32 bytes",
         "AppUsage(Crypto(InvalidPublicKey))"},
        {EngineError(UsageError(SealError{SealError::Kind::SealFailed})), "sealing the screenshot failed",
         "AppUsage(Crypto(SealFailed))"},
        {EngineError(UsageError::encoding()), "the app usage summary could not be encoded", "AppUsage(Encoding)"},
        {EngineError(UsageError::too_large()), "the app usage summary is too large", "AppUsage(TooLarge)"},
        {EngineError::of(K::NotEnrolled), "Enroll this computer before starting the timer.", "NotEnrolled"},
        {EngineError::of(K::Revoked), "This device was revoked. Ask for a new invitation link.", "Revoked"},
        {EngineError::of(K::PendingUploads),
         "Wait until Quenlor Varez finishes uploading your time and screenshots, then connect again.",
         "PendingUploads"},
        {EngineError::of(K::StateUnreadable), "Quenlor Varez cannot read its data on this computer.",
         "StateUnreadable"},
        {EngineError::of(K::SetAsideFailed),
         "Quenlor Varez could not move its old data. Check that the disk has free space and try again.",
         "SetAsideFailed"},
        {EngineError::of(K::NoteLocked), "Pause the timer to change the note.", "NoteLocked"},
        {EngineError::of(K::InstallingUpdate), "Quenlor Varez is installing an update. Try again in a moment.",
         "InstallingUpdate"},
        {EngineError::of(K::PreviewSent), "This screenshot was already sent.", "PreviewSent"},
        {EngineError::of(K::Quitting), "Quenlor Varez is quitting.", "Quitting"},
        {EngineError::poisoned(), "internal state lock is poisoned", "Poisoned"},
    };
    for (const auto& [e, display, diagnostic] : cases) {
        EXPECT_EQ(e.display(), display);
        EXPECT_EQ(e.diagnostic(), diagnostic);
    }
    EXPECT_EQ(SealError{SealError::Kind::SealFailed}.diagnostic(), "SealFailed");
    EXPECT_EQ(UsageError(bad_key).diagnostic(), "Crypto(InvalidPublicKey)");
}

TEST(EngineErrorTexts, StoreFailuresKeepTheirValue) {
    const EngineError engine(StoreError::server_not_allowed());
    ASSERT_NE(engine.store(), nullptr);
    EXPECT_EQ(engine.store() ? engine.store()->kind() : StoreError::Kind::InvalidRow,
              StoreError::Kind::ServerNotAllowed);
    EXPECT_EQ(EngineError::poisoned().store(), nullptr);
    EXPECT_EQ(EngineError(UsageError::encoding()).store(), nullptr);

    // Asked for bare, the carrying variants still read as their kind with a readable text.
    EXPECT_EQ(EngineError::of(EngineError::Kind::Store).diagnostic(), "Store(InvalidRow)");
    EXPECT_EQ(EngineError::of(EngineError::Kind::AppUsage).diagnostic(), "AppUsage(Encoding)");
}

}  // namespace
}  // namespace qv
