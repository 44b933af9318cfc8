#pragma once
// Exporting routines to a file and importing them back: the UI commands, the pending-import
// slot and the file reading and writing they share. The native dialogs come in through a port
// that the application shell implements.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/command_args.hpp"
#include "base/guarded.hpp"
#include "base/uuid.hpp"
#include "plan/wire/routine_file.hpp"
#include "store/sqlite.hpp"

namespace qv::wire {

inline constexpr std::string_view kRoutineFilterName = "Quenlor routines";
inline constexpr std::string_view kRoutineFilterExtension = "json";
inline constexpr std::string_view kDefaultExportName = "routines.quenlor-routine.json";
inline constexpr std::size_t kMaxFileBytes = 1'048'576;

// What the user chose in a dialog; no path when the location is not a file of this computer.
struct ChosenFile {
    std::optional<std::filesystem::path> path;
};
struct DialogStopped {};

// The shell's native dialogs with the routine filter, parented to the calling window. Both
// block until the user answers, so they run on the pool for blocking work; nothing when the
// user cancels, DialogStopped when the dialog job did not finish normally.
class RoutineFileDialogs {
public:
    virtual ~RoutineFileDialogs() = default;
    virtual std::expected<std::optional<ChosenFile>, DialogStopped> choose_save(std::string_view window,
                                                                                std::string_view default_name) = 0;
    virtual std::expected<std::optional<ChosenFile>, DialogStopped> choose_open(std::string_view window) = 0;
};

struct PendingImport {
    Uuid token;
    std::vector<ImportedRoutine> routines;
};
// At most one import waits for the user; empty at start-up.
using ImportSlot = Guarded<std::optional<PendingImport>>;

struct RoutineExchangeContext {
    Guarded<Database>& database;
    RoutineFileDialogs& dialogs;
    ImportSlot& imports;
};

// The path's final component as text (lossy UTF-8); the whole path when it has none.
std::string file_name_text(const std::filesystem::path& path);
// Writes through ".{name}.tmp" beside the target, flushed to disk and renamed over it, so the
// target is either the old file or the whole new one.
std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);
// At most kMaxFileBytes of a regular file: tooLarge, unreadable or notJson (not UTF-8).
std::expected<std::string, ImportErrorKind> read_routine_file(const std::filesystem::path& path);

// Both ask the user through a dialog and run as tasks; `window` is the calling window's label.
CommandResult export_routines_command(RoutineExchangeContext& ctx, const json::Value& args, std::string_view window);
CommandResult pick_routine_import_command(RoutineExchangeContext& ctx, const json::Value& args,
                                          std::string_view window);
// Main thread.
CommandResult apply_routine_import_command(RoutineExchangeContext& ctx, const json::Value& args);
CommandResult cancel_routine_import_command(RoutineExchangeContext& ctx, const json::Value& args);

}  // namespace qv::wire
