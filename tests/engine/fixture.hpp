#pragma once
// A real store in a temporary folder, a clock the test sets, and a port that records what
// the engine told the shell.
#include <array>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sodium.h>
#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "engine/context.hpp"
#include "engine/core.hpp"
#include "store/open.hpp"

namespace qv::test {

class FakeClock final : public Clock {
public:
    Millis now = 0;
    Millis now_ms() override { return now; }
    std::chrono::milliseconds monotonic() override { return std::chrono::milliseconds(now); }
    std::chrono::milliseconds elapsed_with_suspend() override { return std::chrono::milliseconds(now); }
};

class RecordingPort final : public EnginePort {
public:
    int status_changed = 0;
    int tray_refreshes = 0;
    int wakes = 0;
    int refresh_tasks = 0;
    std::vector<std::string> failures;
    std::vector<int> exits;

    void send_status_changed() override { ++status_changed; }
    void queue_tray_refresh() override { ++tray_refreshes; }
    std::expected<void, std::string> send_agent_failure(std::string_view text) override {
        failures.emplace_back(text);
        return {};
    }
    void wake_sync() override { ++wakes; }
    void spawn_after_timer_change_refresh() override { ++refresh_tasks; }
    void exit_app(int code) override { exits.push_back(code); }
};

inline Millis at(const char* rfc3339) {
    auto r = parse_rfc3339_millis(rfc3339);
    if (!r) throw std::runtime_error(std::string("bad time ") + rfc3339);
    return *r;
}

class EngineTest : public ::testing::Test {
protected:
    EngineTest() {
        // Local days below are Berlin's, with its daylight-saving change on 29 March 2026.
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
        std::string tmpl = (std::filesystem::temp_directory_path() / "qv-engine-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = tmpl;
        auto db = open_database_file(dir_ / "data");
        if (!db) throw std::runtime_error("the test database did not open");
        core = std::make_shared<EngineCore>(std::move(*db));
        ctx = std::make_unique<EngineContext>(EngineContext{core, port, slots, clock, dir_ / "log"});
        std::filesystem::create_directories(dir_ / "log");
        clock.now = at("2026-12-14T10:00:00Z");
        if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
        crypto_box_keypair(public_key.data(), secret_key.data());
    }
    ~EngineTest() override {
        ctx.reset();
        core.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    void exec(const std::string& sql) {
        auto db = core->database.lock();
        ASSERT_TRUE(db.has_value());
        auto r = (*db)->exec(sql.c_str());
        ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().diagnostic();
    }

    std::int64_t scalar(const std::string& sql) {
        auto db = core->database.lock();
        auto st = (*db)->prepare(sql);
        if (!st) throw std::runtime_error(st.error().diagnostic());
        auto has = st->step();
        if (!has || !*has) throw std::runtime_error("no row: " + sql);
        if (st->is_null(0)) return -999;
        return *st->int64(0);
    }

    void enroll(const std::string& capture_template = "every_5_min", bool track_app_usage = false,
                const std::string& server_url = "https://agent.example.test:8443") {
        auto db = core->database.lock();
        auto st = (*db)->prepare(
            "INSERT INTO enrollment (id, server_url, device_id, organization_name, member_name, public_key, "
            "capture_template, idle_minutes, track_app_usage) VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, 15, ?7)");
        ASSERT_TRUE(st.has_value());
        ASSERT_TRUE(st->bind_all(server_url, std::string("6f1c1f55-2a7e-4d6b-9a0e-3b1d2c4e5f60"), std::string("Acme"),
                                 std::string("Ana"), std::span<const std::uint8_t>(public_key), capture_template,
                                 track_app_usage));
        ASSERT_TRUE(st->run().has_value());
    }

    void set_state(auto&& change) {
        auto s = core->state.lock();
        ASSERT_TRUE(s.has_value());
        change(**s);
    }
    template <class F>
    auto read_state(F&& f) {
        auto s = core->state.lock();
        if (!s) throw std::runtime_error("state poisoned");
        return f(**s);
    }

    std::vector<std::string> log_lines() {
        std::ifstream in(dir_ / "log" / "agent.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
        return lines;
    }

    const std::filesystem::path& dir() const { return dir_; }

    std::filesystem::path dir_;
    FakeClock clock;
    RecordingPort port;
    AppSlots slots;
    std::shared_ptr<EngineCore> core;
    std::unique_ptr<EngineContext> ctx;
    std::array<std::uint8_t, crypto_box_PUBLICKEYBYTES> public_key{};
    std::array<std::uint8_t, crypto_box_SECRETKEYBYTES> secret_key{};
};

}  // namespace qv::test
