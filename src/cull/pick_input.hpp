// The pick's input from a job's stored cull rows: which rows count as analysed photos, which
// judge verdict counts, and the name a photo is shown and ordered by. Pure; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cull_pick/pick.hpp"
#include "db/cull_records.hpp"

namespace vedeve::cull {

// One pick photo per row whose cull status is exactly "done" and that has stored signals, in the
// rows' order.
std::vector<cull_pick::PickPhoto> pick_photos(const std::vector<db::CullFileRow>& rows);

// The row's verdict when it was stored by the catalogue's judge model with the status "done";
// verdicts of another model, failed ones and missing ones count as none.
std::optional<cull_pick::Judge> current_judge(const db::CullFileRow& row);

// The verdict names the current judge model and failed.
bool judge_failed(const db::CullFileRow& row);

// The last component of `path` (trailing separators ignored), or the whole path text when that
// is not a normal name; invalid UTF-8 replaced.
std::string photo_name(const std::filesystem::path& path);

// The name of a row's photo: of its destination-relative path when it has one, else of its
// relative path.
std::string photo_name(const db::CullFileRow& row);

}  // namespace vedeve::cull
