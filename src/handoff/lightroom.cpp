#include "handoff/lightroom.hpp"

#include <fcntl.h>

#include <memory>
#include <mutex>
#include <span>

#include "db/store.hpp"
#include "handoff/sync.hpp"
#include "platform/cache_write.hpp"
#include "util/json.hpp"
#include "util/keyed_locks.hpp"
#include "util/sync.hpp"
#include "util/text.hpp"

namespace vedeve::handoff {
namespace {

namespace fs = std::filesystem;

// One lock per job whose hand-off runs in this process.
util::KeyedLocks& gate() {
    static auto* g = new util::KeyedLocks("lightroom hand-offs");  // never destroyed: threads are not joined at exit
    return *g;
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The selects may be copied from the card still: the request waits until the copy was asked for
// and no file of it is left to copy (a failed file keeps done below total).
bool selects_copied(const HandoffStatus& status) {
    return status.copy_requested && (!status.copy || status.copy->done >= status.copy->total);
}

Result<HandoffStatus> send_now(const pipeline::Env& env, const std::vector<std::string>& destinations,
                               const db::JobRow& job, const fs::path& requests) {
    auto status = TRY(sync(env, destinations, job));
    switch (status.state) {
        case HandoffState::Waiting: return fail(kSendWaiting);
        case HandoffState::Sent: return fail(kAlreadySent);
        case HandoffState::Off: return fail(kSendOff);
        case HandoffState::Sorted: break;
    }
    if (job.select_first && !selects_copied(status)) return fail(kCopySelectsFirst);
    // A folder whose path could not be made (a job folder name that would lead off the drive)
    // is as good as none: the importer must never be handed an empty path.
    if (!status.selects || status.selects->path.empty()) return fail(kNoSelectsFolder);
    std::optional<std::string> others;
    if (status.others && env.fs->stat(status.others->path, true)) others = status.others->path;
    if (!usable_file_name(job.id)) return fail(kBadJobId);

    const fs::path pending = requests / "pending";
    if (auto made = platform::create_folders(*env.fs, pending); !made) return fail(std::move(made).error());
    LightroomRequest request;
    request.created_at = db::now();
    request.job_id = job.id;
    request.job_name = job.job_name && !job.job_name->empty() ? *job.job_name : job.folder_name;
    request.others = std::move(others);
    request.selects = status.selects->path;
    TRY(write_request(request, pending, job.id, *env.fs));

    const std::string sent_at = db::now();
    TRY(env.store->set_handoff_at(job.id, sent_at));
    status.state = HandoffState::Sent;
    status.sent_at = sent_at;
    return status;
}

}  // namespace

fs::path request_folder(const fs::path& home) {
    return home / "Library" / "Application Support" / "VuskVedeve" / "lightroom";
}

std::string request_text(const LightroomRequest& r) {
    json::Json o = json::Json::object();
    o["createdAt"] = r.created_at;
    o["jobId"] = r.job_id;
    o["jobName"] = r.job_name;
    o["others"] = r.others ? json::Json(util::lossy_utf8(*r.others)) : json::Json(nullptr);
    o["selects"] = util::lossy_utf8(r.selects);
    o["smartPreviews"] = true;
    o["version"] = 1;
    return json::write(o);
}

bool usable_file_name(std::string_view job_id) {
    if (job_id.empty()) return false;
    for (const char c : job_id) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_';
        if (!plain) return false;
    }
    return true;
}

Result<void> write_request(const LightroomRequest& request, const fs::path& pending, std::string_view job_id,
                           platform::Fs& fs) {
    const std::string text = request_text(request);
    const fs::path temp = pending / (std::string(job_id) + ".json.tmp");
    const fs::path target = pending / (std::string(job_id) + ".json");
    const int fd = TRY(fs.open(temp, O_WRONLY | O_CREAT | O_TRUNC, 0666));
    if (auto written = platform::write_and_close(fs, fd, bytes_of(text)); !written)
        return fail(std::move(written).error());
    if (auto renamed = fs.rename(temp, target); !renamed) {
        (void)fs.unlink(temp);
        return fail("Couldn't place the Lightroom request: " + renamed.error().display());
    }
    if (auto synced = platform::sync_folder(fs, pending); !synced) return fail(std::move(synced).error());
    return {};
}

Result<HandoffStatus> send(const pipeline::Env& env, const std::vector<std::string>& destinations,
                           const db::JobRow& job, const fs::path& requests) {
    const auto job_gate = gate().of(job.id);
    std::lock_guard serial(*job_gate);
    return send_now(env, destinations, job, requests);
}

}  // namespace vedeve::handoff
