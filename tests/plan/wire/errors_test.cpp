#include "plan/wire/errors.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(RoutineExchangeErrorTexts, Sentences) {
    const std::vector<std::pair<RoutineExchangeError, std::string>> cases = {
        {RoutineExchangeError::LockPoisoned, "the local database lock is poisoned"},
        {RoutineExchangeError::DialogStopped, "the file dialog stopped unexpectedly. Try again."},
        {RoutineExchangeError::NotAFile, "the chosen location is not a file on this computer"},
        {RoutineExchangeError::ImportClosed, "this import is no longer open. Choose the file again."},
        {RoutineExchangeError::WriteFailed, "the routines could not be written to that file"},
        {RoutineExchangeError::PrepareFailed, "the routines could not be prepared for export"},
    };
    for (const auto& [e, text] : cases) EXPECT_EQ(display(e), text);
}

}  // namespace
}  // namespace qv
