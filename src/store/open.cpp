#include "store/open.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <unistd.h>
#include <cerrno>
#include <sys/stat.h>

#include <fmt/format.h>

#include "store/activity.hpp"
#include "store/enrollment.hpp"
#include "store/entries.hpp"
#include "store/files.hpp"
#include "store/instant.hpp"
#include "store/schema.hpp"

namespace qv {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// A URI file name, so that characters such as '?' or '#' in a folder name stay part of the path.
// `file` is already resolved.
std::string file_uri(const fs::path& file) {
    const std::string& path = file.native();
    std::string uri = "file:";
    for (unsigned char c : path) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                     c == '.' || c == '_' || c == '-' || c == '~';
        if (plain)
            uri += static_cast<char>(c);
        else
            uri += fmt::format("%{:02X}", c);
    }
    return uri;
}

// The file holds a member's notes and hours: create it private before SQLite does (SQLite
// gives its -wal and -shm companions the database file's mode), and tighten an older one.
void prepare_private_file(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;  // SQLite's own open reports the precise failure
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) (void)::fchmod(fd, 0600);
    ::close(fd);
}

LocalStateProblem database_problem(const DatabaseError& e) {
    return is_access_failure(e) ? LocalStateProblem::database_unavailable : LocalStateProblem::database_unreadable;
}

std::expected<void, StoreError> validate_stored_rows(Database& db) {
    if (auto e = read_enrollment(db); !e) return std::unexpected(e.error());
    if (auto rows = check_time_entries(db); !rows) return std::unexpected(rows.error());
    auto st = db.prepare("SELECT id, time_entry_id, captured_at FROM screenshot_outbox");
    if (!st) return std::unexpected(StoreError(st.error()));
    for (;;) {
        auto has = st->step();
        if (!has) return std::unexpected(StoreError(has.error()));
        if (!*has) break;
        if (auto id = uuid_column(*st, 0); !id) return std::unexpected(id.error());
        if (auto entry = uuid_column(*st, 1); !entry) return std::unexpected(entry.error());
        if (auto at = instant_column(*st, 2); !at) return std::unexpected(at.error());
    }
    return {};
}

// Entries still running were left so by an agent that ended without stopping them: stop each
// at its last heartbeat and say why.
std::expected<void, StoreError> repair_running_entries(Database& db) {
    auto tx = Transaction::begin(db);
    if (!tx) return std::unexpected(StoreError(tx.error()));
    std::vector<Millis> ended;
    {
        auto st = db.prepare(
            "UPDATE time_entries SET is_running = 0, revision = revision + 1 WHERE is_running = 1 RETURNING ended_at");
        if (!st) return std::unexpected(StoreError(st.error()));
        for (;;) {
            auto has = st->step();
            if (!has) return std::unexpected(StoreError(has.error()));
            if (!*has) break;
            auto at = instant_column(*st, 0);
            if (!at) return std::unexpected(at.error());
            ended.push_back(*at);
        }
    }
    if (!ended.empty()) {
        Millis latest = ended.front();
        for (Millis at : ended) {
            if (auto r = insert_activity_event(db, {at, ActivityCode::app_closed_running, std::nullopt}); !r) return r;
            latest = std::max(latest, at);
        }
        if (auto r = upsert_auto_stop(db, {AutoStopReason::closed, latest, std::nullopt}); !r) return r;
    }
    if (auto c = tx->commit(); !c) return std::unexpected(StoreError(c.error()));
    return {};
}

bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

fs::path resolve_data_dir(const fs::path& data_dir) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(fs::absolute(data_dir, ec), ec);
    if (ec || resolved.empty()) return fs::absolute(data_dir, ec).lexically_normal();
    return resolved;
}

LocalStateProblem store_problem_kind(const StoreError& e) {
    switch (e.kind()) {
    case StoreError::Kind::Database:
        if (const DatabaseError* cause = e.cause()) return database_problem(*cause);
        return LocalStateProblem::database_unreadable;
    case StoreError::Kind::InvalidRow:
    case StoreError::Kind::TooLargeToSave: return LocalStateProblem::database_unreadable;
    case StoreError::Kind::InvalidEnrollment: return LocalStateProblem::enrollment_invalid;
    case StoreError::Kind::ServerNotAllowed: return LocalStateProblem::server_not_allowed;
    }
    return LocalStateProblem::database_unreadable;
}

std::expected<Database, LocalStateProblem> open_database_file(const fs::path& given_dir) {
    if (given_dir.native().find('\0') != std::string::npos)
        return std::unexpected(LocalStateProblem::database_unreadable);
    const fs::path data_dir = resolve_data_dir(given_dir);
    if (auto made = make_private_dirs(data_dir); !made) return std::unexpected(LocalStateProblem::database_unavailable);

    const fs::path file = data_dir / kDatabaseFileName;
    prepare_private_file(file);
    auto opened = Database::open(file_uri(file));
    if (!opened) return std::unexpected(database_problem(opened.error()));
    auto db = migrate_database(std::move(*opened));
    if (!db) return std::unexpected(database_problem(db.error()));

    if (auto v = validate_stored_rows(*db); !v) return std::unexpected(store_problem_kind(v.error()));
    auto enrollment = read_enrollment(*db);
    if (!enrollment) return std::unexpected(store_problem_kind(enrollment.error()));
    if (!*enrollment) {
        auto local = has_local_data(*db);
        if (!local) return std::unexpected(store_problem_kind(local.error()));
        if (*local) return std::unexpected(LocalStateProblem::queue_without_organization);
    }
    if (auto r = repair_running_entries(*db); !r) return std::unexpected(store_problem_kind(r.error()));
    return std::move(*db);
}

std::expected<void, std::error_code> move_into_set_aside(const fs::path& data_dir, const fs::path& partial,
                                                         std::string_view name) {
    const fs::path from = data_dir / name;
    const fs::path to = partial / name;
    if (::rename(from.c_str(), to.c_str()) != 0) {
        if (errno == ENOENT && !exists_no_follow(from)) return {};
        return std::unexpected(last_error());
    }
    return {};
}

namespace {

// Without RENAME_NOREPLACE (a file system that lacks it): make the target folder, which fails
// when the name is taken, then rename the partial folder onto that new empty folder.
std::expected<bool, std::error_code> promote_by_new_folder(const fs::path& partial, const fs::path& target) {
    if (::mkdir(target.c_str(), 0700) != 0) {
        if (errno == EEXIST) return false;
        return std::unexpected(last_error());
    }
    if (::rename(partial.c_str(), target.c_str()) != 0) {
        const std::error_code e = last_error();
        (void)::rmdir(target.c_str());
        return std::unexpected(e);
    }
    return true;
}

}  // namespace

std::expected<fs::path, std::error_code> promote_set_aside(const fs::path& given_dir) {
    const fs::path data_dir = resolve_data_dir(given_dir);
    const fs::path partial = data_dir / kSetAsidePartialName;
    // An earlier generation is never replaced, even an empty one.
    bool no_replace_flag = true;
    for (unsigned n = 0; n < 100000; ++n) {
        fs::path target = data_dir / (n == 0 ? std::string(kSetAsideName) : fmt::format("{}.{}", kSetAsideName, n));
        if (no_replace_flag) {
            if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
            if (errno == EEXIST) continue;
            if (errno != EINVAL && errno != ENOSYS) return std::unexpected(last_error());
            no_replace_flag = false;
        }
        auto moved = promote_by_new_folder(partial, target);
        if (!moved) return std::unexpected(moved.error());
        if (*moved) return target;
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

std::expected<void, std::error_code> set_aside_files(const fs::path& given_dir) {
    const fs::path data_dir = resolve_data_dir(given_dir);
    const fs::path partial = data_dir / kSetAsidePartialName;
    // An earlier run stopped after moving the database file: keep what it moved as its own generation.
    if (exists_no_follow(partial / kDatabaseFileName)) {
        if (auto p = promote_set_aside(data_dir); !p) return std::unexpected(p.error());
    }
    if (auto made = make_private_dirs(partial); !made) return std::unexpected(made.error());
    const std::string db_name(kDatabaseFileName);
    for (const std::string& name : {db_name + "-wal", db_name + "-shm", db_name}) {
        if (auto m = move_into_set_aside(data_dir, partial, name); !m) return m;
    }
    if (auto p = promote_set_aside(data_dir); !p) return std::unexpected(p.error());
    return {};
}

}  // namespace qv
