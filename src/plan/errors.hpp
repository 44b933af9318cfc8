#pragma once
// The failures of the day-plan, break and privacy-notice commands: a user sentence each.
#include <cstdint>
#include <string>

namespace qv {

enum class PlanError : std::uint8_t {
    InvalidDay = 0,
    InvalidOffset = 1,
    LockPoisoned = 2,
    NotConnected = 3,
    InvalidWeekday = 4,
    BreakLength = 5,
    NoticeMissing = 6,
    OtherDay = 7,
};

// Appends the sentence of the error to a reply text.
void plan_error_text(PlanError e, std::string& out);

}  // namespace qv
