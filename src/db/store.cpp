#include "db/store.hpp"

#include <algorithm>

#include "db/schema.hpp"
#include "util/time.hpp"

namespace vedeve::db {
namespace {

Result<void> migrate(Connection& c) {
    for (const auto& table : schema::migrations()) {
        auto names = TRY(c.query_column<std::string>("SELECT name FROM pragma_table_info('" +
                                                     std::string(table.table) + "')"));
        for (const auto& column : table.columns) {
            if (std::find(names.begin(), names.end(), column.name) != names.end()) continue;
            TRY(c.execute_batch("ALTER TABLE " + std::string(table.table) + " ADD COLUMN " +
                                std::string(column.name) + " " + std::string(column.definition)));
        }
    }
    return {};
}

// The progress counters of a database made before them start from a recount of its rows, in the
// same transaction that adds the triggers, so no write falls between the count and the triggers.
Result<void> add_progress_counters(Connection& c) {
    const auto have = TRY(c.query_value<std::int64_t>(
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('file_counts', 'copy_counts', "
        "'original_counts')"));
    const auto triggers = TRY(c.query_value<std::int64_t>(
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name = 'progress_counts_job_delete'"));
    if (have == 3 && triggers == 1) return {};
    auto tx = TRY(Transaction::begin(c));
    TRY(c.execute_batch(schema::progress_tables));
    TRY(c.execute_batch(schema::fill_progress_tables));
    TRY(c.execute_batch(schema::progress_triggers));
    return tx.commit();
}

}  // namespace

std::string now() { return util::now_rfc3339(); }

std::string_view flag_key(Flag flag) {
    switch (flag) {
        case Flag::AutoUpdate: return "auto_update";
        case Flag::PeopleDetection: return "people_detection";
        case Flag::PeopleAutoScan: return "people_auto_scan";
        case Flag::CullDefault: return "cull_default";
    }
    return "";
}

Result<std::shared_ptr<Store>> Store::open(const std::string& path) {
    auto conn = TRY(Connection::open(path));
    // journal_mode answers with a row, so it is stepped rather than run as a batch.
    TRY(conn.query_value<std::string>("PRAGMA journal_mode = WAL"));
    TRY(conn.execute_batch("PRAGMA foreign_keys = ON"));
    TRY(conn.execute_batch("PRAGMA synchronous = NORMAL"));
    TRY(conn.execute_batch(schema::create_tables));
    TRY(migrate(conn));
    TRY(conn.execute_batch(schema::create_indexes));
    TRY(add_progress_counters(conn));
    // The ticker's progress reads run on a connection of their own: in WAL mode a reader sees the
    // last commit without waiting for the writer, so a read never holds up the copies' records.
    // An in-memory database can't be shared between connections and keeps the one.
    std::optional<Connection> reader;
    if (path != ":memory:" && !path.empty()) {
        auto second = TRY(Connection::open(path));
        TRY(second.execute_batch("PRAGMA query_only = 1"));
        reader.emplace(std::move(second));
    }
    return std::shared_ptr<Store>(new Store(std::move(conn), std::move(reader)));
}

Result<std::optional<std::string>> Store::setting(std::string_view key) {
    auto c = lock();
    auto st = TRY(c->prepare("SELECT value FROM settings WHERE key = ?1"));
    TRY(st.bind(key));
    if (!TRY(st.step())) return std::optional<std::string>{};
    return st.get<std::optional<std::string>>(0);
}

Result<void> Store::set_setting(std::string_view key, const std::optional<std::string>& value) {
    auto c = lock();
    if (value) {
        TRY(c->execute("INSERT INTO settings (key, value) VALUES (?1, ?2) "
                       "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                       key, *value));
    } else {
        TRY(c->execute("DELETE FROM settings WHERE key = ?1", key));
    }
    return {};
}

bool Store::flag(Flag flag) {
    auto value = setting(flag_key(flag));
    std::optional<std::string> text = value ? *value : std::nullopt;
    switch (flag) {
        case Flag::AutoUpdate:
        case Flag::PeopleAutoScan: return text != "off";
        case Flag::PeopleDetection:
        case Flag::CullDefault: return text == "on";
    }
    return false;
}

Result<void> Store::set_flag(Flag flag, bool on) { return set_setting(flag_key(flag), std::string(on ? "on" : "off")); }

}  // namespace vedeve::db
