/*
 * Both calls turn the service's answer into fresh URLs or a row change and hand no error back to
 * the caller. The part number to ask from is worked out of the recorded parts, the file size and
 * the part size; a new archive path is stored only after the service has agreed to the move.
 * Refusals of either call go through `refused` for this one original.
 */
#include "originals/refresh.hpp"

#include <algorithm>

#include "originals/refused.hpp"

namespace vedeve::originals {

using Kind = folio::OriginalError::Kind;

// The count is the size divided by the part size, rounded up: 25 bytes in parts of 10 give 3. With
// 1 and 3 done the answer is 2, with all done it is 3, and an empty file or a part size of 0 or
// less gives 1.
std::int64_t first_missing_part(std::uint64_t size, std::int64_t part_size, const std::vector<std::int64_t>& done) {
    std::uint64_t count = 0;
    if (part_size > 0) {
        const auto ps = static_cast<std::uint64_t>(part_size);
        count = size / ps + (size % ps ? 1 : 0);
    }
    for (std::uint64_t n = 1; n <= count; ++n)
        if (!std::binary_search(done.begin(), done.end(), static_cast<std::int64_t>(n))) return static_cast<std::int64_t>(n);
    return std::max<std::int64_t>(static_cast<std::int64_t>(count), 1);
}

std::optional<std::vector<folio::UploadPart>> refresh(db::Store& store, const folio::Doded& folio,
                                                      std::string_view server, std::string_view token,
                                                      const db::JobRow& job, std::string_view original_id,
                                                      std::string_view key, std::uint64_t size,
                                                      std::int64_t part_size) {
    auto recorded = store.original_done_parts(job.id, key);
    if (!recorded) return std::nullopt;
    std::vector<std::int64_t> done;
    for (const auto& [n, etag] : *recorded) done.push_back(n);
    // The binary search in first_missing_part needs ascending numbers.
    std::sort(done.begin(), done.end());

    auto parts = folio.original_parts(server, token, job.gallery_id, original_id,
                                      first_missing_part(size, part_size, done));
    if (parts) return std::move(parts).value();
    const auto& error = parts.error();
    if (error.kind == Kind::PlanRequired || error.kind == Kind::NotFound || error.kind == Kind::Refused)
        (void)refused(store, job.id, key, error, false);
    return std::nullopt;
}

void move_original(db::Store& store, const folio::Doded& folio, std::string_view server, std::string_view token,
                   const db::JobRow& job, std::string_view key, std::string_view wanted,
                   const std::optional<std::string>& original_id) {
    if (!original_id) return;
    auto moved = folio.move_original(server, token, job.gallery_id, *original_id, wanted);
    // If this write fails the row keeps its old path, so a later pass asks for the same move
    // again.
    if (moved) {
        (void)store.lock()->execute("UPDATE originals SET path = ?1 WHERE job_id = ?2 AND key = ?3", wanted, job.id,
                                    key);
        return;
    }
    // Unreachable and SignedOut write nothing: the next pass that meets the original moves it.
    (void)refused(store, job.id, key, moved.error(), false);
}

}  // namespace vedeve::originals
