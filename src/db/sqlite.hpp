// A thin RAII layer over one SQLite connection: numbered binds (?1, ?2, …), typed column reads
// with checked conversions, a cache of up to 16 prepared statements and transactions that roll
// back unless committed. SQLite failures become `error::DbError::sqlite(extended code, message)`;
// a single-row read that finds nothing is `DbError::query_returned_no_rows()`.
// A Connection is not thread-safe (SQLite's own mutex is off): its owner serialises all use, the
// job store through its labelled lock. Statements never outlive the lock hold that made them.
#pragma once

#include <cstdint>
#include <limits>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "error/error.hpp"
#include "util/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace vedeve::db {

using Blob = std::vector<std::uint8_t>;

// The Db error of a value that does not convert to the type its reader asks for.
error::DbError conversion_error(std::string message);

class StatementCache;

// One prepared statement. A cached statement goes back to its connection's cache when it ends;
// an uncached one is finalised.
class Statement {
public:
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& o) noexcept;
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    // Resets the statement and binds `args` to ?1, ?2, … in order.
    template <class... A>
    Result<void> bind(const A&... args) {
        TRY(reset());
        int index = 0;
        Result<void> r;
        ((r ? (r = bind_one(++index, args), 0) : 0), ...);
        return r;
    }

    // Steps once: true when a row is available, false when done.
    Result<bool> step();
    // Steps to the end and returns the number of rows changed.
    Result<std::int64_t> run();

    // Reads column `col` of the current row with a checked conversion.
    template <class T>
    Result<T> get(int col) const;

    bool is_null(int col) const;
    std::string column_name(int col) const;

private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* st, StatementCache* cache, std::string sql)
        : db_(db), st_(st), cache_(cache), sql_(std::move(sql)) {}

    Result<void> reset();
    error::DbError error() const;

    Result<void> bind_one(int i, std::nullptr_t);
    Result<void> bind_one(int i, std::int64_t v);
    Result<void> bind_one(int i, double v);
    Result<void> bind_one(int i, std::string_view v);
    Result<void> bind_one(int i, const Blob& v);
    Result<void> bind_one(int i, const std::string& v) { return bind_one(i, std::string_view(v)); }
    Result<void> bind_one(int i, const char* v) { return bind_one(i, std::string_view(v)); }
    Result<void> bind_one(int i, bool v) { return bind_one(i, std::int64_t{v ? 1 : 0}); }
    Result<void> bind_one(int i, float v) { return bind_one(i, static_cast<double>(v)); }
    template <class T, class = std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                                !std::is_same_v<T, std::int64_t>>>
    Result<void> bind_one(int i, T v) {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= 8) {
            if (v > static_cast<std::uint64_t>(INT64_MAX))
                return Err(error::AppError(conversion_error("Integer out of range for SQLite")));
        }
        return bind_one(i, static_cast<std::int64_t>(v));
    }
    template <class T>
    Result<void> bind_one(int i, const std::optional<T>& v) {
        if (!v) return bind_one(i, nullptr);
        return bind_one(i, *v);
    }

    // Column readers behind get<T>.
    int type_of(int col) const;
    std::int64_t raw_int(int col) const;
    double raw_double(int col) const;
    std::string raw_text(int col) const;
    Blob raw_blob(int col) const;
    error::DbError invalid_type(int col) const;
    error::DbError out_of_range(int col, std::int64_t v) const;

    template <class T>
    struct Reader;

    sqlite3* db_;
    sqlite3_stmt* st_;
    StatementCache* cache_;  // null for an uncached statement
    std::string sql_;
};

// Holds up to 16 idle prepared statements, keyed by their SQL text, least recently used dropped.
class StatementCache {
public:
    static constexpr std::size_t capacity = 16;
    StatementCache() = default;
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;
    ~StatementCache();
    sqlite3_stmt* take(std::string_view sql);
    void give(std::string sql, sqlite3_stmt* st);
    void clear();

private:
    std::list<std::pair<std::string, sqlite3_stmt*>> idle_;  // most recent first
};

class Connection {
public:
    // Opens for reading and writing, creating the file, URIs allowed, SQLite's mutex off,
    // extended result codes on, busy time-out 5000 ms.
    static Result<Connection> open(const std::string& path);

    Connection(Connection&& o) noexcept;
    Connection& operator=(Connection&&) = delete;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // A statement from the cache (prepared on first use).
    Result<Statement> cached(std::string_view sql);
    // A statement prepared now and finalised after use.
    Result<Statement> prepare(std::string_view sql);
    // Runs every statement of `sql` without parameters.
    Result<void> execute_batch(const std::string& sql);

    // One cached statement with `args`; the number of rows changed.
    template <class... A>
    Result<std::int64_t> execute(std::string_view sql, const A&... args) {
        auto st = TRY(cached(sql));
        TRY(st.bind(args...));
        return st.run();
    }

    // The first column of the first row; the no-rows error when there is none.
    template <class T, class... A>
    Result<T> query_value(std::string_view sql, const A&... args) {
        auto st = TRY(cached(sql));
        TRY(st.bind(args...));
        if (!TRY(st.step())) return Err(error::AppError(error::DbError::query_returned_no_rows()));
        return st.get<T>(0);
    }

    // Every row's first column.
    template <class T, class... A>
    Result<std::vector<T>> query_column(std::string_view sql, const A&... args) {
        auto st = TRY(cached(sql));
        TRY(st.bind(args...));
        std::vector<T> out;
        while (TRY(st.step())) out.push_back(TRY(st.get<T>(0)));
        return out;
    }

    std::int64_t changes() const;
    sqlite3* raw() const { return db_; }
    error::DbError last_error() const;

private:
    explicit Connection(sqlite3* db) : db_(db), cache_(std::make_unique<StatementCache>()) {}
    sqlite3* db_;
    std::unique_ptr<StatementCache> cache_;
};

// A deferred transaction that rolls back when it ends without commit.
class Transaction {
public:
    static Result<Transaction> begin(Connection& c);
    Transaction(Transaction&& o) noexcept : c_(o.c_) { o.c_ = nullptr; }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();
    Result<void> commit();
    Connection& connection() { return *c_; }

private:
    explicit Transaction(Connection& c) : c_(&c) {}
    Connection* c_;
};

// ---- checked column conversions ----

template <class T>
struct Statement::Reader {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "no reader for this type");
    static Result<T> read(const Statement& s, int col) {
        if (s.type_of(col) != 1 /* SQLITE_INTEGER */) return Err(error::AppError(s.invalid_type(col)));
        std::int64_t v = s.raw_int(col);
        if constexpr (!std::is_same_v<T, std::int64_t>) {
            bool fits = std::is_unsigned_v<T>
                            ? v >= 0 && static_cast<std::uint64_t>(v) <= std::numeric_limits<T>::max()
                            : v >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
                                  v <= static_cast<std::int64_t>(std::numeric_limits<T>::max());
            if (!fits) return Err(error::AppError(s.out_of_range(col, v)));
        }
        return static_cast<T>(v);
    }
};

template <>
struct Statement::Reader<bool> {
    static Result<bool> read(const Statement& s, int col) {
        if (s.type_of(col) != 1) return Err(error::AppError(s.invalid_type(col)));
        return s.raw_int(col) != 0;
    }
};

template <>
struct Statement::Reader<double> {
    static Result<double> read(const Statement& s, int col) {
        int t = s.type_of(col);
        if (t == 1) return static_cast<double>(s.raw_int(col));
        if (t != 2 /* SQLITE_FLOAT */) return Err(error::AppError(s.invalid_type(col)));
        return s.raw_double(col);
    }
};

template <>
struct Statement::Reader<std::string> {
    static Result<std::string> read(const Statement& s, int col) {
        if (s.type_of(col) != 3 /* SQLITE_TEXT */) return Err(error::AppError(s.invalid_type(col)));
        return s.raw_text(col);
    }
};

template <>
struct Statement::Reader<Blob> {
    static Result<Blob> read(const Statement& s, int col) {
        if (s.type_of(col) != 4 /* SQLITE_BLOB */) return Err(error::AppError(s.invalid_type(col)));
        return s.raw_blob(col);
    }
};

template <class T>
struct Statement::Reader<std::optional<T>> {
    static Result<std::optional<T>> read(const Statement& s, int col) {
        if (s.type_of(col) == 5 /* SQLITE_NULL */) return std::optional<T>{};
        auto v = TRY(Reader<T>::read(s, col));
        return std::optional<T>(std::move(v));
    }
};

template <class T>
Result<T> Statement::get(int col) const {
    return Reader<T>::read(*this, col);
}

}  // namespace vedeve::db
