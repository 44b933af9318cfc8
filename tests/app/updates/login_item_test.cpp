#include <cstdlib>
#include <fstream>

#include <unistd.h>
#include <sys/wait.h>

#include <fmt/format.h>
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include "app/updates/login_item.hpp"
#include "desktop/links.hpp"

namespace qv::app {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::string s(fs::file_size(p), '\0');
    std::ifstream(p, std::ios::binary).read(s.data(), static_cast<std::streamsize>(s.size()));
    return s;
}

void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

class LoginItem : public ::testing::Test {
protected:
    LoginItem() {
        std::string tmpl = (fs::temp_directory_path() / "qv-login-XXXXXX").string();
        home_ = ::mkdtemp(tmpl.data());
        old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        ::setenv("HOME", home_.c_str(), 1);
        ::unsetenv("APPIMAGE");
    }
    ~LoginItem() override {
        ::setenv("HOME", old_home_.c_str(), 1);
        std::error_code ec;
        fs::remove_all(home_, ec);
    }
    fs::path current() const { return home_ / ".config/autostart/Quenlor Varez.desktop"; }
    fs::path old() const { return home_ / ".config/autostart/Kestravon.desktop"; }
    static std::string self() { return fs::read_symlink("/proc/self/exe").native(); }

    fs::path home_;
    std::string old_home_;
};

TEST(ExecLine, QuotesAsDesktopEntriesRequire) {
    struct Case {
        std::string path;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"/opt/Quenlor Varez/agent", R"(Exec="/opt/Quenlor Varez/agent")"},
        {"/a/$HOME", R"(Exec="/a/\\$HOME")"},
        {"/a/\"q\"", R"(Exec="/a/\\"q\\"")"},
        {"/a/`x`", R"(Exec="/a/\\`x\\`")"},
        {"/a/b\\c", R"(Exec="/a/b\\\\c")"},
        {"/a/100%", R"(Exec=/bin/sh -c "exec \\"\\$0\\"" "/a/100%%")"},
        {"/a/new\nline\ttab\rcr", R"(Exec="/a/new\nline\ttab\rcr")"},
        {"/home/zoë/Agent.AppImage", "Exec=\"/home/zoë/Agent.AppImage\""},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop_exec_line(c.path), c.line) << c.path;
    EXPECT_EQ(autostart_entry_text("Quenlor Varez", "/opt/a"),
              "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Quenlor Varez\nComment=Quenlor Varez startup "
              "script\nExec=\"/opt/a\"\nStartupNotify=false\nTerminal=false");
}

// What the session starts at login: GLib loads each entry and starts the program at its own
// path, which the program sees as its $0.
TEST_F(LoginItem, GLibStartsTheProgramOfEveryEntry) {
    // No session bus: the launch would otherwise announce itself on one.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string old_bus = bus ? bus : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    int n = 0;
    for (const std::string leaf : {"opt/Quenlor Varez/agent", "a/$HOME", "a/\"q\"", "a/`x`", "a/b\\c", "a/100%",
                                   "a/50%%x", "a/x=1%", "a/new\nline\ttab\rcr", "home/zoë/Agent.AppImage",
                                   // The shell's form: its command text never holds the path.
                                   "a/$HOME%", "a/\"q\"%", "a/`x`%", "a/b\\c%", "a/new\nline\ttab\rcr%",
                                   "opt/Quenlor Varez/100% $(touch pwned)"}) {
        const fs::path program = home_ / "programs" / leaf;
        const fs::path out = home_ / fmt::format("out-{}", ++n);
        put(program,
            fmt::format("#!/bin/sh\nprintf '%s|%s' \"$0\" \"$#\" > '{0}.part' && mv '{0}.part' '{0}'\n", out.native()));
        fs::permissions(program, fs::perms::owner_all);
        const fs::path entry = home_ / fmt::format("entry-{}.desktop", n);
        put(entry, autostart_entry_text("Quenlor Varez", program.native()));
        GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
        ASSERT_NE(info, nullptr) << slurp(entry);
        GError* error = nullptr;
        EXPECT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error)) << (error ? error->message : "");
        if (error) g_error_free(error);
        g_object_unref(info);
        for (int i = 0; i < 200 && !fs::exists(out); ++i) ::usleep(50'000);
        ASSERT_TRUE(fs::exists(out)) << slurp(entry);
        EXPECT_EQ(slurp(out), program.native() + "|0") << slurp(entry);
    }
    if (bus)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", old_bus.c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(ProgramPath, AppImageMountsUseTheAppImageFile) {
    // The login entry and the link handler start the same file: under an AppImage the file
    // itself, never the mount that goes away with the process.
    struct Case {
        fs::path running;
        const char* appimage;
        std::optional<fs::path> login;
        fs::path link_handler;
    };
    const std::vector<Case> cases = {
        {"/tmp/.mount_AgentXy/usr/bin/agent", "/home/a/Agent.AppImage", fs::path("/home/a/Agent.AppImage"),
         "/home/a/Agent.AppImage"},
        {"/tmp/.mount_AgentXy/usr/bin/agent", nullptr, std::nullopt, "/tmp/.mount_AgentXy/usr/bin/agent"},
        {"/usr/bin/agent", "/home/a/Agent.AppImage", fs::path("/usr/bin/agent"), "/usr/bin/agent"},
        {"/tmp/.mount_/agent", nullptr, std::nullopt, "/tmp/.mount_/agent"},  // seven bytes is enough
        {"/tmp/.mount/agent", nullptr, fs::path("/tmp/.mount/agent"), "/tmp/.mount/agent"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(program_path_from(c.running, c.appimage), c.login) << c.running;
        EXPECT_EQ(link_handler_program_from(c.running, c.appimage), c.link_handler) << c.running;
    }
    const desktop::SchemeHandler stand_in{
        "app.kestravon.agent",
        "Quenlor Varez",
        link_handler_program_from("/tmp/.mount_AgentXy/usr/bin/agent", "/home/zoë/Quenlor Varez.AppImage"),
        {"kestravon"}};
    EXPECT_EQ(desktop::scheme_handler_exec(stand_in), "\"/home/zoë/Quenlor Varez.AppImage\" %u");
}

TEST_F(LoginItem, CommandsTurnTheEntryOnAndOff) {
    EXPECT_EQ(*launch_at_login_command(json::Value::object()), false);  // no autostart folder yet
    json::Value on = json::Value::object();
    on["enabled"] = true;
    ASSERT_TRUE(set_launch_at_login_command(on));
    EXPECT_EQ(slurp(current()), autostart_entry_text("Quenlor Varez", self()));
    EXPECT_EQ(*launch_at_login_command(json::Value::object()), true);

    for (const char* off_line : {"  Hidden=true  ", "X-GNOME-Autostart-enabled=false\r"}) {
        put(current(), autostart_entry_text("Quenlor Varez", self()) + "\n" + off_line + "\n");
        EXPECT_EQ(*launch_at_login_command(json::Value::object()), false) << off_line;
    }
    put(current(), "Hidden=false\nX-GNOME-Autostart-enabled=true");
    EXPECT_EQ(*launch_at_login_command(json::Value::object()), true);
    put(current(), "\xff\xfe");
    EXPECT_EQ(launch_at_login_command(json::Value::object()).error(), "Quenlor Varez could not change Open at Login.");

    json::Value off = json::Value::object();
    off["enabled"] = false;
    ASSERT_TRUE(set_launch_at_login_command(off));
    EXPECT_FALSE(fs::exists(current()));
    ASSERT_TRUE(set_launch_at_login_command(off));  // nothing to remove is fine
    EXPECT_TRUE(set_launch_at_login_command(json::Value::object())
                    .error()
                    .starts_with("invalid args `enabled` for command `set_launch_at_login`"));
}

TEST_F(LoginItem, ARunFromAnAppImageMountWithoutItsFileCannotOpenAtLogin) {
    // The test program does not run from a mount, so the rule is checked through its inputs
    // above; here the command's refusal text and the start-up steps' silence.
    EXPECT_EQ(LoginItemError::not_installed().display(), "Move Quenlor Varez to Applications to open it at login.");
}

TEST_F(LoginItem, NoUserFolder) {
    // A user with neither HOME nor a password-database entry, in a child process.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::unsetenv("HOME");
        if (::setuid(54321) != 0) ::_exit(3);
        auto r = launch_at_login_command(json::Value::object());
        json::Value on = json::Value::object();
        on["enabled"] = true;
        auto s = set_launch_at_login_command(on);
        const bool ok = !r && r.error() == "Quenlor Varez could not find your user folder." && !s &&
                        s.error() == "Quenlor Varez could not find your user folder.";
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(LoginItem, RenameMovesTheOlderEntry) {
    // Old entry on, no current one: written and the old one gone.
    put(old(), autostart_entry_text("Kestravon", "/old/path"));
    EXPECT_EQ(*rename_login_item(), LoginItemOutcome::Moved);
    EXPECT_FALSE(fs::exists(old()));
    EXPECT_EQ(slurp(current()), autostart_entry_text("Quenlor Varez", self()));

    // Old entry off: removed, nothing written.
    fs::remove(current());
    put(old(), "[Desktop Entry]\nHidden=true\n");
    EXPECT_EQ(*rename_login_item(), LoginItemOutcome::MovedOff);
    EXPECT_FALSE(fs::exists(old()));
    EXPECT_FALSE(fs::exists(current()));

    // Old entry on, current one right but off: the current one stays off.
    const std::string current_off = autostart_entry_text("Quenlor Varez", self()) + "\nHidden=true";
    put(current(), current_off);
    put(old(), autostart_entry_text("Kestravon", "/old/path"));
    EXPECT_EQ(*rename_login_item(), LoginItemOutcome::Moved);
    EXPECT_EQ(slurp(current()), current_off);
    EXPECT_EQ(*rename_login_item(), LoginItemOutcome::Nothing);
}

TEST_F(LoginItem, RefreshRewritesOnlyAStaleEntryThatIsOn) {
    EXPECT_EQ(*refresh_login_item(), false);  // no entry
    put(current(), autostart_entry_text("Quenlor Varez", "/moved/elsewhere"));
    EXPECT_EQ(*refresh_login_item(), true);
    EXPECT_EQ(slurp(current()), autostart_entry_text("Quenlor Varez", self()));
    EXPECT_EQ(*refresh_login_item(), false);

    put(current(), desktop_exec_line(self()) + "  \n");  // differs by trailing spaces
    EXPECT_EQ(*refresh_login_item(), true);

    const std::string off = autostart_entry_text("Quenlor Varez", "/moved/elsewhere") + "\nHidden=true";
    put(current(), off);
    EXPECT_EQ(*refresh_login_item(), false);
    EXPECT_EQ(slurp(current()), off);
}

}  // namespace
}  // namespace qv::app
