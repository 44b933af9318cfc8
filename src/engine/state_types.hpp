#pragma once
// Small values of the engine state that the server flows fill in: the organization's work
// minimum, the connection state and the capture support. Kept apart from the core so that the api headers that
// carry them stay light.
#include <array>
#include <cstdint>
#include <string_view>

#include "base/enum_table.hpp"

namespace qv {

struct WorkMinimum {
    enum class Mode : std::uint8_t { Day = 0, Week = 1 };
    Mode mode = Mode::Day;
    std::uint32_t minutes = 0;
    std::uint8_t work_days = 0;
    friend bool operator==(const WorkMinimum&, const WorkMinimum&) = default;
};

// The mode's name in the organization's settings and to the UI.
inline constexpr auto kWorkMinimumModeNames = std::to_array<EnumName<WorkMinimum::Mode>>({
    {WorkMinimum::Mode::Day, "day"},
    {WorkMinimum::Mode::Week, "week"},
});
static_assert(covers_in_order(kWorkMinimumModeNames));

enum class ConnectionState : std::uint8_t { online = 0, offline = 1, server_unavailable = 2 };
// "online", "offline", "server_unavailable": the status text and the activity code alike.
std::string_view display(ConnectionState c);

// Whether screenshots can be taken in this session, as detected and reported to the server.
enum class CaptureStatus : std::uint8_t { Active = 0, NoPermission = 1, WaylandUnsupported = 2 };
// "active", "no_permission", "wayland_unsupported": the server's names.
std::string_view capture_status_wire(CaptureStatus s);

// How far an agent update has come: none, downloaded and waiting to install, or one that can
// only be installed by reinstalling the agent.
enum class UpdateStage : std::uint8_t { none = 0, ready = 1, reinstall = 2 };

}  // namespace qv
