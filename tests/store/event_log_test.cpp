#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "store/event_log.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr Millis k0930 = 1797240600000;  // 2026-12-14T09:30:00Z

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_bytes(const fs::path& p, std::size_t n) {
    std::ofstream out(p, std::ios::binary);
    out << std::string(n, 'x');
}

TEST(EventLog, LineFormatAndFolderCreation) {
    test::TempDir dir;
    const fs::path folder = dir.path() / "a" / "b";
    ASSERT_TRUE(append_log_line(folder, "timer_started", k0930).has_value());
    ASSERT_TRUE(append_log_line(folder, "later", k0930 + 250).has_value());
    ASSERT_TRUE(append_log_line(folder, "east", k0930, 7200).has_value());
    EXPECT_EQ(slurp(folder / "agent.log"),
              "2026-12-14T09:30:00Z timer_started\n"
              "2026-12-14T09:30:00.25Z later\n"
              "2026-12-14T11:30:00+02:00 east\n");
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder / "agent.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST(EventLog, MessageStaysOnOneLine) {
    test::TempDir dir;
    ASSERT_TRUE(append_log_line(dir.path(), "first\nsecond\rthird", k0930).has_value());
    EXPECT_EQ(slurp(dir.path() / "agent.log"), "2026-12-14T09:30:00Z first\\nsecond\\rthird\n");
}

TEST(EventLog, RotatesAtExactly64KiB) {
    for (std::size_t size : {std::size_t{65535}, std::size_t{65536}}) {
        test::TempDir dir;
        write_bytes(dir.path() / "agent.log", size);
        write_bytes(dir.path() / "agent.log.1", 3);
        ASSERT_TRUE(append_log_line(dir.path(), "next", k0930).has_value());
        const std::string line = "2026-12-14T09:30:00Z next\n";
        if (size == 65535) {
            EXPECT_EQ(fs::file_size(dir.path() / "agent.log"), size + line.size());
            EXPECT_EQ(fs::file_size(dir.path() / "agent.log.1"), 3u);
        } else {
            EXPECT_EQ(slurp(dir.path() / "agent.log"), line);
            EXPECT_EQ(fs::file_size(dir.path() / "agent.log.1"), size);
        }
    }
}

TEST(EventLog, FailuresAreReturnedNotThrown) {
    test::TempDir dir;
    write_bytes(dir.path() / "file", 1);
    // The log folder's place is taken by a file.
    EXPECT_FALSE(append_log_line(dir.path() / "file", "x", k0930).has_value());
    // A time that has no RFC 3339 form writes nothing.
    EXPECT_FALSE(append_log_line(dir.path(), "x", 253402300800000).has_value());
    EXPECT_FALSE(fs::exists(dir.path() / "agent.log"));
}

}  // namespace
}  // namespace qv
