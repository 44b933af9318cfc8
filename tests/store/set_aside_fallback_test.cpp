// Set-aside on a file system without RENAME_NOREPLACE: this program's own renameat2 answers as
// such a file system does, and the store's code calls it in place of the C library's.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#include <cerrno>
#include <sys/syscall.h>

#include <fstream>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "store/open.hpp"

namespace {
int g_refusal = 0;  // the errno of a refused RENAME_NOREPLACE; 0 passes the call on
int g_calls = 0;
}  // namespace

extern "C" int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
    ++g_calls;
    if (g_refusal != 0 && (flags & RENAME_NOREPLACE) != 0) {
        errno = g_refusal;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_renameat2, olddirfd, oldpath, newdirfd, newpath, flags));
}

namespace qv {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::string s;
    std::getline(in, s);
    return s;
}

class SetAsideWithoutNoReplace : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        g_refusal = GetParam();
        g_calls = 0;
    }
    void TearDown() override { g_refusal = 0; }
    fs::path dir() const { return tmp_.path(); }
    test::TempDir tmp_;
};

TEST_P(SetAsideWithoutNoReplace, FallsBackToANewFolderAndKeepsEveryGeneration) {
    std::ofstream(dir() / "agent.sqlite3") << "first";
    std::ofstream(dir() / "agent.sqlite3-wal") << "wal";
    ASSERT_TRUE(set_aside_files(dir()));
    EXPECT_GT(g_calls, 0);  // the store did ask for RENAME_NOREPLACE
    EXPECT_EQ(read(dir() / "set-aside" / "agent.sqlite3"), "first");
    EXPECT_EQ(read(dir() / "set-aside" / "agent.sqlite3-wal"), "wal");
    EXPECT_FALSE(fs::exists(dir() / "set-aside.partial"));

    // A taken name, even by a plain file or an empty folder, is never replaced.
    std::ofstream(dir() / "set-aside.1") << "not ours";
    fs::create_directory(dir() / "set-aside.2");
    std::ofstream(dir() / "agent.sqlite3") << "second";
    auto second = set_aside_files(dir());
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(read(dir() / "set-aside" / "agent.sqlite3"), "first");
    EXPECT_EQ(read(dir() / "set-aside.1"), "not ours");
    EXPECT_TRUE(fs::is_empty(dir() / "set-aside.2"));
    EXPECT_EQ(read(dir() / "set-aside.3" / "agent.sqlite3"), "second");

    // A fresh store opens afterwards.
    EXPECT_TRUE(open_database_file(dir()));
}

INSTANTIATE_TEST_SUITE_P(Refusals, SetAsideWithoutNoReplace, ::testing::Values(EINVAL, ENOSYS));

}  // namespace
}  // namespace qv
