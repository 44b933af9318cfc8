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
    // Shown at once, the popover may still be loading its page.
    EXPECT_TRUE(agent.wait_eval(
        "main",
        "return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(document.readyState))))",
        "complete"));
#ifndef QV_E2E_PLACEHOLDER_UI
    // Content that grows while the popover shows: the compositor placed the window for the
    // height it came on screen with (480, as no height was reported yet), so it grows no further
    // and its page scrolls.
    ASSERT_EQ(agent.value_of("main",
                             "const d = document.createElement('div'); d.style.height = '2000px'; "
                             "document.querySelector('.window-content').append(d); return true"),
              true);
    std::this_thread::sleep_for(1500ms);
    EXPECT_LE(agent.window("main").value("height", 0.0), 480);
    EXPECT_EQ(
        agent.value_of("main", "const m = document.querySelector('.window'); return m.scrollHeight > m.clientHeight"),
        true);
#endif
    // The compositor's picture of the popover, kept as the test's artifact.
    const std::string shot = std::string(QV_E2E_ARTIFACTS) + "/wayland-popover.png";
    std::filesystem::create_directories(QV_E2E_ARTIFACTS);
    EXPECT_EQ(std::system(("grim '" + shot + "'").c_str()), 0);
    EXPECT_GT(std::filesystem::file_size(shot), 0u);
    EXPECT_EQ(agent.invoke("quit_app")["ok"], true);
    EXPECT_EQ(agent.wait_exit(15s), 0);
}

}  // namespace
}  // namespace qv::e2e
