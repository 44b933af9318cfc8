#include "app/test_control.hpp"

#include <poll.h>
#include <unistd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "app/context/config.hpp"
#include "app/popover.hpp"
#include "app/shell.hpp"
#include "app/windows.hpp"

namespace qv::app {

namespace {

// When the start-up step ended (tray built, first popover asked for), on the boot-time clock.
double g_setup_done_boottime_ms = 0;

json::Value answer_ok(json::Value v) {
    json::Value out = json::Value::object();
    out["ok"] = true;
    out["value"] = std::move(v);
    return out;
}

json::Value answer_error(std::string text) {
    json::Value out = json::Value::object();
    out["ok"] = false;
    out["error"] = std::move(text);
    return out;
}

json::Value run_on_main(Shell& shell, std::function<void(std::function<void(json::Value)>)> work) {
    auto promise = std::make_shared<std::promise<json::Value>>();
    auto future = promise->get_future();
    auto done = [promise](json::Value v) { promise->set_value(std::move(v)); };
    if (!shell.app->post_to_main([work, done] { work(done); })) return answer_error("the main loop is gone");
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return answer_error("timed out");
    return future.get();
}

json::Value handle(Shell& shell, const json::Value& req) {
    const std::string op = req.value("op", "");
    if (op == "events") {
        json::Value list = json::Value::array();
        for (const auto& e : shell.events_seen()) {
            json::Value item = json::Value::object();
            item["target"] = e.target;
            item["event"] = e.event;
            item["payload"] = e.payload;
            list.push_back(std::move(item));
        }
        return answer_ok(std::move(list));
    }
    if (op == "invoke") {
        const std::string name = req.value("cmd", "");
        json::Value args = req.contains("args") ? req["args"] : json::Value::object();
        const desktop::Command* cmd = shell.commands.find(name);
        if (!cmd) return answer_error(command_not_found(name));
        auto call = [name, args, &shell]() {
            auto r = shell.commands.run(name, args);
            return r ? answer_ok(std::move(*r)) : answer_error(std::move(r.error()));
        };
        if (cmd->runs_on != desktop::RunsOn::main) return call();
        return run_on_main(shell, [call](auto done) { done(call()); });
    }
    if (op == "eval") {
        const std::string label = req.value("window", "main");
        const std::string script = req.value("script", "");
        return run_on_main(shell, [&shell, label, script](auto done) {
            auto w = find_window(shell, label);
            if (!w) return done(answer_error("no window " + label));
            w->eval_async(script, [done](std::expected<desktop::Json, std::string> r) {
                done(r ? answer_ok(std::move(*r)) : answer_error(std::move(r.error())));
            });
        });
    }
    if (op == "timings") {
        json::Value out = json::Value::object();
        out["setup_done_boottime_ms"] = g_setup_done_boottime_ms;
        return answer_ok(std::move(out));
    }
    if (op == "capture_due") {
        // The running timer's next screenshot falls due at once; the next tick takes it.
        auto st = lock_engine_state(*shell.state.engine);
        if (!st) return answer_error("the engine state is unavailable");
        if (!(*st)->next_capture_at) return answer_error("no screenshot is planned");
        (*st)->next_capture_at = shell.engine_ctx.clock.now_ms();
        return answer_ok(nullptr);
    }
    if (op == "show_popover") {
        show_popover(shell);
        return answer_ok(nullptr);
    }
    if (op == "restart") {
        // As the update round restarts once the new program is installed.
        return run_on_main(shell, [&shell](auto done) {
            auto r = shell.app->restart();
            done(r ? answer_ok(nullptr) : answer_error(std::move(r.error())));
        });
    }
    if (op == "hide_popover") {
        return run_on_main(shell, [&shell](auto done) {
            hide_popover(shell);
            done(answer_ok(nullptr));
        });
    }
    if (op == "hide_window") {
        const std::string label = req.value("window", "main");
        return run_on_main(shell, [&shell, label](auto done) {
            auto w = find_window(shell, label);
            done(w && w->hide() ? answer_ok(nullptr) : answer_error("the window could not be hidden"));
        });
    }
    if (op == "window") {
        const std::string label = req.value("window", "main");
        return run_on_main(shell, [&shell, label](auto done) {
            json::Value out = json::Value::object();
            auto w = find_window(shell, label);
            out["exists"] = w.has_value();
            if (w) {
                auto visible = w->is_visible();
                out["visible"] = visible && *visible;
                if (auto p = w->position()) {
                    out["x"] = p->x;
                    out["y"] = p->y;
                }
                if (auto s = w->size()) {
                    out["width"] = s->x;
                    out["height"] = s->y;
                }
            }
            done(answer_ok(std::move(out)));
        });
    }
    return answer_error("unknown op");
}

void serve_client(Shell& shell, int fd) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = buffer.find('\n')) != std::string::npos) {
            const std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            json::Value reply;
            try {
                reply = handle(shell, json::Value::parse(line));
            } catch (const std::exception& e) {
                reply = answer_error(e.what());
            }
            const std::string out = reply.dump() + "\n";
            std::size_t sent = 0;
            while (sent < out.size()) {
                const ssize_t w = ::write(fd, out.data() + sent, out.size() - sent);
                if (w <= 0) break;
                sent += static_cast<std::size_t>(w);
            }
        }
    }
    ::close(fd);
}

}  // namespace

void start_test_control(Shell& shell) {
    // Whole-app tests see the hidden popover's suspension without waiting for it.
    if (const char* ms = std::getenv("QV_TEST_POPOVER_SUSPEND_MS")) {
        shell.state.popover.suspend_after = std::chrono::milliseconds(std::atoll(ms));
        plan_popover_suspension(shell);
    }
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    g_setup_done_boottime_ms = double(now.tv_sec) * 1000 + double(now.tv_nsec) / 1e6;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return;
    const auto dir = std::filesystem::path(runtime) / std::string(app_identifier);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
    const auto path = dir / "test-control.sock";
    ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof addr.sun_path) {
        ::close(fd);
        return;
    }
    std::copy(path.native().begin(), path.native().end(), addr.sun_path);
    const mode_t old = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return;
    }
    shell.record_events(true);
    shell.start_task([&shell, fd, path](std::stop_token stop) {
        while (!stop.stop_requested()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::thread([&shell, client] { serve_client(shell, client); }).detach();
        }
        ::close(fd);
        ::unlink(path.c_str());
    });
}

}  // namespace qv::app
