#include "plan/errors.hpp"

#include <array>

#include "base/enum_table.hpp"

namespace qv {

namespace {

constexpr auto kPlanTexts = std::to_array<EnumText<PlanError>>({
    {PlanError::InvalidDay, "InvalidDay", "the day is not a valid date"},
    {PlanError::InvalidOffset, "InvalidOffset", "the time zone offset is not valid"},
    {PlanError::LockPoisoned, "LockPoisoned", "the local database lock is poisoned"},
    {PlanError::NotConnected, "NotConnected", "you are not connected to a server"},
    {PlanError::InvalidWeekday, "InvalidWeekday", "the day of the week is not valid"},
    {PlanError::BreakLength, "BreakLength", "a break lasts from 1 minute to 24 hours"},
    {PlanError::NoticeMissing, "NoticeMissing",
     "Your organization's server does not have this privacy notice yet. Ask the owner to update the server, then "
     "try again."},
    {PlanError::OtherDay, "OtherDay", "This plan is for another day. It has been reloaded."},
});
static_assert(covers_in_order(kPlanTexts));

}  // namespace

void plan_error_text(PlanError e, std::string& out) { out += sentence_of(kPlanTexts, e); }

}  // namespace qv
