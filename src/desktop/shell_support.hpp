#pragma once
// Small helpers the application shell needs around the main loop.
#include <functional>

namespace qv::desktop {

// Runs `work` on a helper thread while the calling (main) thread keeps serving the work that
// other threads post to the main loop, so that `work` may wait on such work (joining tasks
// that post to the loop after it ended). Returns when `work` has returned.
void drain_main_loop_while(std::function<void()> work);

}  // namespace qv::desktop
