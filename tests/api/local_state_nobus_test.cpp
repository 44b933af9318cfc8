// Without a Secret Service the keychain is unavailable: the problem is recorded and a running
// entry keeps running.
#include <gtest/gtest.h>

#include "api/local_state.hpp"
#include "engine/fixture.hpp"
#include "engine/timer.hpp"

namespace qv::api {
namespace {

class NoKeychain : public qv::test::EngineTest {};

TEST_F(NoKeychain, LoadRecordsKeychainUnavailableAndKeepsTheTimerRunning) {
    enroll();
    ASSERT_TRUE(start_time_entry(*core, clock.now, thread_capture_rng()));
    AgentClientSlot clients;
    ASSERT_TRUE(load_agent_client(*ctx, clients));
    EXPECT_EQ(local_state_problem(*core).value(), LocalStateProblem::keychain_unavailable);
    EXPECT_TRUE(timer_running(*core).value());
    EXPECT_FALSE(current_agent_client(clients).has_value());
}

}  // namespace
}  // namespace qv::api
