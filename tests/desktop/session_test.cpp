// Session services: the single instance across real processes, link handling, desktop
// notifications to a fake service on the test bus, and the tray.

#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gio/gdesktopappinfo.h>

#include "desktop/harness.hpp"
#include "desktop/links.hpp"
#include "desktop/notify.hpp"
#include "desktop/tray.hpp"
// After the test headers.
#include "desktop/xembed_tray.hpp"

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
        spawn({QV_INSTANCE_HELPER, "kestravon://enroll?server=https%3A%2F%2Fa.test&token=x", "é"}, elsewhere);
    EXPECT_EQ(wait_exit(second, 10000), 0);
    auto lines = read_lines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["args"],
              (Json{QV_INSTANCE_HELPER, "kestravon://enroll?server=https%3A%2F%2Fa.test&token=x", "é"}));
    EXPECT_EQ(lines[0]["cwd"], elsewhere.string());

    // A start with no arguments, and one without a display, are handed over too; "--stop"
    // ends the first with status 0.
    EXPECT_EQ(wait_exit(spawn({QV_INSTANCE_HELPER}, dir), 10000), 0);
    const std::string display = getenv("DISPLAY");
    unsetenv("DISPLAY");
    EXPECT_EQ(wait_exit(spawn({QV_INSTANCE_HELPER, "headless"}, dir), 10000), 0);
    setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(wait_exit(spawn({QV_INSTANCE_HELPER, "--stop"}, dir), 10000), 0);
    EXPECT_EQ(wait_exit(first, 10000), 0);
    lines = read_lines(log);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1]["args"], (Json{QV_INSTANCE_HELPER}));
    EXPECT_EQ(lines[2]["args"], (Json{QV_INSTANCE_HELPER, "headless"}));
    fs::remove_all(dir);
}

struct Started {
    pid_t pid = 0;
    std::string program;
    std::string note;
};

std::optional<Started> wait_ready(const fs::path& ready) {
    for (int i = 0; i < 1000 && !fs::exists(ready); ++i) g_usleep(10000);
    g_usleep(20000);
    std::ifstream in(ready);
    Started s;
    if (!(in >> s.pid >> s.program)) return std::nullopt;
    in.ignore(1);
    std::getline(in, s.note);
    fs::remove(ready);
    return s;
}

TEST(SingleInstance, RestartStartsAFreshPrimaryThatTakesLaterStarts) {
    const auto dir = temp_dir("restart");
    const auto log = dir / "starts.log";
    const auto ready = fs::path(log.string() + ".ready");
    setenv("QV_INSTANCE_LOG", log.c_str(), 1);
    const pid_t first = spawn({QV_INSTANCE_HELPER}, dir);
    const auto first_start = wait_ready(ready);
    ASSERT_TRUE(first_start);
    EXPECT_EQ(first_start->note, "");
    // The fresh process is handed the note; the one it replaces had none.
    EXPECT_EQ(wait_exit(spawn({QV_INSTANCE_HELPER, "--restart-noted=0.7.0"}, dir), 10000), 0);
    EXPECT_EQ(wait_exit(first, 10000), 0) << "the restarted process ends with status 0";
    const auto started = wait_ready(ready);
    ASSERT_TRUE(started) << "the fresh process did not become the primary";
    const pid_t fresh = started->pid;
    EXPECT_NE(fresh, first);
    EXPECT_EQ(started->note, "0.7.0");
    // Later starts reach the fresh process, which "--stop" ends.
    EXPECT_EQ(wait_exit(spawn({QV_INSTANCE_HELPER, "--stop"}, dir), 10000), 0);
    for (int i = 0; i < 1000 && kill(fresh, 0) == 0; ++i) g_usleep(10000);
    EXPECT_NE(kill(fresh, 0), 0);
    EXPECT_EQ(read_lines(log).size(), 2u);
    fs::remove_all(dir);
}

// A restart asked for once the app is ending (an update's install that finished during a
// quit) starts nothing: the quit stands.
TEST(SingleInstance, NoRestartOnceTheAppIsEnding) {
    const auto dir = temp_dir("restart-ending");
    const auto log = dir / "starts.log";
    const auto ready = fs::path(log.string() + ".ready");
    setenv("QV_INSTANCE_LOG", log.c_str(), 1);
    const pid_t first = spawn({QV_INSTANCE_HELPER}, dir);
    ASSERT_TRUE(wait_ready(ready));
    EXPECT_EQ(wait_exit(spawn({QV_INSTANCE_HELPER, "--stop-then-restart"}, dir), 10000), 0);
    EXPECT_EQ(wait_exit(first, 10000), 0);
    g_usleep(1500000);
    EXPECT_FALSE(fs::exists(ready)) << "a fresh process started after the quit";
    const auto lines = read_lines(log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].value("restart_failed", ""), "the app is ending");
    if (fs::exists(ready)) {
        std::ifstream in(ready);
        pid_t fresh = 0;
        if (in >> fresh && fresh > 0) ::kill(fresh, SIGTERM);
    }
    fs::remove_all(dir);
}

TEST(SingleInstance, RestartStartsTheFileTheProgramWasStartedByAndReportsWhenItIsGone) {
    const auto dir = temp_dir("restart-path");
    const auto log = dir / "starts.log";
    const auto ready = fs::path(log.string() + ".ready");
    setenv("QV_INSTANCE_LOG", log.c_str(), 1);
    // Started through a link: the fresh process is started by the same path, not by the file
    // the link points to.
    const auto link = dir / "agent";
    fs::create_symlink(QV_INSTANCE_HELPER, link);
    const pid_t first = spawn({link.string()}, dir);
    ASSERT_TRUE(wait_ready(ready));
    EXPECT_EQ(wait_exit(spawn({QV_INSTANCE_HELPER, "--restart"}, dir), 10000), 0);
    EXPECT_EQ(wait_exit(first, 10000), 0);
    auto fresh = wait_ready(ready);
    ASSERT_TRUE(fresh) << "the fresh process did not start";
    EXPECT_EQ(fresh->program, link.string());

    // With that path gone, the restart fails and says so; the process keeps running and
    // keeps the single-instance name.
    fs::remove(link);
    EXPECT_EQ(wait_exit(spawn({QV_INSTANCE_HELPER, "--restart"}, dir), 10000), 0);
    g_usleep(1000000);
    EXPECT_EQ(kill(fresh->pid, 0), 0) << "the process ended";
    auto lines = read_lines(log);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], (Json{{"restart_failed", "the program could not be started again: its file is gone"}}));
    EXPECT_EQ(wait_exit(spawn({QV_INSTANCE_HELPER, "--stop"}, dir), 10000), 0);
    for (int i = 0; i < 1000 && kill(fresh->pid, 0) == 0; ++i) g_usleep(10000);
    EXPECT_NE(kill(fresh->pid, 0), 0);
    EXPECT_EQ(read_lines(log).size(), 4u) << "the later start reached the running process";
    fs::remove_all(dir);
}

TEST(SingleInstance, UnderAnAppImageRestartStartsTheAppImageFile) {
    const auto dir = temp_dir("restart-appimage");
    const auto log = dir / "starts.log";
    const auto ready = fs::path(log.string() + ".ready");
    setenv("QV_INSTANCE_LOG", log.c_str(), 1);
    const auto appimage = dir / "Quenlor Varez.AppImage";
    const auto started = dir / "appimage-started";
    std::ofstream(appimage) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" << started.string() << "'\n";
    fs::permissions(appimage, fs::perms::owner_all);
    setenv("APPIMAGE", appimage.c_str(), 1);
    const pid_t first = spawn({QV_INSTANCE_HELPER, "--minimized"}, dir);
    unsetenv("APPIMAGE");
    ASSERT_TRUE(wait_ready(ready));
    EXPECT_EQ(wait_exit(spawn({QV_INSTANCE_HELPER, "--restart"}, dir), 10000), 0);
    EXPECT_EQ(wait_exit(first, 10000), 0);
    for (int i = 0; i < 500 && !fs::exists(started); ++i) g_usleep(10000);
    std::ifstream in(started);
    std::vector<std::string> argv;
    for (std::string line; std::getline(in, line);) argv.push_back(line);
    EXPECT_EQ(argv, (std::vector<std::string>{appimage.string(), "--minimized"}));
    fs::remove_all(dir);
}

// The settings that keep GL out of the agent's own views are its choice at each start: the
// fresh process makes it again, and one that found them set would take them for the user's
// and hand them on to every program it opens. A value the user set is passed on unchanged.
TEST(SingleInstance, RestartHandsOnTheUsersEnvironmentButNotTheViewsRenderingSettings) {
    const auto dir = temp_dir("restart-env");
    const auto log = dir / "starts.log";
    const auto ready = fs::path(log.string() + ".ready");
    setenv("QV_INSTANCE_LOG", log.c_str(), 1);
    const auto appimage = dir / "agent.AppImage";
    const auto started = dir / "appimage-started";
    std::ofstream(appimage) << "#!/bin/sh\nprintf '%s\\n' \"GDK_GL=${GDK_GL-unset}\" "
                               "\"WEBKIT_DISABLE_DMABUF_RENDERER=${WEBKIT_DISABLE_DMABUF_RENDERER-unset}\" "
                               "\"WEBKIT_WEB_RENDER_DEVICE_FILE=${WEBKIT_WEB_RENDER_DEVICE_FILE-unset}\" > '"
                            << started.string() << "'\n";
    fs::permissions(appimage, fs::perms::owner_all);
    setenv("APPIMAGE", appimage.c_str(), 1);
    unsetenv("GDK_GL");
    unsetenv("WEBKIT_WEB_RENDER_DEVICE_FILE");
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "0", 1);
    const pid_t first = spawn({QV_INSTANCE_HELPER}, dir);
    unsetenv("APPIMAGE");
    unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    ASSERT_TRUE(wait_ready(ready));
    EXPECT_EQ(wait_exit(spawn({QV_INSTANCE_HELPER, "--restart"}, dir), 10000), 0);
    EXPECT_EQ(wait_exit(first, 10000), 0);
    for (int i = 0; i < 500 && !fs::exists(started); ++i) g_usleep(10000);
    g_usleep(20000);
    std::ifstream in(started);
    std::vector<std::string> env;
    for (std::string line; std::getline(in, line);) env.push_back(line);
    EXPECT_EQ(env, (std::vector<std::string>{"GDK_GL=unset", "WEBKIT_DISABLE_DMABUF_RENDERER=0",
                                             "WEBKIT_WEB_RENDER_DEVICE_FILE=unset"}));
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
    EXPECT_EQ(desktop_exec_quote("/opt/Quenlor Varez/a\"b$c%d\\e"), "\"/opt/Quenlor Varez/a\\\"b\\$c%%d\\\\e\"");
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
    std::ofstream(config / "mimeapps.list") << "[Default Applications]\ntext/plain=editor.desktop\n";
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
    // The toolkit hands out copies: take each into a string and free it.
    auto owned = [](gchar* v) {
        std::string out = v ? v : "";
        g_free(v);
        return out;
    };
    EXPECT_EQ(owned(g_desktop_app_info_get_string(info, "MimeType")), "x-scheme-handler/kestravon;");
    g_object_unref(info);

    GKeyFile* kf = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(kf, (config / "mimeapps.list").c_str(), G_KEY_FILE_NONE, nullptr));
    auto get = [&](const char* group, const char* key) {
        return owned(g_key_file_get_string(kf, group, key, nullptr));
    };
    EXPECT_EQ(get("Default Applications", "x-scheme-handler/kestravon"), "app.kestravon.agent.desktop");
    EXPECT_EQ(get("Default Applications", "text/plain"), "editor.desktop");
    EXPECT_EQ(get("Added Associations", "x-scheme-handler/kestravon"), "app.kestravon.agent.desktop;");
    g_key_file_free(kf);

    // The desktop's own lookup now names the agent for the scheme.
    GAppInfo* handler = g_app_info_get_default_for_uri_scheme("kestravon");
    ASSERT_NE(handler, nullptr);
    EXPECT_STREQ(g_app_info_get_id(handler), "app.kestravon.agent.desktop");
    g_object_unref(handler);
}

// What the desktop does with a link: GLib loads the entry and starts the program at its own
// path with the link as its one argument, whatever the path holds.
TEST(Links, TheDesktopStartsTheHandlerWithTheLinkForEveryPath) {
    const auto dir = temp_dir("exec");
    const std::string link = "kestravon://enroll?server=https://a.test&token=t%20x";
    int n = 0;
    for (const std::string leaf : {"Quenlor Varez/agent", "a/100%", "a/50%%x", "a/$HOME%", "a/\"q\" `x`%", "a/b\\c%",
                                   "a/new\nline\ttab%", "a/100% $(touch pwned)"}) {
        const fs::path program = dir / "programs" / leaf;
        const fs::path out = dir / fmt::format("out-{}", ++n);
        fs::create_directories(program.parent_path());
        std::ofstream(program) << fmt::format(
            "#!/bin/sh\nprintf '%s|%s|%s' \"$0\" \"$#\" \"$1\" > '{0}.part' && mv '{0}.part' '{0}'\n", out.native());
        fs::permissions(program, fs::perms::owner_all);
        ASSERT_TRUE(
            register_url_schemes(SchemeHandler{"app.kestravon.agent", "Quenlor Varez", program, {"kestravon"}}));
        const auto entry = fs::path(g_get_user_data_dir()) / "applications" / "app.kestravon.agent.desktop";
        GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
        ASSERT_NE(info, nullptr) << program;
        GList uris{const_cast<char*>(link.c_str()), nullptr, nullptr};
        GError* error = nullptr;
        EXPECT_TRUE(g_app_info_launch_uris(G_APP_INFO(info), &uris, nullptr, &error)) << (error ? error->message : "");
        if (error) g_error_free(error);
        g_object_unref(info);
        for (int i = 0; i < 200 && !fs::exists(out); ++i) ::usleep(50'000);
        ASSERT_TRUE(fs::exists(out)) << program;
        std::ifstream in(out);
        std::stringstream got;
        got << in.rdbuf();
        EXPECT_EQ(got.str(), program.native() + "|1|" + link);
    }
}

// A damaged list never stops the start: it is set aside and started over, or, where it
// cannot be set aside, left exactly as it was.
TEST(Links, ADamagedListIsSetAsideOrLeftAloneNeverFatal) {
    const auto dir = temp_dir("damaged") / "bin";
    fs::create_directories(dir);
    const fs::path program = dir / "quenlor-varez";
    std::ofstream(program) << "#!/bin/sh\n";
    fs::permissions(program, fs::perms::owner_all);
    SchemeHandler h{"app.kestravon.agent", "Quenlor Varez", program, {"kestravon"}};
    const fs::path config = g_get_user_config_dir();
    fs::create_directories(config);
    const auto list = config / "mimeapps.list";
    const auto aside = config / "mimeapps.list.damaged";
    const std::string damaged = "[Default Applications\n\xff=broken\n";
    auto slurp = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    };

    // Something that is no file is in the copy's way: the list stays as the user had it.
    std::ofstream(list, std::ios::binary) << damaged;
    fs::create_directories(aside / "kept");
    auto left = register_url_schemes(h);
    ASSERT_TRUE(left) << left.error();
    EXPECT_TRUE(left->list_unusable);
    EXPECT_FALSE(left->list_set_aside);
    EXPECT_EQ(slurp(list), damaged);
    EXPECT_TRUE(fs::exists(aside / "kept"));
    fs::remove_all(aside);

    // A copy from an earlier time gives way to the newer one.
    std::ofstream(aside, std::ios::binary) << "older";
    auto moved = register_url_schemes(h);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_TRUE(moved->list_set_aside);
    EXPECT_FALSE(moved->list_unusable);
    EXPECT_EQ(slurp(aside), damaged);
    EXPECT_NE(slurp(list).find("x-scheme-handler/kestravon=app.kestravon.agent.desktop"), std::string::npos);
    fs::remove(aside);
}

// A service on its own connection to the test bus: one object under one owned name.
struct FakeBusService {
    GDBusConnection* bus = nullptr;
    guint owner = 0, object = 0;
    bool owned = false;

    FakeBusService() {
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        bus = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
    }
    FakeBusService(const FakeBusService&) = delete;
    FakeBusService& operator=(const FakeBusService&) = delete;
    void publish(const char* xml, const char* path, const char* name, const GDBusInterfaceVTable* vtable,
                 gpointer self) {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
        object = g_dbus_connection_register_object(bus, path, node->interfaces[0], vtable, self, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        owner = g_bus_own_name_on_connection(
            bus, name, G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer me) { static_cast<FakeBusService*>(me)->owned = true; },
            nullptr, this, nullptr);
    }
    ~FakeBusService() {
        g_bus_unown_name(owner);
        g_dbus_connection_unregister_object(bus, object);
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
};

// A notification service that records each call.
struct FakeNotifications : FakeBusService {
    std::vector<Json> calls;

    FakeNotifications() {
        static const char* xml =
            "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
            "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
            "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
            "<arg type='u' direction='out'/></method></interface></node>";
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
               GDBusMethodInvocation* inv, gpointer self) {
                const gchar *app, *icon, *summary, *body;
                guint32 replaces = 0;
                gint32 timeout = 0;
                g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr,
                              &timeout);
                static_cast<FakeNotifications*>(self)->calls.push_back(
                    Json{{"app", app}, {"summary", summary}, {"body", body}, {"timeout", timeout}});
                g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 41u));
            },
            nullptr,
            nullptr,
            {}};
        publish(xml, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", &vtable, this);
    }
};

TEST(Notifications, ReachTheFreedesktopServiceOrReportWhyNot) {
    App& app = shared_app();
    std::optional<std::expected<std::uint32_t, std::string>> result;
    notify(app, "Break over", "Press Back to Work when you're ready.", [&](auto r) { result = std::move(r); });
    ASSERT_TRUE(pump_until([&] { return result.has_value(); }));
    ASSERT_FALSE(*result) << "no service runs yet";
    EXPECT_FALSE(result->error().empty());

    FakeNotifications fake;
    ASSERT_TRUE(pump_until([&] { return fake.owned; }));
    result.reset();
    // From a worker thread, as the background loop sends them.
    std::thread([&] {
        notify(app, "Quenlor Varez", "Screenshot taken and encrypted.", [&](auto r) { result = std::move(r); });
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

// A tray host: owns the watcher name on the test bus and records the items that register.
struct FakeWatcher : FakeBusService {
    std::string item_bus, item_path;

    FakeWatcher() {
        static const char* xml =
            "<node><interface name='org.kde.StatusNotifierWatcher'>"
            "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
            "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
            "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
            "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
            "<property name='ProtocolVersion' type='i' access='read'/>"
            "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
            "<signal name='StatusNotifierHostRegistered'/></interface></node>";
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method, GVariant* params,
               GDBusMethodInvocation* inv, gpointer self) {
                auto* w = static_cast<FakeWatcher*>(self);
                if (std::string_view(method) == "RegisterStatusNotifierItem") {
                    const gchar* service = nullptr;
                    g_variant_get(params, "(&s)", &service);
                    // The item names either its object path (on the sender) or a bus name.
                    if (service[0] == '/') {
                        w->item_bus = sender;
                        w->item_path = service;
                    } else {
                        w->item_bus = service;
                        w->item_path = "/StatusNotifierItem";
                    }
                }
                g_dbus_method_invocation_return_value(inv, nullptr);
            },
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop, GError**,
               gpointer) -> GVariant* {
                if (std::string_view(prop) == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
                if (std::string_view(prop) == "ProtocolVersion") return g_variant_new_int32(0);
                return g_variant_new_strv(nullptr, 0);
            },
            nullptr,
            {}};
        publish(xml, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", &vtable, this);
    }

    // The item lives in this process and answers from the main loop, so calls pump it.
    GVariant* call(const std::string& path, const char* iface, const char* method, GVariant* args) {
        struct Out {
            bool done = false;
            GVariant* value = nullptr;
        } out;
        g_dbus_connection_call(
            bus, item_bus.c_str(), path.c_str(), iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
            [](GObject* src, GAsyncResult* res, gpointer d) {
                auto* o = static_cast<Out*>(d);
                o->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr);
                o->done = true;
            },
            &out);
        pump_until([&] { return out.done; }, 5000);
        return out.value;
    }

    GVariant* item_property(const char* name) {
        GVariant* r = call(item_path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
        if (!r) return nullptr;
        GVariant* v = nullptr;
        g_variant_get(r, "(v)", &v);
        g_variant_unref(r);
        return v;
    }

    // The labels of the item's exported menu, in order, and their menu ids.
    std::vector<std::string> menu_labels(const std::string& menu_path, std::vector<std::int32_t>* ids = nullptr) {
        std::vector<std::string> out;
        const gchar* none[] = {nullptr};
        GVariant* r = call(menu_path, "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, none));
        if (!r) return out;
        GVariant* layout = g_variant_get_child_value(r, 1);
        GVariant* children = g_variant_get_child_value(layout, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            GVariant* props = g_variant_get_child_value(child, 1);
            if (ids) {
                GVariant* id = g_variant_get_child_value(child, 0);
                ids->push_back(g_variant_get_int32(id));
                g_variant_unref(id);
            }
            const gchar* label = nullptr;
            if (g_variant_lookup(props, "label", "&s", &label)) out.emplace_back(label);
            g_variant_unref(props);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(layout);
        g_variant_unref(r);
        return out;
    }
};

TEST(Tray, WithoutAHostTheItemWaitsAndRegistersWhenAHostAppears) {
    App& app = shared_app();
    Rgba icon;
    icon.width = icon.height = 16;
    icon.pixels.assign(16 * 16 * 4, 0x80);
    auto tray = create_tray(
        app,
        {"late", icon, "Quenlor Varez", {{"toggle", "Start Timer"}, {"open", "Open Quenlor Varez"}, {"quit", "Quit"}}},
        {});
    ASSERT_TRUE(tray) << tray.error();
    EXPECT_TRUE(tray->available());
    // Neither a host nor an X11 tray: the agent is told so that it can log it.
    EXPECT_EQ(tray->problem(), "tray_host_missing");
    EXPECT_EQ(tray->kind(), "status-notifier");
    EXPECT_TRUE(tray->set_item_text("toggle", "Pause Timer"));
    EXPECT_FALSE(tray->set_item_text("nope", "x"));
    EXPECT_FALSE(create_tray(app, {"bad", Rgba{{1, 2, 3}, 16, 16}, "", {}}, {}));

    FakeWatcher host;
    EXPECT_TRUE(pump_until([&] { return host.item_path.find("late") != std::string::npos; }, 5000))
        << "the item did not register with a host that appeared later";
}

TEST(Tray, WithAHostTheItemAndMenuAreExportedAndReportClicks) {
    App& app = shared_app();
    FakeWatcher host;
    ASSERT_TRUE(pump_until([&] { return host.owned; }));
    Rgba icon;
    icon.width = icon.height = 20;
    for (int i = 0; i < 20 * 20; ++i) icon.pixels.insert(icon.pixels.end(), {0x11, 0x22, 0x33, 0x44});
    std::vector<std::string> clicked;
    std::vector<TrayIconEvent> events;
    auto tray = create_tray(
        app,
        {"hosted",
         icon,
         "Quenlor Varez",
         {{"toggle", "Start Timer"}, {"open", "Open Quenlor Varez"}, {"quit", "Quit"}}},
        [&](const std::string& id) { clicked.push_back(id); }, [&](const TrayIconEvent& e) { events.push_back(e); });
    ASSERT_TRUE(tray) << tray.error();
    EXPECT_EQ(tray->problem(), "");
    ASSERT_TRUE(pump_until([&] { return host.item_path.find("hosted") != std::string::npos; }));

    auto text = [&](const char* name) {
        GVariant* v = host.item_property(name);
        std::string out = v ? g_variant_get_string(v, nullptr) : "(none)";
        if (v) g_variant_unref(v);
        return out;
    };
    EXPECT_EQ(text("Id"), "hosted");
    EXPECT_EQ(text("Category"), "ApplicationStatus");
    EXPECT_EQ(text("Title"), "Quenlor Varez");
    GVariant* is_menu = host.item_property("ItemIsMenu");
    ASSERT_NE(is_menu, nullptr);
    EXPECT_FALSE(g_variant_get_boolean(is_menu));
    g_variant_unref(is_menu);
    GVariant* tip = host.item_property("ToolTip");
    ASSERT_NE(tip, nullptr);
    const gchar* tip_title = nullptr;
    g_variant_get_child(tip, 2, "&s", &tip_title);
    EXPECT_STREQ(tip_title, "Quenlor Varez");
    g_variant_unref(tip);

    // The bitmap as ARGB32, most significant byte first.
    GVariant* pixmaps = host.item_property("IconPixmap");
    ASSERT_NE(pixmaps, nullptr);
    ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
    gint32 w = 0, h = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 20);
    gsize n = 0;
    const auto* px = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
    ASSERT_EQ(n, 20u * 20u * 4u);
    EXPECT_EQ((std::vector<std::uint8_t>(px, px + 4)), (std::vector<std::uint8_t>{0x44, 0x11, 0x22, 0x33}));
    g_variant_unref(bytes);
    g_variant_unref(pixmaps);

    const std::string menu_path = text("Menu");
    std::vector<std::string> labels;
    ASSERT_TRUE(pump_until(
        [&] {
            labels = host.menu_labels(menu_path);
            return labels.size() == 3;
        },
        5000));
    EXPECT_EQ(labels, (std::vector<std::string>{"Start Timer", "Open Quenlor Varez", "Quit"}));
    ASSERT_TRUE(tray->set_item_text("toggle", "Pause Timer"));
    ASSERT_TRUE(pump_until(
        [&] {
            labels = host.menu_labels(menu_path);
            return !labels.empty() && labels[0] == "Pause Timer";
        },
        5000));

    // A click in the host's menu reaches the handler with the item's id.
    std::vector<std::int32_t> ids;
    host.menu_labels(menu_path, &ids);
    ASSERT_EQ(ids.size(), 3u);
    GVariant* r = host.call(menu_path, "com.canonical.dbusmenu", "Event",
                            g_variant_new("(isvu)", ids[2], "clicked", g_variant_new_int32(0), 0u));
    if (r) g_variant_unref(r);
    ASSERT_TRUE(pump_until([&] { return !clicked.empty(); }, 5000));
    EXPECT_EQ(clicked, std::vector<std::string>{"quit"});

    // Activate is the released left click at a point; the other calls are no icon events, and
    // calls with arguments of the wrong types are refused without reaching the handler.
    struct Call {
        const char* method;
        GVariant* args;
        bool answered;
    };
    for (const auto& [method, args, answered] : std::vector<Call>{
             {"SecondaryActivate", g_variant_new("(ii)", 3, 4), true},
             {"Scroll", g_variant_new("(is)", 1, "vertical"), true},
             {"Activate", g_variant_new("(s)", "1200"), false},
             {"Activate", g_variant_new("(iii)", 1, 2, 3), false},
             {"Activate", g_variant_new("(ui)", 7u, 8), false},
             {"ContextMenu", g_variant_new("(d)", 1.0), false},
             {"Activate", g_variant_new("(ii)", 1200, -5), true},
         }) {
        GVariant* a = host.call(host.item_path, "org.kde.StatusNotifierItem", method, args);
        EXPECT_EQ(a != nullptr, answered) << method;
        if (a) g_variant_unref(a);
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, TrayIconEvent::Kind::release);
    EXPECT_EQ(events[0].button, 1);
    EXPECT_EQ(events[0].x, 1200);
    EXPECT_EQ(events[0].y, -5);
    EXPECT_EQ(events[0].width, 0);
    EXPECT_EQ(events[0].height, 0);

    // A host that asks the item for its menu gets the toolkit's menu with the same items.
    if (GVariant* a =
            host.call(host.item_path, "org.kde.StatusNotifierItem", "ContextMenu", g_variant_new("(ii)", 10, 10)))
        g_variant_unref(a);
    GtkWidget* shown = nullptr;
    pump_until(
        [&] {
            GList* tops = gtk_window_list_toplevels();
            for (GList* l = tops; l; l = l->next) {
                GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
                if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) shown = child;
            }
            g_list_free(tops);
            return shown != nullptr;
        },
        3000);
    ASSERT_NE(shown, nullptr) << "ContextMenu showed no menu";
    GList* entries = gtk_container_get_children(GTK_CONTAINER(shown));
    std::vector<std::string> texts;
    for (GList* l = entries; l; l = l->next) texts.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(l->data)));
    g_list_free(entries);
    EXPECT_EQ(texts, (std::vector<std::string>{"Pause Timer", "Open Quenlor Varez", "Quit"}));
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(shown));
    EXPECT_EQ(events.size(), 1u);
}

TEST(Tray, DroppingTheLastHandleTakesTheItemOffTheBusAndAStaleClickReachesNothing) {
    App& app = shared_app();
    FakeWatcher host;
    ASSERT_TRUE(pump_until([&] { return host.owned; }));
    Rgba icon;
    icon.width = icon.height = 16;
    icon.pixels.assign(16 * 16 * 4, 0x40);
    int clicks = 0;
    auto tray =
        create_tray(app, {"dropped", icon, "Quenlor Varez", {{"quit", "Quit"}}}, [&](const std::string&) { ++clicks; });
    ASSERT_TRUE(tray) << tray.error();
    // Items of earlier trays that were not released register with a new host too.
    ASSERT_TRUE(pump_until([&] { return host.item_path.find("dropped") != std::string::npos; }));
    GVariant* menu = nullptr;
    ASSERT_TRUE(pump_until([&] { return (menu = host.item_property("Menu")) != nullptr; }, 5000));
    const std::string menu_path = g_variant_get_string(menu, nullptr);
    g_variant_unref(menu);
    std::vector<std::int32_t> ids;
    ASSERT_TRUE(pump_until(
        [&] {
            ids.clear();
            return host.menu_labels(menu_path, &ids).size() == 1;
        },
        5000));

    tray = std::unexpected("dropped");
    pump_for(200);
    GVariant* gone = host.item_property("Menu");
    EXPECT_EQ(gone, nullptr) << "the item is still exported";
    if (gone) g_variant_unref(gone);
    EXPECT_TRUE(host.menu_labels(menu_path).empty()) << "the menu is still exported";
    // A host that clicks the old menu anyway must not call into the freed tray.
    GVariant* r = host.call(menu_path, "com.canonical.dbusmenu", "Event",
                            g_variant_new("(isvu)", ids[0], "clicked", g_variant_new_int32(0), 0u));
    if (r) g_variant_unref(r);
    pump_for(200);
    EXPECT_EQ(clicks, 0);
}

// A text change asked for from another thread waits for the main loop; the tray must not
// outlive its last handle for it, or clicks already on their way would still reach the handlers.
TEST(Tray, ATrayDroppedWhileATextChangeWaitsReachesNoHandler) {
    App& app = shared_app();
    FakeWatcher host;
    ASSERT_TRUE(pump_until([&] { return host.owned; }));
    Rgba icon;
    icon.width = icon.height = 16;
    icon.pixels.assign(16 * 16 * 4, 0x40);
    int clicks = 0, events = 0;
    auto tray = create_tray(
        app, {"waiting", icon, "Quenlor Varez", {{"quit", "Quit"}}}, [&](const std::string&) { ++clicks; },
        [&](const TrayIconEvent&) { ++events; });
    ASSERT_TRUE(tray) << tray.error();
    ASSERT_TRUE(pump_until([&] { return host.item_path.find("waiting") != std::string::npos; }));
    const std::string menu_path = "/MenuBar/waiting";
    std::vector<std::int32_t> ids;
    ASSERT_TRUE(pump_until(
        [&] {
            ids.clear();
            return host.menu_labels(menu_path, &ids).size() == 1;
        },
        5000));

    // A left click and a menu click reach this process and wait for its main loop.
    int answered = 0;
    auto send = [&](const char* path, const char* iface, const char* method, GVariant* args) {
        g_dbus_connection_call(
            host.bus, host.item_bus.c_str(), path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
            [](GObject* src, GAsyncResult* res, gpointer d) {
                if (GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr)) {
                    g_variant_unref(v);
                }
                ++*static_cast<int*>(d);
            },
            &answered);
    };
    send(host.item_path.c_str(), "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 5, 5));
    send(menu_path.c_str(), "com.canonical.dbusmenu", "Event",
         g_variant_new("(isvu)", ids[0], "clicked", g_variant_new_int32(0), 0u));
    g_usleep(300000);
    std::thread([&] { EXPECT_TRUE(tray->set_item_text("quit", "Quit now")); }).join();
    tray = std::unexpected("dropped");
    pump_until([&] { return answered == 2; }, 5000);
    pump_for(200);
    EXPECT_EQ(events, 0);
    EXPECT_EQ(clicks, 0);
}

// One icon shows at a time: the XEmbed icon gives way to a host that appears and shows again
// when the host goes, also when a host ran before the icon was ever shown.
TEST(Tray, TheXembedIconAndTheHostsItemHandOverBothWays) {
    App& app = shared_app();
    qv::test::XembedTray panel(1500, 0);
    Rgba icon;
    icon.width = icon.height = 16;
    icon.pixels.assign(16 * 16 * 4, 0x40);
    const TrayOptions options{"handover", icon, "Quenlor Varez", {{"quit", "Quit"}}};
    auto shows_in_panel = [&](int docks) { return panel.docks() >= docks && panel.icon_viewable(); };
    {
        auto tray = create_tray(app, options, {}, {});
        ASSERT_TRUE(tray) << tray.error();
        EXPECT_EQ(tray->kind(), "xembed");
        EXPECT_EQ(tray->problem(), "");
        ASSERT_TRUE(pump_until([&] { return shows_in_panel(1); }, 5000)) << "the icon did not dock";
        auto host = std::make_unique<FakeWatcher>();
        EXPECT_TRUE(pump_until([&] { return !host->item_path.empty() && !panel.icon_viewable(); }, 5000))
            << "the XEmbed icon stayed beside the host's item";
        EXPECT_EQ(tray->kind(), "status-notifier");
        host.reset();
        EXPECT_TRUE(pump_until([&] { return panel.icon_viewable(); }, 5000)) << "the XEmbed icon did not come back";
        EXPECT_EQ(tray->kind(), "xembed");
    }
    pump_for(100);
    auto host = std::make_unique<FakeWatcher>();
    ASSERT_TRUE(pump_until([&] { return host->owned; }));
    const int docks = panel.docks();
    auto tray = create_tray(app, options, {}, {});
    ASSERT_TRUE(tray) << tray.error();
    EXPECT_EQ(tray->kind(), "status-notifier");
    ASSERT_TRUE(pump_until([&] { return !host->item_path.empty(); }, 5000));
    host.reset();
    EXPECT_TRUE(pump_until([&] { return shows_in_panel(docks + 1); }, 5000))
        << "with the host gone the icon did not dock in the X11 tray";
    EXPECT_EQ(tray->kind(), "xembed");
    host = std::make_unique<FakeWatcher>();
    EXPECT_TRUE(pump_until([&] { return !host->item_path.empty() && !panel.icon_viewable(); }, 5000));
}

}  // namespace
}  // namespace qv::desktop::test
