#include "store/event_log.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/text.hpp"
#include "store/files.hpp"

namespace qv {

namespace {

std::string errno_text(std::string_view what, int err) { return fmt::format("{}: {}", what, std::strerror(err)); }

}  // namespace

std::expected<void, std::string> append_log_line(const std::filesystem::path& folder, std::string_view text, Millis at,
                                                 std::int32_t offset_seconds) {
    if (auto made = make_private_dirs(folder); !made)
        return std::unexpected("creating the log folder: " + made.error().message());

    const auto log = folder / kLogFileName;
    struct stat st {};
    if (::stat(log.c_str(), &st) == 0) {
        if (static_cast<std::uintmax_t>(st.st_size) >= kLogRotateBytes) {
            const auto previous = folder / kLogPreviousName;
            if (::rename(log.c_str(), previous.c_str()) != 0)
                return std::unexpected(errno_text("rotating the log", errno));
        }
    } else if (errno != ENOENT) {
        return std::unexpected(errno_text("reading the log size", errno));
    }

    auto stamp = format_rfc3339_millis(at, offset_seconds);
    if (!stamp) return std::unexpected(stamp.error());
    std::string line = fmt::format("{} {}\n", *stamp, text::escape_controls(text));

    int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(errno_text("opening the log", errno));
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int err = n < 0 ? errno : EIO;
            ::close(fd);
            return std::unexpected(errno_text("writing the log", err));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return std::unexpected(errno_text("closing the log", errno));
    return {};
}

}  // namespace qv
