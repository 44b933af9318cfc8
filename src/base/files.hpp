#pragma once
// Replacing a file so that a crash, a full disk or a failed write leaves either the old file
// or the whole new one under its name, never a part.
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <sys/types.h>

namespace qv::files {

// An open file descriptor, closed when dropped.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

struct ReplaceOptions {
    // The temporary file beside the target; a unique name is made when none is given, or when
    // what holds the given name is another user's file or cannot be removed (a folder that is
    // not empty, another user's entry in a shared folder). Anything else that holds the given name and is no regular
    // file we may write (a link, a FIFO, an empty folder) fails the write and is removed.
    std::optional<std::filesystem::path> temporary;
    // The new file's mode; else 0666 less the umask.
    std::optional<mode_t> mode;
};

// Writes the bytes to a temporary file in the target's folder (links there are not
// followed), flushes it to disk, renames it over the target and flushes the folder. On
// failure the temporary file is removed again.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                                  const ReplaceOptions& options = {});

}  // namespace qv::files
