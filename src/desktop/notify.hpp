#pragma once
// Desktop notifications over the freedesktop notification service on the session bus.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace qv::desktop {

class App;

using NotifyDone = std::function<void(std::expected<std::uint32_t, std::string>)>;

// Shows a notification with the product name as its application name. Callable from any
// thread; `done` runs on the main loop with the notification's id or the error text.
void notify(App& app, std::string title, std::string body, NotifyDone done = {});

}  // namespace qv::desktop
