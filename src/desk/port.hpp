#pragma once
// What the owner desk needs from the application shell: the owner window, the popover and
// the browser. The shell implements it over its window code; tests implement it with a
// recorder. Window work is the shell's to post to the main thread.
#include <string_view>

namespace qv::desk {

struct DeskPort {
    virtual ~DeskPort() = default;
    // When an owner window exists: sends it "owner-lock" with the reason "closed", then
    // destroys it. False when a step failed; true when there is no owner window.
    virtual bool close_owner_window() = 0;
    // Shows and focuses the owner window, or hands its creation to the blocking pool. False
    // only when an existing window could not be shown or focused.
    virtual bool show_owner_window() = 0;
    // Never fails; its own failures go to the event log.
    virtual void hide_popover() = 0;
    virtual void show_popover() = 0;
    // Starts the desktop's "xdg-open" with the address as its only argument, not waited
    // for. False when it could not be started.
    virtual bool open_in_browser(std::string_view address) = 0;
};

}  // namespace qv::desk
