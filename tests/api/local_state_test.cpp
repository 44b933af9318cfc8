// The start-up client loading and the local-state retry over a real store, the session's
// real keyring and the fake organization server.
#include <gtest/gtest.h>

#include "api/keychain.hpp"
#include "api/local_state.hpp"
#include "api/net_support.hpp"
#include "engine/fixture.hpp"
#include "engine/timer.hpp"
#include "store/entries.hpp"

namespace qv::api {
namespace {

const Uuid kDevice = Uuid::parse("6f1c1f55-2a7e-4d6b-9a0e-3b1d2c4e5f60").value();  // the fixture's enroll()

class LocalState : public qv::test::EngineTest {
protected:
    qv::testing::FakeOrgServer server;
    AgentClientSlot clients;
    ApiContext api{*ctx, clients, ShellHooks{}, test::fake_settings(server)};

    LocalState() {
        ::unsetenv("XDG_SESSION_TYPE");
        ::unsetenv("WAYLAND_DISPLAY");
        (void)delete_device_token(kDevice);
    }
    ~LocalState() override { (void)delete_device_token(kDevice); }

    void enroll_here() { enroll("every_5_min", false, server.base_url()); }
    void set_problem(LocalStateProblem p) {
        set_state([&](EngineState& s) { s.local_state_problem = p; });
    }
    std::optional<LocalStateProblem> problem() { return local_state_problem(*core).value(); }
    bool has_client() { return current_agent_client(clients).has_value(); }
    bool timer_runs() { return timer_running(*core).value(); }

    // Runs the command with its own pool and waits for the refresh it leaves behind.
    CommandResult retry(std::optional<std::filesystem::path> data_dir = std::nullopt) {
        WorkerPool pool(1);
        LocalStateContext local{api, std::move(data_dir), pool};
        return retry_local_state_command(local, json::Value::object());
    }
};

TEST_F(LocalState, StartUpLoadInstallsTheClientFromTheKeychain) {
    enroll_here();
    ASSERT_TRUE(store_device_token(kDevice, "device-token"));
    ASSERT_TRUE(load_agent_client(api));
    auto client = current_agent_client(clients);
    ASSERT_TRUE(client && client->credential());
    EXPECT_EQ(client->credential()->device_token.view(), "device-token");
    EXPECT_EQ(client->credential()->device_id, kDevice);
    EXPECT_EQ(problem(), std::nullopt);
    ASSERT_TRUE(log_state_problem(*ctx));
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(LocalState, MissingOrDamagedCredentialIsRecordedAndPausesTheTimer) {
    for (bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "not text" : "no entry");
        exec("DELETE FROM time_entries");
        exec("DELETE FROM enrollment");
        set_state([](EngineState& s) { s.local_state_problem.reset(); });
        enroll_here();
        (void)delete_device_token(kDevice);
        if (damaged) {
            ASSERT_TRUE(device_credential_entry(kDevice)->set_raw_secret(std::string("\xff\xfe\x00t", 4)));
        }
        ASSERT_TRUE(start_time_entry(*core, clock.now - 60'000, thread_capture_rng()));
        clock.now += 1;
        ASSERT_TRUE(load_agent_client(api));
        EXPECT_EQ(problem(), LocalStateProblem::credential_missing);
        EXPECT_FALSE(timer_runs());
        EXPECT_EQ(scalar("SELECT ended_at FROM time_entries"), clock.now);
        EXPECT_FALSE(has_client());
    }
    ASSERT_TRUE(log_state_problem(*ctx));
    EXPECT_EQ(log_lines(), std::vector<std::string>{"credential_missing"});
}

TEST_F(LocalState, RetryOfAKeychainProblemLoadsTheClientWakesEmitsAndRefreshes) {
    enroll_here();
    ASSERT_TRUE(store_device_token(kDevice, "device-token"));
    set_problem(LocalStateProblem::keychain_unavailable);
    auto reply = retry();
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_TRUE(reply->is_null());
    EXPECT_EQ(problem(), std::nullopt);
    EXPECT_TRUE(has_client());
    EXPECT_EQ(port.wakes, 1);
    // The retry's own "status-changed" and the one after the capture-status refresh.
    EXPECT_EQ(port.status_changed, 2);
    EXPECT_EQ(server.requests_to("GET", "/v1/agent/config").size(), 1u);
}

TEST_F(LocalState, RetryWhileNotEnrolledKeepsTheProblemAndStillReports) {
    set_problem(LocalStateProblem::keychain_unavailable);
    auto reply = retry();
    ASSERT_TRUE(reply && reply->is_null());
    EXPECT_EQ(problem(), LocalStateProblem::keychain_unavailable);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"keychain_unavailable"});
    EXPECT_EQ(port.wakes, 1);
    EXPECT_EQ(port.status_changed, 2);
}

TEST_F(LocalState, RetryLeavesProblemsThatNeedTheSetAsideAlone) {
    enroll_here();
    ASSERT_TRUE(store_device_token(kDevice, "device-token"));
    set_problem(LocalStateProblem::enrollment_invalid);
    auto reply = retry();
    ASSERT_TRUE(reply && reply->is_null());
    EXPECT_EQ(problem(), LocalStateProblem::enrollment_invalid);
    EXPECT_FALSE(has_client());
    EXPECT_EQ(log_lines(), std::vector<std::string>{"enrollment_invalid"});
    EXPECT_EQ(port.wakes, 1);
}

TEST_F(LocalState, RetryOfAnUnavailableDatabaseReopensTheFileOrRecordsTheNewKind) {
    exec("INSERT INTO activity_events (code, at) VALUES ('app_opened', 1)");  // in the file
    ASSERT_TRUE(use_memory_database(*core, LocalStateProblem::database_unavailable));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM activity_events"), 0);
    std::ofstream(dir() / "not-a-folder") << "x";
    auto reply = retry(dir() / "not-a-folder");
    ASSERT_TRUE(reply && reply->is_null());
    EXPECT_TRUE(problem().has_value());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM activity_events"), 0);  // still in memory

    reply = retry(dir() / "data");
    ASSERT_TRUE(reply && reply->is_null());
    EXPECT_EQ(problem(), std::nullopt);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM activity_events"), 1);
}

TEST_F(LocalState, PoisonedStateLockIsTheReply) {
    core->state.mark_poisoned();
    auto reply = retry();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "internal state lock is poisoned");
    EXPECT_EQ(port.wakes, 0);
}

}  // namespace
}  // namespace qv::api
