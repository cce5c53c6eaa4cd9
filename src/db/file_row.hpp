// Reading one file row from a statement whose first ten columns are id, rel_path, kind,
// preview_status, preview_path, upload_status, dest_rel, cull_status, cull_place and size. Internal to the
// job store; called under the store lock.
#pragma once

#include "db/records.hpp"
#include "db/sqlite.hpp"

namespace vedeve::db {

Result<FileRow> read_file_row(const Statement& st);

}  // namespace vedeve::db
