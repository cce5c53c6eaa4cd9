// The request to copy a select-first job's selects now: the job's decisions are sorted once more
// (recording places; nothing moves on a card), the time of the first request is stored in the job
// and the selects mirror is started, which copies the photos placed in "Selects" from the card to
// the job's selects destinations. Answers the hand-off status at once, never waiting for the copy.
// Blocking (store, sort); run on a blocking thread.
#pragma once

#include <string_view>
#include <vector>

#include "db/records.hpp"
#include "handoff/status.hpp"
#include "pipeline/env.hpp"
#include "util/result.hpp"

namespace vedeve::handoff {

inline constexpr std::string_view kWholeCardCopied = "This job already copied the whole card.";
inline constexpr std::string_view kNoSelectsDrive = "This job has no drive for the selects.";
inline constexpr std::string_view kCopyWaiting =
    "The photos are still being scored. Copy your selects once they are sorted.";
inline constexpr std::string_view kPickOne = "Pick at least one photo to copy.";

// Refuses a job that is not select-first (before any sort), then one that is off, waiting, or has
// no photo in "Selects" after the sort; otherwise stores the request (a later request keeps the
// first time), answers the status computed after it and starts the mirror with the job read again.
Result<HandoffStatus> copy_selects(const pipeline::Env& env, const std::vector<std::string>& destinations,
                                   const db::JobRow& job);

}  // namespace vedeve::handoff
