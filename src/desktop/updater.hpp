#pragma once
// The self-update component: reads the release manifest, decides whether it names a newer
// version, downloads the package into memory, verifies its minisign signature and replaces
// the program file. HTTPS only, no redirects, a time limit on every request.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::desktop {

struct UpdaterConfig {
    std::string public_key_base64;  // a minisign public key file, base64
    bool require_signed_version = true;
    std::string current_version;
    std::string platform;  // the key of the "platforms" member of the manifest
    std::string user_agent;
};

struct UpdateDescription {
    std::string version;  // the announced version, without a leading "v" or build metadata
    std::string download_url;
    std::string signature;  // base64 of the minisign signature file
};

enum class UpdaterFailure {
    NoRelease,                 // the manifest request got an answer without success status
    SignatureInvalid,          // not minisign, another algorithm or key, or it does not verify
    SignatureVersionMismatch,  // the signed version is not the announced one
    SignatureVersionMissing,   // the signature states no version though one is required
    Other,
};

struct UpdaterError {
    UpdaterFailure kind;
    std::string detail;  // for diagnostics; never shown to users
};

// Decides whether a cancelled download goes on: called with each chunk's length and the
// length the response announced, if any. Answer false to cancel.
using ChunkCallback = std::function<bool(std::size_t chunk, std::optional<std::uint64_t> announced)>;

class Updater {
public:
    Updater(UpdaterConfig config, std::string endpoint, std::chrono::seconds request_limit);

    // None when the manifest names no newer version (or the server answered 204).
    std::expected<std::optional<UpdateDescription>, UpdaterError> check() const;
    // The whole package, returned only after its signature verified for the announced version.
    // `keep_going` is also asked while no data arrives; false cancels the download.
    std::expected<std::vector<std::uint8_t>, UpdaterError> download(const UpdateDescription& update,
                                                                    const ChunkCallback& on_chunk,
                                                                    const std::function<bool()>& keep_going) const;

private:
    UpdaterConfig config_;
    std::string endpoint_;
    std::chrono::seconds request_limit_;
};

// Replaces the program file with the package: a temporary file beside it with the old file's
// mode, flushed to disk and renamed over it, so a crash never leaves half a program.
std::expected<void, std::string> install_update(std::span<const std::uint8_t> package,
                                                const std::filesystem::path& program);

// Verifies a minisign signature (the prehashed form, and the legacy one) over the data with
// the public key; when `version` is given, the trusted comment must carry "version:" and the
// same version (a leading "v" and build metadata aside).
std::expected<void, UpdaterError> verify_minisign(std::span<const std::uint8_t> data, std::string_view signature_base64,
                                                  std::string_view public_key_base64,
                                                  std::optional<std::string_view> version);

// Semantic versions: negative, zero or positive as a is older than, the same as or newer
// than b; none when either is no version. A leading "v" is allowed.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// "linux-x86_64" and the like, for this build's processor.
std::string updater_platform();

}  // namespace qv::desktop
