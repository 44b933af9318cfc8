// GNOME Shell's screenshot interface and the screenshot portal, against stand-ins on a
// private session bus: the image comes back, its file is gone afterwards, and what held its
// pixels on the way (the file's bytes, the PNG decoder's own memory) is zero when freed.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "capture/counting_allocator.hpp"
#include "capture/source.hpp"

namespace qv::capture {
namespace {

class DesktopServices : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("qv-shots-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 1);
            ::execl("/usr/bin/python3", "python3", QV_FAKE_SERVICES, dir_.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        char line[16] = {};
        FILE* in = ::fdopen(fds[0], "r");
        ASSERT_NE(std::fgets(line, sizeof line, in), nullptr) << "the fake services did not start";
        std::fclose(in);
    }
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::filesystem::remove_all(dir_);
    }
    // The capture, with every large block checked as it is freed.
    static std::expected<std::vector<Image>, std::string> watched(ScreenSource& source) {
        g_checked = 0;
        g_dirty = 0;
        g_watch = true;
        auto shots = source.capture_all();
        g_watch = false;
        EXPECT_GE(g_checked.load(), 3) << "the file and the decoder's memory went back through the wiped allocator";
        EXPECT_EQ(g_dirty.load(), 0) << "a freed block still held pixels";
        return shots;
    }
    static std::array<int, 4> pixel(const Image& img, std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = img.row(y) + 4 * std::size_t{x};
        return {p[0], p[1], p[2], p[3]};
    }
    std::filesystem::path dir_;
    pid_t pid_ = -1;
};

TEST_F(DesktopServices, GnomeShellInterfaceGivesTheDesktopAndLeavesNoFile) {
    auto shots = watched(*gnome_shell_screen_source());
    ASSERT_TRUE(shots) << shots.error();
    ASSERT_EQ(shots->size(), 1u);
    EXPECT_EQ((*shots)[0].width, 1000u);
    EXPECT_EQ((*shots)[0].height, 500u);
    EXPECT_EQ(pixel((*shots)[0], 500, 250), (std::array<int, 4>{0, 160, 80, 255}));
    for (const auto& e : std::filesystem::directory_iterator(std::getenv("XDG_RUNTIME_DIR")))
        EXPECT_EQ(e.path().filename().string().rfind("qv-screenshot-", 0), std::string::npos) << e.path();
}

TEST_F(DesktopServices, PortalAnswersThroughItsRequestAndTheFileIsRemoved) {
    auto shots = watched(*portal_screen_source());
    ASSERT_TRUE(shots) << shots.error();
    ASSERT_EQ(shots->size(), 1u);
    EXPECT_EQ((*shots)[0].width, 700u);
    EXPECT_EQ((*shots)[0].height, 300u);
    EXPECT_EQ(pixel((*shots)[0], 10, 10), (std::array<int, 4>{250, 200, 0, 255}));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "Screenshot.png"));
}

}  // namespace
}  // namespace qv::capture
