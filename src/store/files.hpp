#pragma once
// Folder helpers for the agent's private data: folders are created 0700.
#include <expected>
#include <filesystem>
#include <system_error>

namespace qv {

// Creates the folder and every missing parent with mode 0700 (before the umask). An existing
// folder is left as it is; a non-folder in the way is an error.
std::expected<void, std::error_code> make_private_dirs(const std::filesystem::path& folder);

}  // namespace qv
