// The agent under a headless Wayland compositor: it starts and paints its popover.
#include "harness.hpp"

namespace qv::e2e {
namespace {

TEST(AgentOnWayland, StartsAndPaintsItsPopover) {
  ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr);
  Home home;
  Agent agent(home);
  agent.connect();
  EXPECT_TRUE(agent.wait_visible("main", 10s));
  auto painted = agent.eval(
      "main", "return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(document.readyState))))");
  ASSERT_EQ(painted["ok"], true) << painted.dump();
  EXPECT_EQ(painted["value"], "complete");
  EXPECT_EQ(agent.invoke("quit_app")["ok"], true);
  EXPECT_EQ(agent.wait_exit(15s), 0);
}

}  // namespace
}  // namespace qv::e2e
