#include <signal.h>
#include <unistd.h>
#include <chrono>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "store/open.hpp"

namespace qv {
namespace {

// Another process holds the database file locked for longer than the busy timeout.
TEST(OpenStoreBusy, LockedByAnotherProcessIsUnavailable) {
    test::TempDir tmp;
    const auto file = tmp.path() / "agent.sqlite3";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        auto db = Database::open(file.string());
        bool ok = db && db->exec("PRAGMA journal_mode = DELETE").has_value() &&
                  db->exec("CREATE TABLE held (x); BEGIN EXCLUSIVE; INSERT INTO held VALUES (1);").has_value();
        char c = ok ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        ::sleep(30);  // ended by the parent
        ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');

    auto start = std::chrono::steady_clock::now();
    auto db = open_database_file(tmp.path());
    auto waited = std::chrono::steady_clock::now() - start;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    ASSERT_FALSE(db.has_value());
    EXPECT_EQ(db.error(), LocalStateProblem::database_unavailable);
    EXPECT_GE(waited, std::chrono::milliseconds(4900));
}

}  // namespace
}  // namespace qv
