#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "store/activity.hpp"
#include "store/entries.hpp"
#include "store/open.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::exec_ok;
using test::scalar;

const char* kEntryA = "11111111-1111-4111-8111-111111111111";
const char* kEntryB = "22222222-2222-4222-8222-222222222222";

Database open_ok(const fs::path& dir) {
    auto db = open_database_file(dir);
    if (!db) throw std::runtime_error(std::string(display(db.error())));
    return std::move(*db);
}

void enroll(Database& db, const std::string& url = "https://time.example.com", int key_bytes = 32) {
    auto st = db.prepare(
        "INSERT INTO enrollment (id, server_url, device_id, organization_name, member_name, public_key, "
        "capture_template, idle_minutes) VALUES (1, ?1, '33333333-3333-4333-8333-333333333333', 'Org', 'Member', ?2, "
        "'t', 5)");
    ASSERT_TRUE(st.has_value());
    std::vector<std::uint8_t> key(static_cast<std::size_t>(key_bytes), 7);
    ASSERT_TRUE(st->bind_all(url, key).has_value());
    ASSERT_TRUE(st->run().has_value());
}

// Writes rows into a store through a plain connection, as a damaged or older file would hold them.
template <class F>
void with_file(const fs::path& dir, F&& f) {
    auto db = open_ok(dir);
    f(db);
}

TEST(OpenStore, CreatesPrivateFolderAndFile) {
    test::TempDir tmp;
    const fs::path dir = tmp.path() / "share" / "app";
    {
        auto db = open_ok(dir);
        EXPECT_EQ(scalar(db, "PRAGMA user_version"), 12);
        exec_ok(db, "INSERT INTO notices VALUES ('a', 'b')");
    }
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const char* name : {"agent.sqlite3", "agent.sqlite3-wal"}) {
        if (::stat((dir / name).c_str(), &st) != 0) continue;  // the WAL may be checkpointed away on close
        EXPECT_EQ(st.st_mode & 077, 0u) << name;
    }
    ASSERT_EQ(::stat((dir / "agent.sqlite3").c_str(), &st), 0);
}

TEST(OpenStore, FailuresMapToProblems) {
    struct Case {
        std::string name;
        std::function<fs::path(const fs::path&)> prepare;  // returns the data folder
        LocalStateProblem want;
    };
    const std::vector<Case> cases = {
        {"folder is a file",
         [](const fs::path& t) {
             std::ofstream(t / "f") << "x";
             return t / "f";
         },
         LocalStateProblem::database_unavailable},
        {"not a database",
         [](const fs::path& t) {
             std::ofstream(t / "agent.sqlite3") << std::string(4096, 'z');
             return t;
         },
         LocalStateProblem::database_unreadable},
        {"plain http server",
         [](const fs::path& t) {
             with_file(t, [](Database& db) { enroll(db, "http://time.example.com"); });
             return t;
         },
         LocalStateProblem::server_not_allowed},
        {"31-byte key",
         [](const fs::path& t) {
             with_file(t, [](Database& db) { enroll(db, "https://time.example.com", 31); });
             return t;
         },
         LocalStateProblem::enrollment_invalid},
        {"entry id not a UUID",
         [](const fs::path& t) {
             with_file(t, [](Database& db) {
                 enroll(db);
                 exec_ok(db,
                         "INSERT INTO time_entries (id, started_at, ended_at, is_running) VALUES ('nope', 1, 2, 0)");
             });
             return t;
         },
         LocalStateProblem::database_unreadable},
        {"start beyond 9999",
         [](const fs::path& t) {
             with_file(t, [](Database& db) {
                 enroll(db);
                 exec_ok(db, std::string("INSERT INTO time_entries (id, started_at, ended_at, is_running) VALUES ('") +
                                 kEntryA + "', 253402300800000, 2, 0)");
             });
             return t;
         },
         LocalStateProblem::database_unreadable},
        {"outbox entry id not a UUID",
         [](const fs::path& t) {
             with_file(t, [](Database& db) {
                 enroll(db);
                 exec_ok(db, "PRAGMA foreign_keys = OFF");
                 exec_ok(db,
                         "INSERT INTO screenshot_outbox (id, time_entry_id, captured_at, screen_count, image, "
                         "thumbnail) VALUES ('44444444-4444-4444-8444-444444444444', 'bad', 1, 1, x'00', x'00')");
             });
             return t;
         },
         LocalStateProblem::database_unreadable},
        {"entry without organization",
         [](const fs::path& t) {
             with_file(t, [](Database& db) {
                 exec_ok(db, std::string("INSERT INTO time_entries (id, started_at, ended_at, is_running) VALUES ('") +
                                 kEntryA + "', 1, 2, 0)");
             });
             return t;
         },
         LocalStateProblem::queue_without_organization},
    };
    for (const auto& c : cases) {
        test::TempDir tmp;
        auto dir = c.prepare(tmp.path());
        auto db = open_database_file(dir);
        ASSERT_FALSE(db.has_value()) << c.name;
        EXPECT_EQ(db.error(), c.want) << c.name;
    }
}

TEST(OpenStore, NoEnrollmentAndNoDataOpens) {
    test::TempDir tmp;
    { auto db = open_ok(tmp.path()); }
    EXPECT_TRUE(open_database_file(tmp.path()).has_value());
}

TEST(OpenStore, RepairsEntriesLeftRunning) {
    test::TempDir tmp;
    const Millis t1000 = 1772877600000;  // 2026-03-07T10:00:00Z
    const Millis t1005 = t1000 + 5 * 60000;
    with_file(tmp.path(), [&](Database& db) {
        enroll(db);
        for (auto [id, at] : {std::pair{kEntryA, t1000}, std::pair{kEntryB, t1005}}) {
            auto st = db.prepare(
                "INSERT INTO time_entries (id, started_at, ended_at, is_running, revision) VALUES (?1, ?2, ?3, 1, 3)");
            ASSERT_TRUE(st->bind_all(std::string(id), at - 3600000, at).has_value());
            ASSERT_TRUE(st->run().has_value());
        }
    });
    auto db = open_ok(tmp.path());
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM time_entries WHERE is_running = 0 AND revision = 4"), 2);
    EXPECT_EQ(scalar(db, std::string("SELECT ended_at FROM time_entries WHERE id = '") + kEntryB + "'"), t1005);
    auto events = activity_events_in(db, 0, t1005 + 1);
    ASSERT_TRUE(events.has_value());
    ASSERT_EQ(events->size(), 2u);
    EXPECT_EQ((*events)[0], (ActivityEvent{t1005, ActivityCode::app_closed_running, std::nullopt}));
    EXPECT_EQ((*events)[1], (ActivityEvent{t1000, ActivityCode::app_closed_running, std::nullopt}));
    auto stop = read_auto_stop(db);
    ASSERT_TRUE(stop.has_value());
    EXPECT_EQ(*stop, (AutoStop{AutoStopReason::closed, t1005, std::nullopt}));
}

TEST(OpenStore, NothingRunningWritesNothing) {
    test::TempDir tmp;
    with_file(tmp.path(), [&](Database& db) {
        enroll(db);
        exec_ok(db, std::string("INSERT INTO time_entries (id, started_at, ended_at, is_running) VALUES ('") + kEntryA +
                        "', 1, 2, 0)");
    });
    auto db = open_ok(tmp.path());
    EXPECT_EQ(scalar(db, "SELECT revision FROM time_entries"), 1);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM activity_events"), 0);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM auto_stop"), 0);
}

TEST(OpenStore, FolderNameWithUriCharacters) {
    test::TempDir tmp;
    const fs::path dir = tmp.path() / "odd?mode=ro#x %20";
    { auto db = open_ok(dir); }
    EXPECT_TRUE(fs::exists(dir / "agent.sqlite3"));
}

// "link/../data" is a folder beside the link's target for the kernel, but beside the link for a
// lexical clean-up: every step must take the kernel's reading.
TEST(OpenStore, OneResolvedFolderThroughALinkAndDotDot) {
    test::TempDir tmp;
    fs::create_directories(tmp.path() / "deep" / "inner");
    fs::create_directory_symlink(tmp.path() / "deep" / "inner", tmp.path() / "link");
    const fs::path given = tmp.path() / "link" / ".." / "data";
    {
        auto db = open_ok(given);
        exec_ok(db, "INSERT INTO notices VALUES ('a', 'b')");
    }
    const fs::path real = tmp.path() / "deep" / "data";
    EXPECT_EQ(resolve_data_dir(given), real);
    struct stat st {};
    ASSERT_EQ(::stat((real / "agent.sqlite3").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_FALSE(fs::exists(tmp.path() / "data"));
    {
        auto again = open_ok(given);
        EXPECT_EQ(scalar(again, "SELECT COUNT(*) FROM notices"), 1);
    }

    ASSERT_TRUE(set_aside_files(given));
    EXPECT_TRUE(fs::exists(real / "set-aside" / "agent.sqlite3"));
    EXPECT_FALSE(fs::exists(real / "agent.sqlite3"));
}

class SetAside : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(dir() / "agent.sqlite3") << "db";
        std::ofstream(dir() / "agent.sqlite3-wal") << "wal";
    }
    fs::path dir() const { return tmp_.path(); }
    static std::string read(const fs::path& p) {
        std::ifstream in(p);
        std::string s;
        std::getline(in, s);
        return s;
    }
    test::TempDir tmp_;
};

TEST_F(SetAside, MovesFilesAndKeepsEarlierGenerations) {
    ASSERT_TRUE(set_aside_files(dir()).has_value());
    EXPECT_EQ(read(dir() / "set-aside" / "agent.sqlite3"), "db");
    EXPECT_EQ(read(dir() / "set-aside" / "agent.sqlite3-wal"), "wal");
    EXPECT_FALSE(fs::exists(dir() / "agent.sqlite3"));
    EXPECT_FALSE(fs::exists(dir() / "set-aside.partial"));

    std::ofstream(dir() / "agent.sqlite3") << "second";
    ASSERT_TRUE(set_aside_files(dir()).has_value());
    EXPECT_EQ(read(dir() / "set-aside" / "agent.sqlite3"), "db");
    EXPECT_EQ(read(dir() / "set-aside.1" / "agent.sqlite3"), "second");
    EXPECT_FALSE(fs::exists(dir() / "set-aside.1" / "agent.sqlite3-wal"));
}

TEST_F(SetAside, InterruptedBetweenMovesThenRunAgain) {
    // The earlier run moved the WAL file only.
    fs::create_directory(dir() / "set-aside.partial");
    fs::rename(dir() / "agent.sqlite3-wal", dir() / "set-aside.partial" / "agent.sqlite3-wal");
    ASSERT_TRUE(set_aside_files(dir()).has_value());
    EXPECT_EQ(read(dir() / "set-aside" / "agent.sqlite3"), "db");
    EXPECT_EQ(read(dir() / "set-aside" / "agent.sqlite3-wal"), "wal");
    EXPECT_FALSE(fs::exists(dir() / "set-aside.partial"));
}

TEST_F(SetAside, InterruptedAfterDatabaseMoveBecomesItsOwnGeneration) {
    fs::create_directory(dir() / "set-aside");
    std::ofstream(dir() / "set-aside" / "agent.sqlite3") << "oldest";
    fs::create_directory(dir() / "set-aside.partial");
    std::ofstream(dir() / "set-aside.partial" / "agent.sqlite3") << "interrupted";
    ASSERT_TRUE(set_aside_files(dir()).has_value());
    EXPECT_EQ(read(dir() / "set-aside" / "agent.sqlite3"), "oldest");
    EXPECT_EQ(read(dir() / "set-aside.1" / "agent.sqlite3"), "interrupted");
    EXPECT_EQ(read(dir() / "set-aside.2" / "agent.sqlite3"), "db");
}

TEST_F(SetAside, FreshStoreOpensAfterwards) {
    ASSERT_TRUE(set_aside_files(dir()).has_value());
    auto db = open_database_file(dir());
    ASSERT_TRUE(db.has_value());
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM time_entries"), 0);
}

}  // namespace
}  // namespace qv
