// Two small calls that the upload of one RAW original makes to the gallery service: fresh part
// URLs for the parts still missing, and the move of an archived original to another archive
// path. Neither reports a failure: a refusal is recorded in the job store (`refused`, holding or
// failing this one original), and anything that may pass later leaves everything as it was.
// Blocking; safe from any thread, one call per original at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/records.hpp"
#include "db/store.hpp"
#include "folio/doded.hpp"

namespace vedeve::originals {

// The service's fresh part URLs, asked from the first part not yet recorded as uploaded, exactly
// as answered (possibly only some parts); none when no URLs could be had now.
std::optional<std::vector<folio::UploadPart>> refresh(db::Store& store, const folio::Doded& folio,
                                                      std::string_view server, std::string_view token,
                                                      const db::JobRow& job, std::string_view original_id,
                                                      std::string_view key, std::uint64_t size,
                                                      std::int64_t part_size);

// The part number a refresh asks from: the first of the file's parts not in `done` (which is
// sorted), or the last part, at least 1, when every part is done.
std::int64_t first_missing_part(std::uint64_t size, std::int64_t part_size, const std::vector<std::int64_t>& done);

// Moves the archived original to `wanted` and records the new path; without an original id
// nothing is sent.
void move_original(db::Store& store, const folio::Doded& folio, std::string_view server, std::string_view token,
                   const db::JobRow& job, std::string_view key, std::string_view wanted,
                   const std::optional<std::string>& original_id);

}  // namespace vedeve::originals
