#include "store/files.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace qv {

std::expected<void, std::error_code> make_private_dirs(const std::filesystem::path& folder) {
    if (folder.empty()) return {};
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    }
    if (errno != ENOENT) return std::unexpected(std::error_code(errno, std::generic_category()));
    auto parent = folder.parent_path();
    if (!parent.empty() && parent != folder) {
        if (auto r = make_private_dirs(parent); !r) return r;
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(std::error_code(errno, std::generic_category()));
    return {};
}

}  // namespace qv
