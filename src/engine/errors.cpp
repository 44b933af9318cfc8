#include "engine/errors.hpp"

#include <array>

#include <fmt/format.h>

#include "base/enum_table.hpp"

namespace qv {

namespace {

using SealKind = SealError::Kind;
using UsageKind = UsageError::Kind;
using EngineKind = EngineError::Kind;

constexpr auto kSealTexts = std::to_array<EnumText<SealKind>>({
    {SealKind::InvalidPublicKey, "InvalidPublicKey", "the organization public key must be 32 bytes"},
    {SealKind::SealFailed, "SealFailed", "sealing the screenshot failed"},
});
static_assert(covers_in_order(kSealTexts));

// Crypto's sentence is the seal failure's own.
constexpr auto kUsageTexts = std::to_array<EnumText<UsageKind>>({
    {UsageKind::Crypto, "Crypto", ""},
    {UsageKind::Encoding, "Encoding", "the app usage summary could not be encoded"},
    {UsageKind::TooLarge, "TooLarge", "the app usage summary is too large"},
});
static_assert(covers_in_order(kUsageTexts));

// Store's and AppUsage's sentences are those of the value they carry.
constexpr auto kEngineTexts = std::to_array<EnumText<EngineKind>>({
    {EngineKind::Store, "Store", ""},
    {EngineKind::AppUsage, "AppUsage", ""},
    {EngineKind::NotEnrolled, "NotEnrolled", "Enroll this computer before starting the timer."},
    {EngineKind::Revoked, "Revoked", "This device was revoked. Ask for a new invitation link."},
    {EngineKind::PendingUploads, "PendingUploads",
     "Wait until Quenlor Varez finishes uploading your time and screenshots, then connect again."},
    {EngineKind::StateUnreadable, "StateUnreadable", "Quenlor Varez cannot read its data on this computer."},
    {EngineKind::SetAsideFailed, "SetAsideFailed",
     "Quenlor Varez could not move its old data. Check that the disk has free space and try again."},
    {EngineKind::NoteLocked, "NoteLocked", "Pause the timer to change the note."},
    {EngineKind::InstallingUpdate, "InstallingUpdate", "Quenlor Varez is installing an update. Try again in a moment."},
    {EngineKind::PreviewSent, "PreviewSent", "This screenshot was already sent."},
    {EngineKind::Quitting, "Quitting", "Quenlor Varez is quitting."},
    {EngineKind::Poisoned, "Poisoned", "internal state lock is poisoned"},
});
static_assert(covers_in_order(kEngineTexts));

}  // namespace

std::string SealError::display() const { return std::string(sentence_of(kSealTexts, kind)); }
std::string SealError::diagnostic() const { return std::string(name_of(kSealTexts, kind)); }

std::string UsageError::display() const {
    if (seal_) return seal_->display();
    return std::string(sentence_of(kUsageTexts, kind_));
}

std::string UsageError::diagnostic() const {
    if (seal_) return fmt::format("{}({})", name_of(kUsageTexts, kind_), seal_->diagnostic());
    return std::string(name_of(kUsageTexts, kind_));
}

EngineError EngineError::of(Kind k) {
    // Store and AppUsage always carry their cause; asking for them bare is a programming slip
    // that should still give a readable error rather than a crash.
    if (k == Kind::Store) return EngineError(StoreError::invalid_row());
    if (k == Kind::AppUsage) return EngineError(UsageError::encoding());
    return EngineError(k);
}

std::string EngineError::display() const {
    if (store_) return store_->display();
    if (usage_) return usage_->display();
    return std::string(sentence_of(kEngineTexts, kind_));
}

std::string EngineError::diagnostic() const {
    if (store_) return fmt::format("{}({})", name_of(kEngineTexts, kind_), store_->diagnostic());
    if (usage_) return fmt::format("{}({})", name_of(kEngineTexts, kind_), usage_->diagnostic());
    return std::string(name_of(kEngineTexts, kind_));
}

}  // namespace qv
