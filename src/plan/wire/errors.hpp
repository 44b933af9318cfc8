#pragma once
// The failures of exporting routines to a file and importing them: a user sentence each.
#include <cstdint>
#include <string_view>

namespace qv {

enum class RoutineExchangeError : std::uint8_t {
    LockPoisoned = 0,
    DialogStopped = 1,
    NotAFile = 2,
    ImportClosed = 3,
    WriteFailed = 4,
    PrepareFailed = 5,
};
std::string_view display(RoutineExchangeError e);

}  // namespace qv
