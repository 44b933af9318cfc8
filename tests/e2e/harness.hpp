#pragma once
// Drives the real agent program (the build with the test-control socket) as a child process
// with its own HOME, through its control socket.
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace qv::e2e {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

inline std::filesystem::path make_temp_dir(const char* stem) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

// A fresh HOME with its XDG folders, for one or more starts of the agent.
struct Home {
    Home() : root(make_temp_dir("qv-e2e-home")) {
        for (auto sub : {".config", ".local/share", ".cache", ".local/state"})
            std::filesystem::create_directories(root / sub);
    }
    ~Home() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::filesystem::path data_dir() const { return root / ".local/share/app.kestravon.agent"; }
    std::map<std::string, std::string> env() const {
        return {{"HOME", root.string()},
                {"XDG_CONFIG_HOME", (root / ".config").string()},
                {"XDG_DATA_HOME", (root / ".local/share").string()},
                {"XDG_CACHE_HOME", (root / ".cache").string()},
                {"XDG_STATE_HOME", (root / ".local/state").string()}};
    }
    std::filesystem::path root;
};

inline std::filesystem::path control_socket() {
    const char* rt = std::getenv("XDG_RUNTIME_DIR");
    if (!rt) throw std::runtime_error("XDG_RUNTIME_DIR is not set");
    return std::filesystem::path(rt) / "app.kestravon.agent" / "test-control.sock";
}

class Agent {
public:
    Agent(const Home& home, std::vector<std::string> args = {}) { pid_ = spawn(home, std::move(args)); }
    ~Agent() {
        if (fd_ >= 0) ::close(fd_);
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Starts the program and gives its pid (also for short-lived second starts).
    static pid_t spawn(const Home& home, std::vector<std::string> args) {
        return spawn_program(QV_AGENT_PROGRAM, std::move(args), home.env());
    }

    // Any program, in this process's environment with `overrides` on top.
    static pid_t spawn_program(std::string program, std::vector<std::string> args,
                               const std::map<std::string, std::string>& overrides = {}) {
        std::map<std::string, std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            const auto eq = kv.find('=');
            if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        for (const auto& [k, v] : overrides) env[k] = v;
        std::vector<std::string> envs;
        for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& s : envs) envp.push_back(s.data());
        envp.push_back(nullptr);
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
            throw std::runtime_error(program + " did not start");
        }
        return pid;
    }

    // Waits for the process to end; its exit status, or none on timeout.
    static std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }
    std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
        auto r = wait_exit(pid_, timeout);
        if (r) exited_ = true;
        return r;
    }
    bool alive() { return !exited_ && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    void kill9() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        exited_ = true;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    pid_t pid() const { return pid_; }

    // Connects to the control socket once the agent has opened it.
    void connect(std::chrono::milliseconds timeout = 20s) {
        const auto path = control_socket();
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (!alive()) throw std::runtime_error("the agent ended before its control socket opened");
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                fd_ = fd;
                return;
            }
            ::close(fd);
            std::this_thread::sleep_for(50ms);
        }
        throw std::runtime_error("the control socket did not open");
    }

    Json request(const Json& req) {
        if (fd_ < 0) connect();
        const std::string line = req.dump() + "\n";
        if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            throw std::runtime_error("the request could not be sent");
        }
        std::string in;
        char c;
        while (::read(fd_, &c, 1) == 1 && c != '\n') in.push_back(c);
        return Json::parse(in);
    }
    Json invoke(const std::string& cmd, Json args = Json::object()) {
        return request({{"op", "invoke"}, {"cmd", cmd}, {"args", std::move(args)}});
    }
    Json eval(const std::string& window, const std::string& script) {
        return request({{"op", "eval"}, {"window", window}, {"script", script}});
    }
    Json window(const std::string& label) { return request({{"op", "window"}, {"window", label}})["value"]; }
    Json events() { return request({{"op", "events"}})["value"]; }

    // What a script in a window's page answers; null when it failed.
    Json value_of(const std::string& label, const std::string& script) {
        auto r = eval(label, script);
        return r.value("ok", false) ? r["value"] : Json();
    }
    // Polls a script in a window's page until it answers `want`.
    bool wait_eval(const std::string& label, const std::string& script, const Json& want,
                   std::chrono::milliseconds timeout = 15s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            auto r = eval(label, script);
            if (r.value("ok", false) && r["value"] == want) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    // Clicks the popover's plan-strip button with this label; false when it is not there.
    bool click_plan_button(const std::string& label) {
        return value_of("main",
                        "const b = [...document.querySelectorAll('.plan-strip button')].find((x) => "
                        "x.textContent === '" +
                            label + "'); if (!b) return false; b.click(); return true") == true;
    }

    // Polls until the window is visible.
    bool wait_visible(const std::string& label, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            auto w = window(label);
            if (w.value("visible", false)) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    bool exited_ = false;
};

// What a shell command prints.
inline std::string run_text(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// The newest status-notifier item that the tray host lists (earlier tests' agents registered
// theirs on the same bus), as the host reaches it: bus name and object path.
struct TrayItem {
    std::string bus, path;

    static std::optional<TrayItem> newest() {
        const std::string items = run_text(
            "gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher "
            "--method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher "
            "RegisteredStatusNotifierItems");
        const auto close = items.rfind('\'');
        if (close == std::string::npos || close == 0) return std::nullopt;
        const auto open = items.rfind('\'', close - 1);
        if (open == std::string::npos) return std::nullopt;
        const std::string item = items.substr(open + 1, close - open - 1);
        const auto slash = item.find('/');
        if (slash == std::string::npos) return std::nullopt;
        return TrayItem{item.substr(0, slash), item.substr(slash)};
    }
    // Waits for an item other than `before` (the one seen before the agent started).
    static std::optional<TrayItem> wait_new(const std::optional<TrayItem>& before,
                                            std::chrono::milliseconds timeout = 10s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            auto now = newest();
            if (now && (!before || now->bus != before->bus || now->path != before->path)) return now;
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }
    std::string call(const std::string& object, const std::string& method, const std::string& args) const {
        return run_text("gdbus call --session --dest " + bus + " --object-path " + object + " --method " + method +
                        " -- " + args + " 2>&1");
    }
    std::string property(const std::string& name) const {
        return call(path, "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem " + name);
    }
    std::string menu_path() const {
        const std::string menu = property("Menu");
        const auto m = menu.find("objectpath '");
        if (m == std::string::npos) return {};
        return menu.substr(m + 12, menu.find('\'', m + 12) - m - 12);
    }
    // The menu's layout as dbusmenu's GetLayout gives it.
    std::string layout() const {
        const std::string menu = menu_path();
        return menu.empty() ? std::string() : call(menu, "com.canonical.dbusmenu.GetLayout", "0 -1 '[]'");
    }
    // Polls the menu until one of its items reads `label`.
    bool wait_label(const std::string& label, std::chrono::milliseconds timeout = 10s) const {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (layout().find("'label': <'" + label + "'>") != std::string::npos) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    // The dbusmenu id of the item with this label; -1 when there is none.
    int menu_id(const std::string& label) const {
        const std::string text = layout();
        const auto at = text.find("'label': <'" + label + "'>");
        if (at == std::string::npos) return -1;
        const auto open = text.rfind("<(", at);
        return open == std::string::npos ? -1 : std::atoi(text.c_str() + open + 2);
    }
    std::string click_menu(int id) const {
        return call(menu_path(), "com.canonical.dbusmenu.Event", std::to_string(id) + " clicked '<0>' 0");
    }
    std::string activate(int x, int y) const {
        return call(path, "org.kde.StatusNotifierItem.Activate", std::to_string(x) + " " + std::to_string(y));
    }
};

inline std::int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A test whose steps must fall on one local day, started in its last minutes, waits for the
// next day: the agent runs on the real clock, so there is no other way to keep midnight out.
inline void wait_out_midnight(std::chrono::minutes margin) {
    const std::time_t t = std::time(nullptr);
    std::tm lt{};
    ::localtime_r(&t, &lt);
    const long left = 86400L - (lt.tm_hour * 3600L + lt.tm_min * 60L + lt.tm_sec);
    if (left > std::chrono::duration_cast<std::chrono::seconds>(margin).count()) return;
    std::this_thread::sleep_for(std::chrono::seconds(left + 2));
}

// "YYYY-MM-DDTHH:MM:SS.mmmZ" as Unix milliseconds; -1 for any other form.
inline std::int64_t parse_utc(const std::string& text) {
    std::tm tm{};
    int ms = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &ms) != 7)
        return -1;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<std::int64_t>(::timegm(&tm)) * 1000 + ms;
}

}  // namespace qv::e2e
