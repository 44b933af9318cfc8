#pragma once
// Small helpers the application shell needs around the main loop.
#include <chrono>
#include <functional>

namespace qv::desktop {

// Runs `work` on a helper thread while the calling (main) thread keeps serving the work that
// other threads post to the main loop, so that `work` may wait on such work (joining tasks
// that post to the loop after it ended). Returns when `work` has returned.
void drain_main_loop_while(std::function<void()> work);
// The same, but gives up at the deadline: false then, and `work` goes on on its own thread,
// so the caller must end the process without touching what `work` uses.
bool drain_main_loop_until(std::chrono::steady_clock::time_point deadline, std::function<void()> work);

}  // namespace qv::desktop

#include <string_view>

namespace qv::desktop {

class App;

// Ends a hidden window's page with its web view, and WebKit's web and network processes with
// it, so that a window the user rarely looks at costs no page memory or timers while hidden.
// Only when no other window exists (they would share those processes). Main thread; true
// when the page was suspended.
bool suspend_page(App& app, std::string_view label);
// Loads a suspended page again; nothing when it was not suspended. Main thread; true when the
// page was loaded again.
bool resume_page(App& app, std::string_view label);

}  // namespace qv::desktop
