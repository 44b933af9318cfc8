#include "base/files.hpp"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <sodium.h>

namespace qv::files {

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

constexpr int kCreate = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;

// A fresh name that nobody else can have taken: created exclusively.
std::expected<std::pair<std::filesystem::path, int>, std::error_code> create_unique(const std::filesystem::path& target,
                                                                                    mode_t mode) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string suffix(12, '0');
        for (auto& c : suffix) c = kHex[randombytes_uniform(16)];
        auto tmp = target.parent_path() / ("." + target.filename().native() + "." + suffix + ".tmp");
        const int fd = ::open(tmp.c_str(), kCreate | O_EXCL, mode);
        if (fd >= 0) return std::pair{std::move(tmp), fd};
        if (errno != EEXIST) return std::unexpected(last_error());
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

void sync_folder(const std::filesystem::path& folder) {
    UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

// Opens the given temporary name as a regular file, without waiting on a FIFO or following a
// link. Whatever else stands under the name is left over from us or planted there: it is
// removed (a folder only when empty) and the open's failure is reported, so the next write
// finds the name free. -1: what holds the name is not ours to use or cannot be removed (a
// folder that is not empty, another user's file, another user's entry in a shared folder).
std::expected<int, std::error_code> open_named_temporary(const std::filesystem::path& tmp, mode_t mode) {
    // Emptied only once it is known to be our own file.
    const int fd = ::open(tmp.c_str(), kCreate | O_NONBLOCK, mode);
    std::error_code failure;
    if (fd >= 0) {
        struct stat st {};
        const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        if (regular && st.st_uid != ::geteuid()) {
            // Another user's file that we may write to: neither emptied nor removed.
            ::close(fd);
            return -1;
        }
        if (regular && ::ftruncate(fd, 0) == 0) return fd;
        failure = regular ? last_error() : std::make_error_code(std::errc::invalid_argument);
        ::close(fd);
    } else {
        failure = last_error();
    }
    struct stat st {};
    if (::lstat(tmp.c_str(), &st) != 0) return std::unexpected(failure);
    const int removed = S_ISDIR(st.st_mode) ? ::rmdir(tmp.c_str()) : ::unlink(tmp.c_str());
    return removed == 0 ? std::unexpected(failure) : std::expected<int, std::error_code>(-1);
}

}  // namespace

std::expected<void, std::error_code> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                                  const ReplaceOptions& options) {
    const mode_t create_mode = 0666;
    std::filesystem::path tmp;
    int raw = -1;
    if (options.temporary) {
        tmp = *options.temporary;
        auto opened = open_named_temporary(tmp, create_mode);
        if (!opened) return std::unexpected(opened.error());
        raw = *opened;
        if (raw < 0) {
            // The name is held by what we may not delete: no reason to refuse every later
            // write, so a name of our own takes its place (in a folder we cannot write, its
            // creation fails as the write would).
            auto made = create_unique(target, create_mode);
            if (!made) return std::unexpected(made.error());
            tmp = std::move(made->first);
            raw = made->second;
        }
    } else {
        auto made = create_unique(target, create_mode);
        if (!made) return std::unexpected(made.error());
        tmp = std::move(made->first);
        raw = made->second;
    }
    UniqueFd fd(raw);
    std::error_code failure;
    if (options.mode && ::fchmod(fd.get(), *options.mode) != 0) {
        failure = last_error();
    } else if (auto w = write_all(fd.get(), bytes); !w) {
        failure = w.error();
    } else if (::fsync(fd.get()) != 0) {
        failure = last_error();
    } else if (::close(fd.release()) != 0) {
        failure = last_error();
    } else if (::rename(tmp.c_str(), target.c_str()) != 0) {
        failure = last_error();
    } else {
        sync_folder(target.parent_path());
        return {};
    }
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
    return std::unexpected(failure);
}

}  // namespace qv::files
