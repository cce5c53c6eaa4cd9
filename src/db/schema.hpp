// The job database's schema: the creation batch, the additive column migrations and the indexes.
// Only Store::open uses them. Pure data.
#pragma once

#include <string_view>
#include <vector>

namespace vedeve::db::schema {

// Creates the eight tables where missing; an existing table is left as it is.
extern const char* const create_tables;
// Created after the migrations, where missing.
extern const char* const create_indexes;

// The job progress counters: one row per job and combination of file states, one per job,
// destination, copy state and whether the file is placed in selects.
extern const char* const progress_tables;
// Recounts both counter tables from the rows, for a database that had none.
extern const char* const fill_progress_tables;
// Keeps the counters in step with every update and delete of the counted rows and every insert
// of an original.
extern const char* const progress_triggers;
// Counts a new job's files and copies (?1: the job id), in the transaction that inserted them.
extern const char* const count_new_job;
extern const char* const count_new_copies;

struct Column {
    std::string_view name;
    std::string_view definition;  // type, NOT NULL and default as added by ALTER TABLE
};

struct TableMigrations {
    std::string_view table;
    std::vector<Column> columns;
};

// In migration order: jobs, files, destinations, cull_signals.
const std::vector<TableMigrations>& migrations();

}  // namespace vedeve::db::schema
