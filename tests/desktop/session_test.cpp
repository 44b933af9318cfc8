// Session services: the single instance across real processes, link handling, desktop
// notifications to a fake service on the test bus, and the tray.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gio/gdesktopappinfo.h>

#include "desktop/harness.hpp"
#include "desktop/links.hpp"
#include "desktop/notify.hpp"
#include "desktop/tray.hpp"

namespace qv::desktop::test {
namespace {

namespace fs = std::filesystem;

fs::path temp_dir(const char* name) {
  auto p = fs::temp_directory_path() / fmt::format("qv-{}-{}", name, getpid());
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

pid_t spawn(const std::vector<std::string>& args, const fs::path& cwd) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

std::optional<int> wait_exit(pid_t pid, int timeout_ms) {
  for (int i = 0; i < timeout_ms / 10; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::optional<int>(-1);
    }
    g_usleep(10000);
  }
  return std::nullopt;
}

std::vector<Json> read_lines(const fs::path& p) {
  std::ifstream in(p);
  std::vector<Json> out;
  for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
  return out;
}

TEST(SingleInstance, SecondStartHandsItsArgumentsAndFolderToTheFirstAndExitsZero) {
  const auto dir = temp_dir("instance");
  const auto log = dir / "starts.log";
  setenv("QV_INSTANCE_LOG", log.c_str(), 1);
  const pid_t first = spawn({QV_INSTANCE_HELPER}, dir);
  for (int i = 0; i < 1000 && !fs::exists(log.string() + ".ready"); ++i) g_usleep(10000);
  ASSERT_TRUE(fs::exists(log.string() + ".ready")) << "the first process did not start";

  const auto elsewhere = dir / "some folder";
  fs::create_directories(elsewhere);
  const pid_t second =
      spawn({QV_INSTANCE_HELPER, "kestravon://enroll?server=https%3A%2F%2Fa.test&token=x", "é"},
            elsewhere);
  EXPECT_EQ(wait_exit(second, 10000), 0);
  auto lines = read_lines(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["args"], (Json{QV_INSTANCE_HELPER,
                                    "kestravon://enroll?server=https%3A%2F%2Fa.test&token=x", "é"}));
  EXPECT_EQ(lines[0]["cwd"], elsewhere.string());

  // A start with no arguments is handed over too; "--stop" ends the first with status 0.
  EXPECT_EQ(wait_exit(spawn({QV_INSTANCE_HELPER}, dir), 10000), 0);
  EXPECT_EQ(wait_exit(spawn({QV_INSTANCE_HELPER, "--stop"}, dir), 10000), 0);
  EXPECT_EQ(wait_exit(first, 10000), 0);
  lines = read_lines(log);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1]["args"], (Json{QV_INSTANCE_HELPER}));
  fs::remove_all(dir);
}

TEST(SingleInstance, RestartStartsAFreshPrimaryThatTakesLaterStarts) {
  const auto dir = temp_dir("restart");
  const auto log = dir / "starts.log";
  const auto ready = fs::path(log.string() + ".ready");
  setenv("QV_INSTANCE_LOG", log.c_str(), 1);
  const pid_t first = spawn({QV_INSTANCE_HELPER}, dir);
  for (int i = 0; i < 1000 && !fs::exists(ready); ++i) g_usleep(10000);
  ASSERT_TRUE(fs::exists(ready));
  fs::remove(ready);
  EXPECT_EQ(wait_exit(spawn({QV_INSTANCE_HELPER, "--restart"}, dir), 10000), 0);
  EXPECT_EQ(wait_exit(first, 10000), 0) << "the restarted process ends with status 0";
  for (int i = 0; i < 1000 && !fs::exists(ready); ++i) g_usleep(10000);
  ASSERT_TRUE(fs::exists(ready)) << "the fresh process did not become the primary";
  std::ifstream in(ready);
  pid_t fresh = 0;
  in >> fresh;
  EXPECT_NE(fresh, first);
  // Later starts reach the fresh process, which "--stop" ends.
  EXPECT_EQ(wait_exit(spawn({QV_INSTANCE_HELPER, "--stop"}, dir), 10000), 0);
  for (int i = 0; i < 1000 && kill(fresh, 0) == 0; ++i) g_usleep(10000);
  EXPECT_NE(kill(fresh, 0), 0);
  EXPECT_EQ(read_lines(log).size(), 2u);
  fs::remove_all(dir);
}

TEST(Links, LinkOfAStartIsItsOnlyArgumentOfAKnownScheme) {
  const std::vector<std::string> schemes = {"kestravon"};
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> link;
  };
  const Case cases[] = {
      {{"/bin/qv", "kestravon://enroll?server=https://a.test&token=t"},
       "kestravon://enroll?server=https://a.test&token=t"},
      {{"/bin/qv", "KESTRAVON://enroll"}, "KESTRAVON://enroll"},
      {{"/bin/qv", "https://a.test/join/abc"}, std::nullopt},
      {{"/bin/qv", "kestravon://enroll", "--quit"}, std::nullopt},
      {{"/bin/qv"}, std::nullopt},
      {{"/bin/qv", "not a url"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(link_from_args(c.args, schemes), c.link) << c.args.back();
  EXPECT_EQ(desktop_exec_quote("/opt/Quenlor Varez/a\"b$c%d\\e"),
            "\"/opt/Quenlor Varez/a\\\"b\\$c%%d\\\\e\"");
}

TEST(Links, RegisteringTheSchemeMakesTheAgentTheUsersHandler) {
  // The desktop checks that the entry's program exists: a folder name with a space in it.
  const auto dir = temp_dir("links") / "Quenlor Varez";
  fs::create_directories(dir);
  const fs::path program = dir / "quenlor-varez";
  std::ofstream(program) << "#!/bin/sh\n";
  fs::permissions(program, fs::perms::owner_all);
  SchemeHandler h{"app.kestravon.agent", "Quenlor Varez", program, {"kestravon"}};
  // Another handler the user had for something else stays.
  const fs::path config = g_get_user_config_dir();
  fs::create_directories(config);
  std::ofstream(config / "mimeapps.list")
      << "[Default Applications]\ntext/plain=editor.desktop\n";
  ASSERT_TRUE(register_url_schemes(h));
  ASSERT_TRUE(register_url_schemes(h));  // again: nothing changes

  const auto entry = fs::path(g_get_user_data_dir()) / "applications" / "app.kestravon.agent.desktop";
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  ASSERT_NE(info, nullptr);
  // The Exec line splits, as the desktop's launcher splits it, into the program and the link.
  gchar* exec = g_desktop_app_info_get_string(info, "Exec");
  gchar** argv = nullptr;
  ASSERT_TRUE(g_shell_parse_argv(exec, nullptr, &argv, nullptr)) << exec;
  ASSERT_EQ(g_strv_length(argv), 2u);
  EXPECT_STREQ(argv[0], program.c_str());
  EXPECT_STREQ(argv[1], "%u");
  g_strfreev(argv);
  g_free(exec);
  EXPECT_STREQ(g_desktop_app_info_get_string(info, "MimeType"), "x-scheme-handler/kestravon;");
  g_object_unref(info);

  GKeyFile* kf = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(kf, (config / "mimeapps.list").c_str(), G_KEY_FILE_NONE,
                                        nullptr));
  EXPECT_STREQ(g_key_file_get_string(kf, "Default Applications", "x-scheme-handler/kestravon",
                                     nullptr),
               "app.kestravon.agent.desktop");
  EXPECT_STREQ(g_key_file_get_string(kf, "Default Applications", "text/plain", nullptr),
               "editor.desktop");
  EXPECT_STREQ(g_key_file_get_string(kf, "Added Associations", "x-scheme-handler/kestravon",
                                     nullptr),
               "app.kestravon.agent.desktop;");
  g_key_file_free(kf);

  // The desktop's own lookup now names the agent for the scheme.
  GAppInfo* handler = g_app_info_get_default_for_uri_scheme("kestravon");
  ASSERT_NE(handler, nullptr);
  EXPECT_STREQ(g_app_info_get_id(handler), "app.kestravon.agent.desktop");
  g_object_unref(handler);
}

// A notification service on its own connection to the test bus that records each call.
struct FakeNotifications {
  GDBusConnection* bus = nullptr;
  guint owner = 0, object = 0;
  std::vector<Json> calls;
  bool owned = false;

  FakeNotifications() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    static const char* xml =
        "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
        "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
        "<arg type='u' direction='out'/></method></interface></node>";
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
          const gchar *app, *icon, *summary, *body;
          guint32 replaces = 0;
          gint32 timeout = 0;
          g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body,
                        nullptr, nullptr, &timeout);
          static_cast<FakeNotifications*>(self)->calls.push_back(
              Json{{"app", app}, {"summary", summary}, {"body", body}, {"timeout", timeout}});
          g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 41u));
        },
        nullptr, nullptr, {}};
    object = g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications",
                                               node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    owner = g_bus_own_name_on_connection(
        bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<FakeNotifications*>(self)->owned = true;
        },
        nullptr, this, nullptr);
  }
  ~FakeNotifications() {
    g_bus_unown_name(owner);
    g_dbus_connection_unregister_object(bus, object);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
};

TEST(Notifications, ReachTheFreedesktopServiceOrReportWhyNot) {
  App& app = shared_app();
  std::optional<std::expected<std::uint32_t, std::string>> result;
  notify(app, "Break over", "Press Back to Work when you're ready.",
         [&](auto r) { result = std::move(r); });
  ASSERT_TRUE(pump_until([&] { return result.has_value(); }));
  ASSERT_FALSE(*result) << "no service runs yet";
  EXPECT_FALSE(result->error().empty());

  FakeNotifications fake;
  ASSERT_TRUE(pump_until([&] { return fake.owned; }));
  result.reset();
  // From a worker thread, as the background loop sends them.
  std::thread([&] {
    notify(app, "Quenlor Varez", "Screenshot taken and encrypted.",
           [&](auto r) { result = std::move(r); });
  }).join();
  ASSERT_TRUE(pump_until([&] { return result.has_value(); }));
  ASSERT_TRUE(*result) << result->error();
  EXPECT_EQ(**result, 41u);
  ASSERT_EQ(fake.calls.size(), 1u);
  EXPECT_EQ(fake.calls[0], (Json{{"app", "Quenlor Varez"},
                                 {"summary", "Quenlor Varez"},
                                 {"body", "Screenshot taken and encrypted."},
                                 {"timeout", -1}}));
}

TEST(Tray, MenuItemTextsChangeAndClicksReportTheItem) {
  App& app = shared_app();
  Rgba icon;
  icon.width = icon.height = 16;
  icon.pixels.assign(16 * 16 * 4, 0x80);
  std::vector<std::string> clicked;
  auto tray = create_tray(app,
                          {"main", icon, "Quenlor Varez",
                           {{"toggle", "Start Timer"}, {"open", "Open Quenlor Varez"}, {"quit", "Quit"}}},
                          [&](const std::string& id) { clicked.push_back(id); });
  ASSERT_TRUE(tray) << tray.error();
  EXPECT_TRUE(tray->available());
  // No indicator host runs on the test bus: the agent is told so that it can log it.
  EXPECT_EQ(tray->problem(), "tray_host_missing");
  EXPECT_TRUE(tray->set_item_text("toggle", "Pause Timer"));
  EXPECT_FALSE(tray->set_item_text("nope", "x"));
  EXPECT_FALSE(create_tray(app, {"bad", Rgba{{1, 2, 3}, 16, 16}, "", {}}, {}));
}

}  // namespace
}  // namespace qv::desktop::test
