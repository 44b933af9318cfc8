#include "desktop/shell_support.hpp"

#include <atomic>
#include <thread>

#include "desktop/detail.hpp"

namespace qv::desktop {

void drain_main_loop_while(std::function<void()> work) {
  std::atomic<bool> done{false};
  std::thread helper([&] {
    work();
    done.store(true);
    g_main_context_wakeup(nullptr);
  });
  while (!done.load()) g_main_context_iteration(nullptr, TRUE);
  helper.join();
}

}  // namespace qv::desktop
