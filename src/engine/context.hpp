#pragma once
// What an engine operation that reports to the user needs: the core, the shell's port, the
// application slots, the clock and the event-log folder. The shell keeps one in its AppState.
#include <filesystem>
#include <memory>
#include <optional>

#include "base/clock.hpp"
#include "engine/app_slots.hpp"
#include "engine/core.hpp"
#include "engine/port.hpp"

namespace qv {

struct EngineContext {
    std::shared_ptr<EngineCore> core;
    EnginePort& port;
    AppSlots& slots;
    Clock& clock;
    // Absent until the shell knows its log folder: nothing is logged then.
    std::optional<std::filesystem::path> log_folder;
};

}  // namespace qv
