// The 600 s capture-status loop against the fake organization server: the first refresh at
// start-up, then one per interval, each followed by "status-changed".
#include <gtest/gtest.h>

#include "api/net_support.hpp"
#include "api/refresh_loop.hpp"
#include "engine/fixture.hpp"

namespace qv::api {
namespace {

using namespace std::chrono_literals;

// Waiting moves the clock by the whole wait; the third wait ends the loop.
class CountingSleeper final : public Sleeper {
public:
    explicit CountingSleeper(qv::test::FakeClock& clock) : clock_(clock) {}
    std::vector<std::chrono::milliseconds> waits;
    std::stop_source stop;
    WaitResult wait(std::chrono::milliseconds d, std::stop_token, WakeSignal*) override {
        waits.push_back(d);
        clock_.now += d.count();
        if (waits.size() == 3) {
            stop.request_stop();
            return WaitResult::Stopped;
        }
        return WaitResult::TimedOut;
    }

private:
    qv::test::FakeClock& clock_;
};

class RefreshLoop : public qv::test::EngineTest {
protected:
    qv::testing::FakeOrgServer server;
    AgentClientSlot clients;
    ApiContext api{*ctx, clients, ShellHooks{}, test::fake_settings(server)};
};

TEST_F(RefreshLoop, RefreshesAtOnceThenEvery600Seconds) {
    ::unsetenv("XDG_SESSION_TYPE");
    ::unsetenv("WAYLAND_DISPLAY");
    enroll("every_5_min", false, server.base_url());
    install_agent_client(clients, slots,
                         build_agent_client(test::fake_url(server), Uuid::random_v4(), SecretBuffer::copy_of("tok"),
                                            test::fake_settings(server))
                             .value());
    CountingSleeper sleeper(clock);
    CaptureStatusLoop::run(api, clock, sleeper, sleeper.stop.get_token());
    EXPECT_EQ(sleeper.waits, (std::vector<std::chrono::milliseconds>{600s, 600s, 600s}));
    EXPECT_EQ(server.requests_to("GET", "/v1/agent/config").size(), 3u);
    EXPECT_EQ(port.status_changed, 3);
}

}  // namespace
}  // namespace qv::api
