/*
 * Wraps SQLite's C calls in owning C++ objects and turns its failures into error results.
 * Connection::cached asks the cache for an idle statement with the same SQL text and compiles one
 * on a miss. The Statement then carries the handle, the cache pointer and the SQL text, so its
 * destructor can hand all of it back. Binding resets the statement first, stepping yields rows,
 * and the readers copy column data out before the next step invalidates it. Statements hold bare
 * pointers to the handle and the cache, so they must end before their Connection does.
 */
#include "db/sqlite.hpp"

#include <cstring>

#include <sqlite3.h>

namespace vedeve::db {
namespace {

const char* type_name(int t) {
    switch (t) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}

// A failed open can leave no handle at all; code and text then come from `rc` alone.
error::AppError db_error(sqlite3* db, int rc) {
    const char* m = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    int code = db ? sqlite3_extended_errcode(db) : rc;
    return error::AppError(error::DbError::sqlite(code, m ? m : sqlite3_errstr(rc)));
}

}  // namespace

error::DbError conversion_error(std::string message) { return error::DbError{0, std::move(message), false}; }

// ---- Statement ----

Statement::Statement(Statement&& o) noexcept : db_(o.db_), st_(o.st_), cache_(o.cache_), sql_(std::move(o.sql_)) {
    // The moved-from statement's destructor must find null, or the handle would be given back or
    // finalised twice.
    o.st_ = nullptr;
}

Statement::~Statement() {
    if (!st_) return;
    if (cache_) {
        // An idle statement must not stay mid-read, which would hold its read transaction open;
        // clearing the bindings also frees the copied text and blobs.
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
        cache_->give(std::move(sql_), st_);
    } else {
        sqlite3_finalize(st_);
    }
}

error::DbError Statement::error() const {
    return error::DbError::sqlite(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
}

Result<void> Statement::reset() {
    // A reset reports the error of the previous step again; that step already returned it.
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    return {};
}

Result<bool> Statement::step() {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Read before the reset, because later calls on the connection may replace its code and
    // message.
    auto e = error();
    sqlite3_reset(st_);
    return Err(error::AppError(std::move(e)));
}

Result<std::int64_t> Statement::run() {
    while (TRY(step())) {
    }
    // SQLite counts the last completed INSERT, UPDATE or DELETE, so after a BEGIN or a SELECT this
    // is still an earlier statement's number.
    return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

#define VEDEVE_BIND(call)                                        \
    do {                                                         \
        if ((call) != SQLITE_OK) return Err(error::AppError(error())); \
        return {};                                               \
    } while (0)

Result<void> Statement::bind_one(int i, std::nullptr_t) { VEDEVE_BIND(sqlite3_bind_null(st_, i)); }
Result<void> Statement::bind_one(int i, std::int64_t v) { VEDEVE_BIND(sqlite3_bind_int64(st_, i, v)); }
Result<void> Statement::bind_one(int i, double v) { VEDEVE_BIND(sqlite3_bind_double(st_, i, v)); }
Result<void> Statement::bind_one(int i, std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go before the first
    // step.
    VEDEVE_BIND(sqlite3_bind_text64(st_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Result<void> Statement::bind_one(int i, const Blob& v) {
    // An empty vector's data() may be null, and SQLite binds a null pointer as NULL; this address
    // keeps it a zero-length blob.
    static const std::uint8_t empty = 0;
    VEDEVE_BIND(sqlite3_bind_blob64(st_, i, v.empty() ? &empty : v.data(), v.size(), SQLITE_TRANSIENT));
}

#undef VEDEVE_BIND

int Statement::type_of(int col) const { return sqlite3_column_type(st_, col); }
std::int64_t Statement::raw_int(int col) const { return sqlite3_column_int64(st_, col); }
double Statement::raw_double(int col) const { return sqlite3_column_double(st_, col); }
bool Statement::is_null(int col) const { return type_of(col) == SQLITE_NULL; }

std::string Statement::raw_text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
    // Asked after the text call, which may convert the value to UTF-8 and so change its length.
    // Using the length keeps embedded NUL bytes.
    int n = sqlite3_column_bytes(st_, col);
    return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

Blob Statement::raw_blob(int col) const {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st_, col));
    int n = sqlite3_column_bytes(st_, col);
    return p ? Blob(p, p + n) : Blob();
}

std::string Statement::column_name(int col) const {
    const char* n = sqlite3_column_name(st_, col);
    return n ? n : "";
}

error::DbError Statement::invalid_type(int col) const {
    return conversion_error("Invalid column type " + std::string(type_name(type_of(col))) + " at index: " +
                            std::to_string(col) + ", name: " + column_name(col));
}

error::DbError Statement::out_of_range(int col, std::int64_t v) const {
    return conversion_error("Integer " + std::to_string(v) + " is out of range at index " + std::to_string(col));
}

// ---- StatementCache ----

StatementCache::~StatementCache() { clear(); }

void StatementCache::clear() {
    for (auto& [sql, st] : idle_) sqlite3_finalize(st);
    idle_.clear();
}

// Removes the entry it returns, so a handle has one user at a time. A nested use of the same SQL
// misses and compiles a second statement.
sqlite3_stmt* StatementCache::take(std::string_view sql) {
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
        if (it->first == sql) {
            sqlite3_stmt* st = it->second;
            idle_.erase(it);
            return st;
        }
    }
    return nullptr;
}

void StatementCache::give(std::string sql, sqlite3_stmt* st) {
    idle_.emplace_front(std::move(sql), st);
    // Returned statements enter at the front, so with 16 idle, giving back a 17th finalises the
    // one unused for longest.
    while (idle_.size() > capacity) {
        sqlite3_finalize(idle_.back().second);
        idle_.pop_back();
    }
}

// ---- Connection ----

Result<Connection> Connection::open(const std::string& path) {
    // c_str() would end at the NUL and open a different, shorter path.
    if (auto nul = path.find('\0'); nul != std::string::npos)
        return Err(error::AppError(conversion_error("nul byte found in provided data at position: " + std::to_string(nul))));
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        auto e = db_error(db, rc);
        // SQLite usually returns a handle even when opening fails, and it must be closed, after
        // its message has been read.
        sqlite3_close(db);
        return Err(std::move(e));
    }
    sqlite3_extended_result_codes(db, 1);
    rc = sqlite3_busy_timeout(db, 5000);
    if (rc != SQLITE_OK) {
        auto e = db_error(db, rc);
        sqlite3_close(db);
        return Err(std::move(e));
    }
    return Connection(db);
}

// The cache lives on the heap, so statements' pointers to it stay valid when the Connection moves.
Connection::Connection(Connection&& o) noexcept : db_(o.db_), cache_(std::move(o.cache_)) { o.db_ = nullptr; }

Connection::~Connection() {
    // sqlite3_close refuses while unfinalised statements remain, and the cache member is destroyed
    // only after this body.
    if (cache_) cache_->clear();
    if (db_) sqlite3_close(db_);
}

error::DbError Connection::last_error() const {
    return error::DbError::sqlite(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
    if (rc != SQLITE_OK) return Err(db_error(db_, rc));
    return Statement(db_, st, nullptr, std::string(sql));
}

Result<Statement> Connection::cached(std::string_view sql) {
    if (sqlite3_stmt* st = cache_->take(sql)) return Statement(db_, st, cache_.get(), std::string(sql));
    sqlite3_stmt* st = nullptr;
    // The persistent flag tells SQLite the statement will be kept long, so it spares its small
    // lookaside memory.
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    if (rc != SQLITE_OK) return Err(db_error(db_, rc));
    return Statement(db_, st, cache_.get(), std::string(sql));
}

// Stops at the first failing statement; outside a transaction, the earlier ones keep their effect.
Result<void> Connection::execute_batch(const std::string& sql) {
    char* message = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string text = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        return Err(error::AppError(error::DbError::sqlite(sqlite3_extended_errcode(db_), std::move(text))));
    }
    return {};
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

// ---- Transaction ----

Result<Transaction> Transaction::begin(Connection& c) {
    TRY(c.execute("BEGIN DEFERRED"));
    return Transaction(c);
}

Transaction::~Transaction() {
    if (c_) (void)c_->execute_batch("ROLLBACK");
}

Result<void> Transaction::commit() {
    Connection* c = c_;
    // Cleared first so that the destructor doesn't roll back again, whichever way the commit ends.
    c_ = nullptr;
    auto r = c->execute_batch("COMMIT");
    // A COMMIT refused as busy leaves the transaction open, and the next BEGIN on this connection
    // would fail.
    if (!r) {
        (void)c->execute_batch("ROLLBACK");
        return r;
    }
    return {};
}

}  // namespace vedeve::db
