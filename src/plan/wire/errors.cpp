#include "plan/wire/errors.hpp"

#include <array>

#include "base/enum_table.hpp"

namespace qv {

namespace {

constexpr auto kExchangeTexts = std::to_array<EnumText<RoutineExchangeError>>({
    {RoutineExchangeError::LockPoisoned, "LockPoisoned", "the local database lock is poisoned"},
    {RoutineExchangeError::DialogStopped, "DialogStopped", "the file dialog stopped unexpectedly. Try again."},
    {RoutineExchangeError::NotAFile, "NotAFile", "the chosen location is not a file on this computer"},
    {RoutineExchangeError::ImportClosed, "ImportClosed", "this import is no longer open. Choose the file again."},
    {RoutineExchangeError::WriteFailed, "WriteFailed", "the routines could not be written to that file"},
    {RoutineExchangeError::PrepareFailed, "PrepareFailed", "the routines could not be prepared for export"},
});
static_assert(covers_in_order(kExchangeTexts));

}  // namespace

std::string_view display(RoutineExchangeError e) { return sentence_of(kExchangeTexts, e); }

}  // namespace qv
