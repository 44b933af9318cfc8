#include "plan/errors.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(PlanErrorTexts, SentencesAppendToTheReply) {
    const std::vector<std::pair<PlanError, std::string>> cases = {
        {PlanError::InvalidDay, "the day is not a valid date"},
        {PlanError::InvalidOffset, "the time zone offset is not valid"},
        {PlanError::LockPoisoned, "the local database lock is poisoned"},
        {PlanError::NotConnected, "you are not connected to a server"},
        {PlanError::InvalidWeekday, "the day of the week is not valid"},
        {PlanError::BreakLength, "a break lasts from 1 minute to 24 hours"},
        {PlanError::NoticeMissing,
         "Your organization's server does not have this privacy notice yet. Ask the owner to update the server, then "
         "try again."},
        {PlanError::OtherDay, "This plan is for another day. It has been reloaded."},
    };
    for (const auto& [e, text] : cases) {
        std::string out = ">";
        plan_error_text(e, out);
        EXPECT_EQ(out, ">" + text);
    }
}

}  // namespace
}  // namespace qv
