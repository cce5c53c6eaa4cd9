// handoff::HandoffStatus: how far the hand-off of a culled job has come (waiting for the copy and
// the cull, sorted into "Selects" and "Others", sent to Lightroom, or off), where the two folders
// are and what they hold, what could not be sorted, and how far the selects-only copies are. It
// answers the hand-off commands and is read by the sort, the mirror and the originals uploader.
// `status` computes it without changing anything. Blocking (store, cull view, file metadata);
// run it on a blocking thread. Takes no lock of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/records.hpp"
#include "error/error.hpp"
#include "handoff/plan.hpp"
#include "pipeline/env.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vedeve::cull {
class Cull;
}
namespace vedeve::db {
class Store;
}

namespace vedeve::handoff {

enum class HandoffState { Waiting, Sorted, Sent, Off };

struct HandoffFolder {
    std::string path;
    std::int64_t photos = 0;
};

struct SelectsCopy {
    std::int64_t done = 0;
    std::int64_t failed = 0;
    std::int64_t total = 0;
};

struct HandoffStatus {
    HandoffState state = HandoffState::Off;
    std::optional<HandoffFolder> selects;
    std::optional<HandoffFolder> others;
    std::int64_t not_sorted = 0;
    // What can't be sorted now, then what failed in the last sort (moves, sidecars); at most 20.
    std::vector<std::string> problems;
    std::optional<std::string> sent_at;
    bool select_first = false;
    bool copy_requested = true;
    std::optional<SelectsCopy> copy;
    // Not written: sorting now would move files or change recorded places.
    bool needs_sort = false;
    // Not written: a selects-only destination disagrees with the places; the mirror should run.
    bool needs_mirror = false;
};

// The status of a job that has no AI cull or no local destination.
HandoffStatus off_status();

// The working drive: the first destination that is not a cloud drive (select-first jobs too).
std::optional<std::string> working_drive(const std::vector<std::string>& destinations);

Result<HandoffStatus> status(const pipeline::Env& env, const std::vector<std::string>& destinations,
                             const db::JobRow& job);

// The job still runs, queues or pauses, a full destination still copies, photos wait for the
// analysis, or for a judge that is expected to come.
Result<bool> waiting(db::Store& store, const db::JobRow& job, cull::Cull& cull, std::int64_t pending,
                     std::int64_t judging);
// For a select-first job, whether its selects copy was asked for; true for every other job.
Result<bool> copy_requested(db::Store& store, const db::JobRow& job);
// Whether some selects-only destination holds a copy state that contradicts the recorded places.
Result<bool> selects_need_mirror(db::Store& store, std::string_view job_id,
                                 const std::vector<db::DestinationEntry>& entries);
HandoffStatus finish_status(HandoffState state, const db::JobRow& job, std::string_view root,
                            const std::vector<db::FileRow>& files, const Plan& plan,
                            std::optional<std::string> sent_at, bool needs_sort, bool needs_mirror);
Result<HandoffStatus> with_copy(db::Store& store, const db::JobRow& job, HandoffStatus status);

// {"state","selects","others","notSorted","problems","sentAt","selectFirst","copyRequested","copy"}.
json::Json to_json(const HandoffStatus& status);

}  // namespace vedeve::handoff
