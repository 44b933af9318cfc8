#include "plan/wire/exchange_commands.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include "base/files.hpp"
#include "base/text.hpp"
#include "plan/wire/errors.hpp"
#include "store/blocks.hpp"
#include "store/routines.hpp"

namespace qv::wire {

namespace {

std::unexpected<std::string> fail(RoutineExchangeError e) { return std::unexpected(std::string(display(e))); }

std::expected<std::vector<RoutineWithExchange>, std::string> read_stored(Guarded<Database>& database) {
    auto db = database.lock();
    if (!db) return fail(RoutineExchangeError::LockPoisoned);
    auto list = list_routines_for_export(**db);
    if (!list) return std::unexpected(list.error().display());
    return std::move(*list);
}

std::expected<void, std::string> set_pending_import(ImportSlot& slot, std::optional<PendingImport> value) {
    auto access = slot.lock();
    if (!access) return fail(RoutineExchangeError::LockPoisoned);
    **access = std::move(value);
    return {};
}

json::Value status(std::string_view s) {
    json::Value o = json::Value::object();
    o["status"] = s;
    return o;
}

json::Value rejected(const ImportError& error) {
    json::Value o = status("rejected");
    o["error"] = to_json(error);
    return o;
}

}  // namespace

std::string file_name_text(const std::filesystem::path& path) {
    const auto name = path.filename();
    return text::from_lossy(name.empty() ? path.native() : name.native());
}

std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    return files::replace_file(
        path, bytes,
        {.temporary = path.parent_path() / ("." + path.filename().native() + ".tmp"), .mode = std::nullopt});
}

std::expected<std::string, ImportErrorKind> read_routine_file(const std::filesystem::path& path) {
    // Non-blocking open, so a FIFO without a writer cannot hold the import; only regular
    // files are read at all.
    files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return std::unexpected(ImportErrorKind::unreadable);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(ImportErrorKind::unreadable);
    std::string text(kMaxFileBytes + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::unexpected(ImportErrorKind::unreadable);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > kMaxFileBytes) return std::unexpected(ImportErrorKind::tooLarge);
    text.resize(got);
    if (!text::is_valid_utf8(text)) return std::unexpected(ImportErrorKind::notJson);
    return text;
}

CommandResult export_routines_command(RoutineExchangeContext& ctx, const json::Value&, std::string_view window) {
    auto stored = read_stored(ctx.database);
    if (!stored) return std::unexpected(stored.error());
    auto text = write_routine_file(*stored);
    if (!text) return fail(RoutineExchangeError::PrepareFailed);
    auto chosen = ctx.dialogs.choose_save(window, kDefaultExportName);
    if (!chosen) return fail(RoutineExchangeError::DialogStopped);
    if (!*chosen) return status("cancelled");
    if (!(*chosen)->path) return fail(RoutineExchangeError::NotAFile);
    const auto& path = *(*chosen)->path;
    if (!write_file_atomically(path, *text)) return fail(RoutineExchangeError::WriteFailed);
    json::Value o = status("exported");
    o["count"] = stored->size();
    o["fileName"] = file_name_text(path);
    return o;
}

CommandResult pick_routine_import_command(RoutineExchangeContext& ctx, const json::Value&, std::string_view window) {
    if (auto cleared = set_pending_import(ctx.imports, std::nullopt); !cleared) return std::unexpected(cleared.error());
    auto chosen = ctx.dialogs.choose_open(window);
    if (!chosen) return fail(RoutineExchangeError::DialogStopped);
    if (!*chosen) return status("cancelled");
    if (!(*chosen)->path) return fail(RoutineExchangeError::NotAFile);
    const auto& path = *(*chosen)->path;
    auto stored = read_stored(ctx.database);
    if (!stored) return std::unexpected(stored.error());
    auto text = read_routine_file(path);
    if (!text) return rejected(ImportError{text.error(), {}, {}});
    auto routines = parse_routine_file(*text, *stored);
    if (!routines) return rejected(routines.error());

    json::Value list = json::Value::array();
    for (const auto& r : *routines) {
        json::Value o = json::Value::object();
        o["name"] = r.routine.name;
        o["days"] = r.routine.days;
        json::Value blocks = json::Value::array();
        for (const auto& b : r.routine.blocks) blocks.push_back(write_block_json(b));
        o["blocks"] = std::move(blocks);
        o["replaces"] = r.replaces ? json::Value(*r.replaces) : json::Value(nullptr);
        json::Value notes = json::Value::array();
        for (const auto& n : r.notes) notes.push_back(to_json(n));
        o["notes"] = std::move(notes);
        list.push_back(std::move(o));
    }
    const Uuid token = Uuid::random_v4();
    if (auto put = set_pending_import(ctx.imports, PendingImport{token, std::move(*routines)}); !put)
        return std::unexpected(put.error());
    json::Value o = status("preview");
    o["token"] = token.to_string();
    o["fileName"] = file_name_text(path);
    o["routines"] = std::move(list);
    return o;
}

CommandResult apply_routine_import_command(RoutineExchangeContext& ctx, const json::Value& args) {
    auto token_text = CommandArgs(args, "apply_routine_import").uuid("token");
    if (!token_text) return std::unexpected(token_text.error());
    auto token = Uuid::parse(*token_text);
    if (!token) return fail(RoutineExchangeError::ImportClosed);
    std::optional<PendingImport> pending;
    {
        auto access = ctx.imports.lock();
        if (!access) return fail(RoutineExchangeError::LockPoisoned);
        pending = std::exchange(**access, std::nullopt);
    }
    if (!pending || pending->token != *token) return fail(RoutineExchangeError::ImportClosed);
    std::vector<RoutineWithExchange> rows;
    rows.reserve(pending->routines.size());
    for (auto& r : pending->routines) rows.push_back(RoutineWithExchange{std::move(r.routine), std::move(r.exchange)});
    auto db = ctx.database.lock();
    if (!db) return fail(RoutineExchangeError::LockPoisoned);
    if (auto saved = save_imported_routines(**db, rows); !saved) return std::unexpected(saved.error().display());
    return json::Value(rows.size());
}

CommandResult cancel_routine_import_command(RoutineExchangeContext& ctx, const json::Value&) {
    if (auto cleared = set_pending_import(ctx.imports, std::nullopt); !cleared) return std::unexpected(cleared.error());
    return json::Value(nullptr);
}

}  // namespace qv::wire
