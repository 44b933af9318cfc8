#pragma once
// A thin RAII layer over SQLite's C API: one connection, prepared statements bound by number,
// and column readers that refuse a wrong storage class or an integer that does not fit.
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/errors.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace qv {

class Statement;

class Database {
public:
    Database() = default;
    Database(Database&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
    Database& operator=(Database&& o) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    // Read-write, create, URI names, no SQLite-side mutex (the caller's lock serialises use),
    // extended result codes, 5 s busy timeout. `name` is handed to SQLite as given.
    static std::expected<Database, DatabaseError> open(const std::string& name);

    bool is_open() const { return db_ != nullptr; }
    sqlite3* handle() const { return db_; }

    // Runs a batch of statements (no parameters, rows are ignored).
    std::expected<void, DatabaseError> exec(const char* sql);
    std::expected<Statement, DatabaseError> prepare(std::string_view sql);
    // Rows changed by the last statement.
    std::int64_t changes() const;
    bool in_transaction() const;

    // The connection's failure for a result code, with SQLite's message when it has one.
    DatabaseError error(int rc) const;

private:
    explicit Database(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

struct Null {};

class Statement {
public:
    Statement(Statement&& o) noexcept : db_(o.db_), stmt_(std::exchange(o.stmt_, nullptr)) {}
    Statement& operator=(Statement&& o) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    int parameter_count() const;

    std::expected<void, DatabaseError> bind(int index, std::int64_t v);
    std::expected<void, DatabaseError> bind(int index, std::string_view text);
    std::expected<void, DatabaseError> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    std::expected<void, DatabaseError> bind(int index, const std::string& text) {
        return bind(index, std::string_view(text));
    }
    std::expected<void, DatabaseError> bind(int index, std::span<const std::uint8_t> blob);
    std::expected<void, DatabaseError> bind(int index, const std::vector<std::uint8_t>& blob) {
        return bind(index, std::span<const std::uint8_t>(blob));
    }
    std::expected<void, DatabaseError> bind(int index, Null);
    std::expected<void, DatabaseError> bind(int index, bool v) { return bind(index, std::int64_t{v ? 1 : 0}); }
    template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> &&
             !std::is_same_v<T, std::int64_t>) std::expected<void, DatabaseError> bind(int index, T v) {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
            if (v > static_cast<T>(std::numeric_limits<std::int64_t>::max()))
                return std::unexpected(DatabaseError::access(DatabaseError::Kind::OutOfRange, index));
        }
        return bind(index, static_cast<std::int64_t>(v));
    }
    template <class T>
    std::expected<void, DatabaseError> bind(int index, const std::optional<T>& v) {
        if (!v) return bind(index, Null{});
        return bind(index, *v);
    }

    // Binds ?1..?n in order; the count must match the statement's parameters exactly.
    template <class... Args>
    std::expected<void, DatabaseError> bind_all(const Args&... args) {
        if (parameter_count() != static_cast<int>(sizeof...(Args)))
            return std::unexpected(DatabaseError::access(DatabaseError::Kind::ParameterCount));
        std::expected<void, DatabaseError> r;
        int i = 0;
        ((r ? (r = bind(++i, args), 0) : 0), ...);
        return r;
    }

    // true: a row is ready; false: done.
    std::expected<bool, DatabaseError> step();
    // Steps to the end, ignoring rows.
    std::expected<void, DatabaseError> run();
    void reset();

    // Column readers (index from 0). NULL is a wrong type unless the reader is optional.
    bool is_null(int col) const;
    std::expected<std::int64_t, DatabaseError> int64(int col) const;
    std::expected<std::optional<std::int64_t>, DatabaseError> opt_int64(int col) const;
    template <class T>
    std::expected<T, DatabaseError> integer(int col) const {
        auto v = int64(col);
        if (!v) return std::unexpected(v.error());
        return fit<T>(*v, col);
    }
    template <class T>
    std::expected<std::optional<T>, DatabaseError> opt_integer(int col) const {
        auto v = opt_int64(col);
        if (!v) return std::unexpected(v.error());
        if (!*v) return std::optional<T>{};
        auto f = fit<T>(**v, col);
        if (!f) return std::unexpected(f.error());
        return std::optional<T>(*f);
    }
    std::expected<std::string, DatabaseError> text(int col) const;
    std::expected<std::optional<std::string>, DatabaseError> opt_text(int col) const;
    std::expected<std::vector<std::uint8_t>, DatabaseError> blob(int col) const;
    std::expected<std::optional<std::vector<std::uint8_t>>, DatabaseError> opt_blob(int col) const;

private:
    friend class Database;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    template <class T>
    static std::expected<T, DatabaseError> fit(std::int64_t v, int col) {
        if constexpr (std::is_same_v<T, std::int64_t>) {
            return v;
        } else {
            if (!std::in_range<T>(v))
                return std::unexpected(DatabaseError::access(DatabaseError::Kind::OutOfRange, col));
            return static_cast<T>(v);
        }
    }
    int type(int col) const;
    DatabaseError error(int rc) const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

// Prepares, binds and runs one statement, ignoring any rows.
template <class... Args>
std::expected<void, DatabaseError> execute(Database& db, std::string_view sql, const Args&... args) {
    auto st = db.prepare(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all(args...); !b) return std::unexpected(b.error());
    return st->run();
}

// A transaction begun with "BEGIN DEFERRED" and ended by an explicit commit; dropped without
// a commit (or after a failed commit) it rolls back.
class Transaction {
public:
    static std::expected<Transaction, DatabaseError> begin(Database& db);
    Transaction(Transaction&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    std::expected<void, DatabaseError> commit();

private:
    explicit Transaction(Database& db) : db_(&db) {}
    Database* db_;
};

}  // namespace qv
