#pragma once
// "instance.lock" in the data folder: one agent works on the data folder at a time. The file
// is opened without following links, kept 0600, and held with an exclusive advisory lock for
// the whole run.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qv::app {

enum class InstanceLockFailure : std::uint8_t {
    taken = 0,
    no_data_folder = 1,
    folder_unavailable = 2,
    is_link = 3,
    unopened = 4,
    unavailable = 5,
};
std::string_view instance_lock_event(InstanceLockFailure f);

class InstanceLock {
public:
    explicit InstanceLock(int fd) : fd_(fd) {}
    InstanceLock(InstanceLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    InstanceLock& operator=(InstanceLock&&) = delete;
    InstanceLock(const InstanceLock&) = delete;
    ~InstanceLock();

private:
    int fd_;
};

// How long a start made by a restart waits for the agent it replaces to end. Well above the
// time that agent's ending may take.
inline constexpr std::chrono::seconds kReplacedAgentWait{30};

// Tries every 100 ms until `wait` has passed (on the monotonic clock). While the process
// `ending` (the agent this start replaces) is still alive, it goes on trying until
// `ending_wait` has passed instead.
std::expected<InstanceLock, InstanceLockFailure> take_instance_lock(
    const std::filesystem::path& data_dir, std::chrono::milliseconds wait = std::chrono::seconds(10),
    std::optional<int> ending = std::nullopt, std::chrono::milliseconds ending_wait = kReplacedAgentWait);

// Whether the process exists and has not ended (a zombie has ended).
bool process_alive(int pid);

}  // namespace qv::app
