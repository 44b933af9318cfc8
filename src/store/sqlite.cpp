#include "store/sqlite.hpp"

#include <sqlite3.h>

#include "base/text.hpp"

namespace qv {

namespace {
constexpr int kBusyTimeoutMs = 5000;
}

Database& Database::operator=(Database&& o) noexcept {
    if (this != &o) {
        if (db_) sqlite3_close_v2(db_);
        db_ = std::exchange(o.db_, nullptr);
    }
    return *this;
}

Database::~Database() {
    // Closing rolls back any transaction still open.
    if (db_) sqlite3_close_v2(db_);
}

std::expected<Database, DatabaseError> Database::open(const std::string& name) {
    if (name.find('\0') != std::string::npos)
        return std::unexpected(DatabaseError::access(DatabaseError::Kind::NulInPath));
    sqlite3* raw = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
    Database db(raw);
    if (raw) sqlite3_extended_result_codes(raw, 1);
    if (rc != SQLITE_OK) {
        if (!raw) return std::unexpected(DatabaseError::sqlite(SQLITE_NOMEM));
        return std::unexpected(db.error(sqlite3_extended_errcode(raw)));
    }
    if (int b = sqlite3_busy_timeout(raw, kBusyTimeoutMs); b != SQLITE_OK) return std::unexpected(db.error(b));
    return db;
}

DatabaseError Database::error(int rc) const {
    const char* msg = db_ ? sqlite3_errmsg(db_) : nullptr;
    // sqlite3_errmsg falls back to the generic text of the code; keep it, it is what SQLite says.
    return DatabaseError::sqlite(rc, msg ? std::string(msg) : std::string());
}

std::expected<void, DatabaseError> Database::exec(const char* sql) {
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(error(sqlite3_extended_errcode(db_)));
    return {};
}

std::expected<Statement, DatabaseError> Database::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::unexpected(error(sqlite3_extended_errcode(db_)));
    }
    return Statement(db_, stmt);
}

std::int64_t Database::changes() const { return sqlite3_changes64(db_); }

bool Database::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

Statement& Statement::operator=(Statement&& o) noexcept {
    if (this != &o) {
        if (stmt_) sqlite3_finalize(stmt_);
        db_ = o.db_;
        stmt_ = std::exchange(o.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

DatabaseError Statement::error(int rc) const {
    (void)rc;
    int code = sqlite3_extended_errcode(db_);
    const char* msg = sqlite3_errmsg(db_);
    return DatabaseError::sqlite(code, msg ? std::string(msg) : std::string());
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

std::expected<void, DatabaseError> Statement::bind(int index, std::int64_t v) {
    int rc = sqlite3_bind_int64(stmt_, index, v);
    if (rc != SQLITE_OK) return std::unexpected(error(rc));
    return {};
}

std::expected<void, DatabaseError> Statement::bind(int index, std::string_view text) {
    int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) return std::unexpected(error(rc));
    return {};
}

std::expected<void, DatabaseError> Statement::bind(int index, std::span<const std::uint8_t> blob) {
    // An empty blob must still be a blob, not NULL: SQLite needs a non-null pointer for that.
    static const std::uint8_t empty = 0;
    const void* p = blob.empty() ? &empty : blob.data();
    int rc = sqlite3_bind_blob64(stmt_, index, p, blob.size(), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) return std::unexpected(error(rc));
    return {};
}

std::expected<void, DatabaseError> Statement::bind(int index, Null) {
    int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK) return std::unexpected(error(rc));
    return {};
}

std::expected<bool, DatabaseError> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(error(rc));
}

std::expected<void, DatabaseError> Statement::run() {
    for (;;) {
        auto r = step();
        if (!r) return std::unexpected(r.error());
        if (!*r) return {};
    }
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int Statement::type(int col) const { return sqlite3_column_type(stmt_, col); }

bool Statement::is_null(int col) const { return type(col) == SQLITE_NULL; }

std::expected<std::int64_t, DatabaseError> Statement::int64(int col) const {
    if (type(col) != SQLITE_INTEGER) return std::unexpected(DatabaseError::access(DatabaseError::Kind::WrongType, col));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, col));
}

std::expected<std::optional<std::int64_t>, DatabaseError> Statement::opt_int64(int col) const {
    if (type(col) == SQLITE_NULL) return std::optional<std::int64_t>{};
    auto v = int64(col);
    if (!v) return std::unexpected(v.error());
    return std::optional<std::int64_t>(*v);
}

std::expected<std::string, DatabaseError> Statement::text(int col) const {
    if (type(col) != SQLITE_TEXT) return std::unexpected(DatabaseError::access(DatabaseError::Kind::WrongType, col));
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col));
    std::string s = p ? std::string(p, n) : std::string();
    if (!text::is_valid_utf8(s)) return std::unexpected(DatabaseError::access(DatabaseError::Kind::InvalidText, col));
    return s;
}

std::expected<std::optional<std::string>, DatabaseError> Statement::opt_text(int col) const {
    if (type(col) == SQLITE_NULL) return std::optional<std::string>{};
    auto v = text(col);
    if (!v) return std::unexpected(v.error());
    return std::optional<std::string>(std::move(*v));
}

std::expected<std::vector<std::uint8_t>, DatabaseError> Statement::blob(int col) const {
    if (type(col) != SQLITE_BLOB) return std::unexpected(DatabaseError::access(DatabaseError::Kind::WrongType, col));
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
    auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col));
    if (!p || n == 0) return std::vector<std::uint8_t>{};
    return std::vector<std::uint8_t>(p, p + n);
}

std::expected<std::optional<std::vector<std::uint8_t>>, DatabaseError> Statement::opt_blob(int col) const {
    if (type(col) == SQLITE_NULL) return std::optional<std::vector<std::uint8_t>>{};
    auto v = blob(col);
    if (!v) return std::unexpected(v.error());
    return std::optional<std::vector<std::uint8_t>>(std::move(*v));
}

std::expected<Transaction, DatabaseError> Transaction::begin(Database& db) {
    if (auto r = db.exec("BEGIN DEFERRED"); !r) return std::unexpected(r.error());
    return Transaction(db);
}

Transaction::~Transaction() {
    if (db_ && db_->in_transaction()) (void)db_->exec("ROLLBACK");
}

std::expected<void, DatabaseError> Transaction::commit() {
    auto r = db_->exec("COMMIT");
    if (!r) return r;  // the destructor rolls back what is still open
    db_ = nullptr;
    return {};
}

}  // namespace qv
