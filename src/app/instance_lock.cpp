#include "app/instance_lock.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#include "base/enum_table.hpp"
#include "store/files.hpp"

namespace qv::app {

namespace {

constexpr auto kInstanceLockEvents = std::to_array<EnumName<InstanceLockFailure>>({
    {InstanceLockFailure::taken, "instance_lock_taken"},
    {InstanceLockFailure::no_data_folder, "instance_lock_no_data_folder"},
    {InstanceLockFailure::folder_unavailable, "instance_lock_folder_unavailable"},
    {InstanceLockFailure::is_link, "instance_lock_is_link"},
    {InstanceLockFailure::unopened, "instance_lock_unopened"},
    {InstanceLockFailure::unavailable, "instance_lock_unavailable"},
});
static_assert(covers_in_order(kInstanceLockEvents));

}  // namespace

std::string_view instance_lock_event(InstanceLockFailure f) { return name_of(kInstanceLockEvents, f); }

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool process_alive(int pid) {
    if (pid <= 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // "pid (name) S ...": the name may hold anything, the state follows its last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    const char state = line[close + 2];
    return state != 'Z' && state != 'X';
}

std::expected<InstanceLock, InstanceLockFailure> take_instance_lock(const std::filesystem::path& data_dir,
                                                                    std::chrono::milliseconds wait,
                                                                    std::optional<int> ending,
                                                                    std::chrono::milliseconds ending_wait) {
    const auto start = std::chrono::steady_clock::now();
    const auto path = data_dir / "instance.lock";
    for (;;) {
        // The store keeps its files in this folder: made private here, where it is made first.
        if (!make_private_dirs(data_dir)) return std::unexpected(InstanceLockFailure::folder_unavailable);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            return std::unexpected(errno == ELOOP ? InstanceLockFailure::is_link : InstanceLockFailure::unopened);
        }
        int r = 0;
        do {
            r = ::fchmod(fd, 0600);
        } while (r != 0 && errno == EINTR);
        if (r != 0) {
            ::close(fd);
            return std::unexpected(InstanceLockFailure::unopened);
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceLock(fd);
        const int err = errno;
        ::close(fd);
        if (err != EWOULDBLOCK) return std::unexpected(InstanceLockFailure::unavailable);
        const auto passed = std::chrono::steady_clock::now() - start;
        const bool replaced_still_ending = ending && passed < ending_wait && process_alive(*ending);
        if (passed >= wait && !replaced_still_ending) return std::unexpected(InstanceLockFailure::taken);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace qv::app
