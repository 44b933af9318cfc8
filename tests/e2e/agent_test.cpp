// The real agent under Xvfb with a session bus and an unlocked keychain, each test in a fresh
// HOME: the first start, the hand-off of later starts, and recovery after a hard kill.
#include <sys/stat.h>

#include <array>
#include <fstream>

#include "api/keychain.hpp"
#include "base/uuid.hpp"
#include "harness.hpp"
#include "store/open.hpp"
#include "store/sqlite.hpp"

namespace qv::e2e {
namespace {

constexpr const char* kDeviceId = "6f1c1f55-2a7e-4d6b-9a0e-3b1d2c4e5f60";

// An enrolled computer, as a completed enrollment leaves it: the row and the device token.
void seed_enrollment(const Home& home) {
  auto db = open_database_file(home.data_dir());
  ASSERT_TRUE(db.has_value());
  std::array<std::uint8_t, 32> key{};
  key.fill(7);
  auto st = db->prepare(
      "INSERT INTO enrollment (id, server_url, device_id, organization_name, member_name, public_key, "
      "capture_template, idle_minutes, track_app_usage) VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, 15, 0)");
  ASSERT_TRUE(st.has_value());
  ASSERT_TRUE(st->bind_all(std::string("https://agent.example.test:8443"), std::string(kDeviceId),
                           std::string("Acme"), std::string("Ana"), std::span<const std::uint8_t>(key),
                           std::string("every_5_min")));
  ASSERT_TRUE(st->run().has_value());
  ASSERT_TRUE(api::store_device_token(*Uuid::parse(kDeviceId), "device-token-for-tests").has_value());
}

// Reads the file as it is, without the repairs that opening it for the agent makes.
std::int64_t query_int(const Home& home, const std::string& sql) {
  auto db = Database::open((home.data_dir() / "agent.sqlite3").string());
  if (!db) throw std::runtime_error("the store did not open");
  auto st = db->prepare(sql);
  if (!st) throw std::runtime_error("bad query " + sql);
  auto has = st->step();
  if (!has || !*has) throw std::runtime_error("no row: " + sql);
  return *st->int64(0);
}

TEST(Agent, FirstStartShowsThePopoverAndQuitEndsIt) {
  Home home;
  Agent agent(home);
  agent.connect();
  EXPECT_TRUE(agent.wait_visible("main", 5s)) << "the popover did not open for a computer that is not enrolled";
  auto main = agent.window("main");
  EXPECT_EQ(main["width"], 340.0);
  auto status = agent.invoke("agent_status", {{"dayStartMs", 0}});
  ASSERT_TRUE(status["ok"].get<bool>()) << status.dump();
  EXPECT_EQ(status["value"]["enrolled"], false);
  auto title = agent.eval("main", "return document.title");
  EXPECT_EQ(title["value"], "Quenlor Varez");

  // Only "--quit" exactly is a quit request; anything else shows the popover.
  for (const char* near : {"--Quit", "-quit", "--quit=1"}) {
    const pid_t other = Agent::spawn(home, {near});
    EXPECT_EQ(Agent::wait_exit(other, 10s), 0) << near;
    EXPECT_TRUE(agent.alive()) << near;
  }

  const pid_t quitter = Agent::spawn(home, {"--quit"});
  EXPECT_EQ(Agent::wait_exit(quitter, 10s), 0);
  EXPECT_EQ(agent.wait_exit(15s), 0);
  struct stat st {};
  ASSERT_EQ(::stat((home.data_dir() / "instance.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Agent, UnreadableStoreStartsInMemoryAndShowsTheProblem) {
  Home home;
  std::filesystem::create_directories(home.data_dir());
  { std::ofstream(home.data_dir() / "agent.sqlite3") << std::string(4096, 'x'); }
  Agent agent(home);
  agent.connect();
  EXPECT_TRUE(agent.wait_visible("main", 5s));
  auto status = agent.invoke("agent_status", {{"dayStartMs", 0}});
  ASSERT_EQ(status["ok"], true) << status.dump();
  EXPECT_EQ(status["value"]["stateProblem"], "database_unreadable");
  // Moving the data aside starts over on a fresh file.
  EXPECT_EQ(agent.invoke("set_aside_local_state")["ok"], true);
  status = agent.invoke("agent_status", {{"dayStartMs", 0}});
  EXPECT_EQ(status["value"]["stateProblem"], nullptr);
  EXPECT_TRUE(std::filesystem::exists(home.data_dir() / "set-aside" / "agent.sqlite3"));
  EXPECT_EQ(agent.invoke("quit_app")["ok"], true);
  EXPECT_EQ(agent.wait_exit(15s), 0);
}

TEST(Agent, QuitWithoutARunningAgentEndsAtOnce) {
  Home home;
  const pid_t quitter = Agent::spawn(home, {"--quit"});
  EXPECT_EQ(Agent::wait_exit(quitter, 10s), 0);
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "instance.lock"));
}

TEST(Agent, InvitationLinkOfASecondStartReachesTheFirst) {
  Home home;
  Agent agent(home);
  agent.connect();
  const std::string link = "kestravon://join?server=https%3A%2F%2Fagent.example.test&token=abc";
  const pid_t second = Agent::spawn(home, {link});
  EXPECT_EQ(Agent::wait_exit(second, 10s), 0);
  bool announced = false;
  for (int i = 0; i < 100 && !announced; ++i) {
    for (const auto& e : agent.events()) {
      if (e["event"] == "enrollment-link" && e["payload"] == link) announced = true;
    }
    if (!announced) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(announced);
  auto taken = agent.invoke("take_pending_link");
  EXPECT_EQ(taken["value"], link);
  EXPECT_TRUE(agent.wait_visible("main", 5s));
  EXPECT_EQ(agent.invoke("quit_app")["ok"], true);
  EXPECT_EQ(agent.wait_exit(15s), 0);
}

TEST(Agent, HardKillWhileTheTimerRunsIsClosedAtTheLastHeartbeat) {
  Home home;
  seed_enrollment(home);
  {
    Agent agent(home);
    agent.connect();
    auto started = agent.invoke("start_timer");
    ASSERT_EQ(started["ok"], true) << started.dump();
    auto status = agent.invoke("agent_status", {{"dayStartMs", 0}});
    ASSERT_EQ(status["value"]["running"], true) << status.dump();
    agent.kill9();
  }
  const auto heartbeat = query_int(home, "SELECT ended_at FROM time_entries WHERE is_running = 1");

  Agent again(home);
  again.connect();
  auto status = again.invoke("agent_status", {{"dayStartMs", 0}});
  ASSERT_EQ(status["ok"], true) << status.dump();
  EXPECT_EQ(status["value"]["running"], false);
  ASSERT_TRUE(status["value"]["autoStop"].is_object()) << status.dump();
  EXPECT_EQ(status["value"]["autoStop"]["reason"], "closed");
  EXPECT_EQ(status["value"]["autoStop"]["atMs"], heartbeat);
  EXPECT_EQ(query_int(home, "SELECT COUNT(*) FROM time_entries WHERE is_running = 0 AND ended_at = " +
                                std::to_string(heartbeat)),
            1);
  // Enrolled and healthy: the popover stays hidden at start.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(again.window("main")["visible"], false);
  EXPECT_EQ(again.invoke("quit_app")["ok"], true);
  EXPECT_EQ(again.wait_exit(15s), 0);
}

}  // namespace
}  // namespace qv::e2e
