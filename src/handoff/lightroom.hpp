// The Lightroom hand-off of a culled job: the working drive is sorted into "Selects" and "Others",
// the job is checked, and one small JSON request is placed in the per-user request folder that an
// importer outside this program watches
// ("$HOME/Library/Application Support/VuskVedeve/lightroom/pending", kept as the importer knows
// it, never moved to an XDG folder). A request carries its final name "{job id}.json" only once
// it is complete and on the medium; then the job is marked as sent.
//
// Hand-offs of one job are serialised within the process, so a double click neither renames a
// half-written request into place nor sends the job twice: the second call waits and finds the
// job sent. Blocking (store, sort, file system); run on a blocking thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/records.hpp"
#include "error/error.hpp"
#include "handoff/status.hpp"
#include "pipeline/env.hpp"
#include "platform/fs.hpp"
#include "util/result.hpp"

namespace vedeve::handoff {

inline constexpr std::string_view kNoHome = "This computer didn't say where the home folder is.";
inline constexpr std::string_view kSendWaiting =
    "Photos are still being copied or scored. Send them to Lightroom once they are sorted.";
inline constexpr std::string_view kAlreadySent = "These photos were already sent to Lightroom.";
inline constexpr std::string_view kSendOff = "This job has no AI cull or no working drive to sort.";
inline constexpr std::string_view kCopySelectsFirst = "Copy your selects first. Lightroom opens them from the drive.";
inline constexpr std::string_view kNoSelectsFolder = "This job has no Selects folder yet.";
inline constexpr std::string_view kBadJobId = "This job's id can't be used as a file name.";

// What the importer is told about one job. "smartPreviews" (true) and "version" (1) are fixed.
struct LightroomRequest {
    std::string created_at;
    std::string job_id;
    std::string job_name;
    std::optional<std::string> others;  // null in the request when absent
    std::string selects;
};

// The request folder below a home folder; requests go to its "pending" sub-folder.
std::filesystem::path request_folder(const std::filesystem::path& home);

// The request as the importer reads it: one compact JSON object with the keys "createdAt",
// "jobId", "jobName", "others", "selects", "smartPreviews", "version" in this order, only the
// standard escapes, UTF-8 as it is, and no line break at the end.
std::string request_text(const LightroomRequest& request);

// Whether a job id may name the request file: not empty and only ASCII letters, digits, "-", "_".
bool usable_file_name(std::string_view job_id);

// Places the request as "{job_id}.json" in `pending` (which must exist): written to
// "{job_id}.json.tmp" (created or truncated, 0666 before the mask), flushed to the medium, renamed
// over "{job_id}.json", and then the folder itself is flushed so the new name survives a power
// cut. A failed open, write or flush leaves the temporary file; a failed rename removes it and
// answers "Couldn't place the Lightroom request: {}"; a failed folder flush answers its file error
// (the request is in place then, but not known to be durable).
Result<void> write_request(const LightroomRequest& request, const std::filesystem::path& pending,
                           std::string_view job_id, platform::Fs& fs = platform::real_fs());

// Sorts the job's working drive with `sync`, then refuses a job that is waiting, already sent,
// off, a select-first job whose selects are not all copied yet, a job without a Selects folder
// and a job id that cannot name a file (each with its sentence, in this order); otherwise writes
// the request into "pending" below `requests` (made with its parents) through `env.fs`, marks the
// job with `handoff_at`, and answers the status of the sort as "sent" with that time. Refusals
// are sentences, file errors Io, store errors Db.
Result<HandoffStatus> send(const pipeline::Env& env, const std::vector<std::string>& destinations,
                           const db::JobRow& job, const std::filesystem::path& requests);

}  // namespace vedeve::handoff
