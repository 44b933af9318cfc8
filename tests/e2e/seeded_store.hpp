#pragma once
// The store as an earlier run left it, and reads of it behind the agent's back, for the
// whole-app tests.
#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "api/keychain.hpp"
#include "base/uuid.hpp"
#include "harness.hpp"
#include "store/open.hpp"
#include "store/sqlite.hpp"

namespace qv::e2e {

inline constexpr const char* kDeviceId = "6f1c1f55-2a7e-4d6b-9a0e-3b1d2c4e5f60";

// An enrolled computer, as a completed enrollment leaves it: the row and the device token
// (without the token, the agent starts with its credential missing).
inline void seed_enrollment(const Home& home, const std::string& server = "https://agent.example.test:8443",
                            bool with_token = true) {
    auto db = open_database_file(home.data_dir());
    ASSERT_TRUE(db.has_value());
    std::array<std::uint8_t, 32> key{};
    key.fill(7);
    auto st = db->prepare(
        "INSERT INTO enrollment (id, server_url, device_id, organization_name, member_name, public_key, "
        "capture_template, idle_minutes, track_app_usage) VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, 15, 0)");
    ASSERT_TRUE(st.has_value());
    ASSERT_TRUE(st->bind_all(server, std::string(kDeviceId), std::string("Acme"), std::string("Ana"),
                             std::span<const std::uint8_t>(key), std::string("every_5_min")));
    ASSERT_TRUE(st->run().has_value());
    // The keyring outlives each test's HOME: a token an earlier test stored goes first.
    if (with_token) {
        ASSERT_TRUE(api::store_device_token(*Uuid::parse(kDeviceId), "device-token-for-tests").has_value());
    } else {
        ASSERT_TRUE(api::delete_device_token(*Uuid::parse(kDeviceId)).has_value());
    }
}

// Reads the file as it is, without the repairs that opening it for the agent makes.
inline std::int64_t query_int(const Home& home, const std::string& sql) {
    auto db = Database::open((home.data_dir() / "agent.sqlite3").string());
    if (!db) throw std::runtime_error("the store did not open");
    auto st = db->prepare(sql);
    if (!st) throw std::runtime_error("bad query " + sql);
    auto has = st->step();
    if (!has || !*has) throw std::runtime_error("no row: " + sql);
    return *st->int64(0);
}

}  // namespace qv::e2e
