// The instance lock on a real file: held, waited for, refused through a link, kept 0600.
#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "app/instance_lock.hpp"

namespace qv::app {
namespace {

class InstanceLockTest : public ::testing::Test {
protected:
    InstanceLockTest() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qv-lock-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        dir = std::filesystem::path(tmpl) / "data";
    }
    ~InstanceLockTest() override {
        std::error_code ec;
        std::filesystem::remove_all(dir.parent_path(), ec);
    }
    std::filesystem::path dir;
};

TEST_F(InstanceLockTest, HeldLockMakesTheNextWaitAndGiveUp) {
    auto first = take_instance_lock(dir, std::chrono::milliseconds(0));
    ASSERT_TRUE(first.has_value());
    struct stat st {};
    ASSERT_EQ(::stat((dir / "instance.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The lock step makes the data folder that the store then fills: private, like the store's.
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const auto start = std::chrono::steady_clock::now();
    auto second = take_instance_lock(dir, std::chrono::milliseconds(350));
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), InstanceLockFailure::taken);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(350));
}

TEST_F(InstanceLockTest, WaiterTakesTheLockOnceItIsReleased) {
    auto first = std::make_optional(*take_instance_lock(dir, std::chrono::milliseconds(0)));
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        first.reset();
    });
    auto second = take_instance_lock(dir, std::chrono::seconds(5));
    release.join();
    EXPECT_TRUE(second.has_value());
}

TEST_F(InstanceLockTest, ARestartWaitsWhileTheAgentItReplacesIsStillEnding) {
    using std::chrono::milliseconds;
    // Forked before the lock is taken: a child would share the locked file and keep it.
    const pid_t ending = ::fork();
    if (ending == 0) {
        ::pause();
        ::_exit(0);
    }
    const pid_t ended = ::fork();  // left unreaped: a zombie has ended all the same
    if (ended == 0) ::_exit(0);
    auto held = std::make_optional(*take_instance_lock(dir, milliseconds(0)));
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_TRUE(process_alive(ending));
    EXPECT_FALSE(process_alive(ended));

    auto waited = [&](std::optional<int> replaced, milliseconds ending_wait) {
        const auto start = std::chrono::steady_clock::now();
        auto r = take_instance_lock(dir, milliseconds(100), replaced, ending_wait);
        return std::make_pair(r.has_value(), std::chrono::steady_clock::now() - start);
    };
    // Still alive: waits past the ordinary wait, up to its own bound.
    auto [got, took] = waited(ending, milliseconds(600));
    EXPECT_FALSE(got);
    EXPECT_GE(took, milliseconds(600));
    // Gone: the ordinary wait only.
    std::tie(got, took) = waited(ended, milliseconds(5000));
    EXPECT_FALSE(got);
    EXPECT_LT(took, milliseconds(1000));
    // The lock comes free while the replaced agent still ends: taken.
    std::thread release([&] {
        std::this_thread::sleep_for(milliseconds(400));
        held.reset();
    });
    std::tie(got, took) = waited(ending, milliseconds(5000));
    release.join();
    EXPECT_TRUE(got);
    ::kill(ending, SIGKILL);
    ::waitpid(ending, nullptr, 0);
    ::waitpid(ended, nullptr, 0);
}

TEST_F(InstanceLockTest, LinkIsRefusedAndLooseModeTightened) {
    std::filesystem::create_directories(dir);
    ASSERT_EQ(::symlink("/tmp/elsewhere", (dir / "instance.lock").c_str()), 0);
    auto r = take_instance_lock(dir, std::chrono::milliseconds(0));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), InstanceLockFailure::is_link);
    EXPECT_EQ(instance_lock_event(r.error()), "instance_lock_is_link");
    EXPECT_FALSE(std::filesystem::exists("/tmp/elsewhere"));

    std::filesystem::remove(dir / "instance.lock");
    { std::ofstream(dir / "instance.lock") << ""; }
    ::chmod((dir / "instance.lock").c_str(), 0666);
    ASSERT_TRUE(take_instance_lock(dir, std::chrono::milliseconds(0)).has_value());
    struct stat st {};
    ASSERT_EQ(::stat((dir / "instance.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(InstanceLockTest, FolderThatCannotBeMade) {
    std::filesystem::create_directories(dir.parent_path());
    { std::ofstream(dir) << "a file where the folder should be"; }
    auto r = take_instance_lock(dir / "sub", std::chrono::milliseconds(0));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), InstanceLockFailure::folder_unavailable);
}

}  // namespace
}  // namespace qv::app
