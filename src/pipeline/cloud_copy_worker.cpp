#include "pipeline/cloud_copy_worker.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cloud/connections.hpp"
#include "cloud/upload.hpp"
#include "db/store.hpp"
#include "pipeline/copy_worker.hpp"
#include "pipeline/paths.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace vedeve::pipeline {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kUploadsInFlight = 4;
constexpr auto kCancelPoll = std::chrono::milliseconds(250);

const char* const kCloudPathUnusable = "This file's path can't be used in the cloud";

// The job's control as one upload task sees it: the worker's cancel flag also stops the task, so a
// worker that ends with an error can wait for its tasks to leave at their next checkpoint or within
// a fraction of a second of a wait.
class TaskPace final : public cloud::Pace {
public:
    TaskPace(Control& control, const std::atomic<bool>& cancelled) : control_(control), cancelled_(cancelled) {}
    bool checkpoint() override { return !cancelled_ && control_.checkpoint(); }
    void sleep(util::Clock::duration period) override {
        const auto until = util::Clock::now() + period;
        for (auto now = util::Clock::now(); now < until && !cancelled_ && !control_.stopped;) {
            const auto slice = std::min<util::Clock::duration>(until - now, kCancelPoll);
            control_.sleep(slice);
            const auto after = util::Clock::now();
            if (after - now < slice) return;  // woken: pause, resume or stop
            now = after;
        }
    }

private:
    Control& control_;
    const std::atomic<bool>& cancelled_;
};

// What one upload task works with; shared by the worker's tasks.
struct Shared {
    PassContext pass;
    std::size_t idx;
    cloud::CloudTarget target;
    Feeds feeds;
    std::atomic<bool> stop{false};       // an upload saw the job stopped: start no more
    std::atomic<bool> cancelled{false};  // the worker is ending with an error
};

// A cloud path's folder parts and file name, or the reason it can't be used.
struct CloudPath {
    std::vector<std::string> folders;
    std::string name;
};

std::optional<CloudPath> split_cloud_path(const fs::path& path) {
    std::vector<std::string> parts;
    for (const auto& part : path) {
        const std::string text = part.string();
        if (text == "." || text.empty()) continue;
        if (text == ".." || part.has_root_name() || part.has_root_directory()) return std::nullopt;
        if (util::lossy_utf8(text) != text) return std::nullopt;
        parts.push_back(text);
    }
    if (parts.empty()) return std::nullopt;
    CloudPath out;
    out.name = std::move(parts.back());
    parts.pop_back();
    out.folders = std::move(parts);
    return out;
}

std::string not_connected(cloud::Provider provider) {
    const std::string name(provider.display_name());
    return name + " isn't connected. Connect " + name + " in Settings \u2192 Connections, then retry.";
}

// The folder-cache key of a folder path below the target's folder.
std::string cache_key(cloud::Provider provider, const std::string& folder_key) {
    return std::string(provider.destination_key()) + ":" + folder_key;
}

// The outcome of one file: nothing more to record (verified, stopped), or the message it failed
// with. A store error or an error of `after_verified` is the task's own error.
Result<std::optional<std::string>> upload_file(Shared& s, const db::FileRow& file) {
    const auto& job = *s.pass.job;
    auto& store = *s.pass.env->store;
    const fs::path source = fs::path(job.source) / file.rel_path;
    const auto& target_rel = file.dest_rel ? *file.dest_rel : file.rel_path;
    auto placed = placed_path("", job, target_rel, file.kind, std::nullopt);

    const auto& cloud = s.pass.env->cloud;
    auto remote = cloud ? cloud->remote(s.target.provider) : nullptr;
    if (!remote) return std::optional<std::string>(not_connected(s.target.provider));

    std::optional<CloudPath> path;
    if (placed) path = split_cloud_path(*placed);
    if (!path) return std::optional<std::string>(kCloudPathUnusable);

    std::error_code ec;
    const std::uint64_t size = fs::file_size(source, ec);
    if (ec) return std::optional<std::string>("Couldn't read the original: " + ec.message());

    TaskPace pace(*s.pass.control, s.cancelled);
    auto folder = resolve_cloud_folder(*s.pass.env->cloud, *remote, s.target.provider, pace, s.target.folder,
                                       path->folders, s.pass.env->retry_base);
    if (!folder) return std::optional<std::string>(folder.error());
    if (!*folder) {
        s.stop = true;
        return std::optional<std::string>();
    }

    auto uploaded = cloud::upload(*remote, pace, source, **folder, path->name, size, s.pass.control->copied(s.idx),
                                  s.pass.env->retry_base);
    if (!uploaded) {
        if (uploaded.error().kind == cloud::UploadError::Kind::Stopped) {
            s.stop = true;
            return std::optional<std::string>();
        }
        return std::optional<std::string>(uploaded.error().text);
    }
    // The card check: the bytes this upload read must be the bytes every other copy read.
    auto earlier = TRY(store.record_source_hash(job.id, file.id, uploaded->checksum));
    if (earlier)
        return std::optional<std::string>("Card returned different data than an earlier read (" + earlier->substr(0, 8) +
                                          "\u2026) \u2014 the card may be failing");
    TRY(store.set_copy(job.id, file.id, s.idx, "verified", std::nullopt));
    TRY(after_verified(s.pass, file, s.feeds));
    return std::optional<std::string>();
}

Result<void> upload_task(Shared& s, const db::FileRow& file) {
    auto failed = TRY(upload_file(s, file));
    if (failed) TRY(s.pass.env->store->set_copy(s.pass.job->id, file.id, s.idx, "failed", *failed));
    return {};
}

// The running upload tasks; their ends arrive in the order they happen.
class Tasks {
public:
    Tasks() : ends_(std::make_shared<util::ClosableQueue<Result<void>>>()) {}

    // Starts `body` holding one permit of `limiter`, which it gives back once its end is queued.
    void start(std::shared_ptr<util::Semaphore> limiter, std::function<Result<void>()> body) {
        ++running_;
        util::blocking_pool().post([ends = ends_, limiter = std::move(limiter), body = std::move(body)] {
            ends->push(util::guard_crash("Upload task", body));
            limiter->release();
        });
    }
    // The first error among the tasks that have ended, taking their ends without waiting.
    Result<void> collect() {
        Result<void> out;
        while (auto end = ends_->try_pop()) {
            --running_;
            if (out && !*end) out = std::move(*end);
        }
        return out;
    }
    // Waits for every task; the first error among them. From the first error on, `cancelled` is
    // set, so the others leave at their next checkpoint.
    Result<void> wait_all(Result<void> out, std::atomic<bool>& cancelled) {
        if (!out) cancelled = true;
        for (; running_ > 0; --running_) {
            auto end = ends_->pop();
            if (out && end && !*end) {
                out = std::move(*end);
                cancelled = true;
            }
        }
        return out;
    }

private:
    std::shared_ptr<util::ClosableQueue<Result<void>>> ends_;
    std::size_t running_ = 0;
};

}  // namespace

Result<std::optional<std::string>, std::string> resolve_cloud_folder(cloud::connections::JobCloud& cloud,
                                                                     const cloud::Remote& remote,
                                                                     cloud::Provider provider, cloud::Pace& pace,
                                                                     const std::string& root,
                                                                     const std::vector<std::string>& parts,
                                                                     util::Clock::duration base) {
    std::string current = root;
    std::string key = root;
    auto cached = [&](const std::string& at) -> std::optional<std::string> {
        auto folders = cloud.folders.lock();
        auto hit = folders->find(at);
        if (hit == folders->end()) return std::nullopt;
        return hit->second;
    };
    for (const auto& part : parts) {
        key += "/" + part;
        const std::string at = cache_key(provider, key);
        if (auto id = cached(at)) {
            current = *id;
            continue;
        }
        std::shared_ptr<std::mutex> making;
        {
            auto locks = cloud.making.lock();
            auto& slot = (*locks)[at];
            if (!slot) slot = std::make_shared<std::mutex>();
            making = slot;
        }
        std::lock_guard one_at_a_time(*making);
        if (auto id = cached(at)) {  // made by the upload this one waited for
            current = *id;
            continue;
        }
        for (std::uint32_t attempts = 0;; ++attempts) {
            if (!pace.checkpoint()) return std::optional<std::string>();
            auto made = remote.ensure_folder(current, part);
            if (made) {
                auto folders = cloud.folders.lock();
                (*folders)[at] = *made;
                current = *made;
                break;
            }
            const cloud::CloudError& e = made.error();
            if (e.kind == cloud::CloudError::Kind::Reconnect || e.kind == cloud::CloudError::Kind::Refused)
                return Err(e.text);
            // A server's own wait is followed up to the upload engine's ceiling: a day-long or
            // absurd Retry-After must not hold the job silently.
            pace.sleep(e.kind == cloud::CloudError::Kind::Transient && e.wait_seconds
                           ? cloud::server_wait(*e.wait_seconds)
                           : cloud::backoff(base, attempts + 1));
        }
    }
    return std::optional<std::string>(current);
}

Result<void> cloud_copy_worker(const PassContext& pass, std::size_t idx, const cloud::CloudTarget& target,
                               const Feeds& feeds) {
    auto& store = *pass.env->store;
    auto pending = TRY(store.pending_copies(pass.job->id, idx));
    auto shared = std::make_shared<Shared>();
    shared->pass = pass;
    shared->idx = idx;
    shared->target = target;
    shared->feeds = feeds;
    auto limiter = std::make_shared<util::Semaphore>(kUploadsInFlight);
    Tasks tasks;
    Result<void> end;
    for (FileId id : pending) {
        if (shared->stop) break;
        auto row = pass.files->find(id);
        if (row == pass.files->end()) continue;  // the job's files changed during the pass
        if (!pass.control->checkpoint()) break;
        limiter->acquire();
        end = tasks.collect();
        // The wait for a place may have seen uploads end stopped or with an error.
        if (!end || shared->stop || !pass.control->checkpoint()) {
            limiter->release();
            break;
        }
        const db::FileRow* file = &row->second;
        tasks.start(limiter, [shared, file] { return upload_task(*shared, *file); });
    }
    // A worker that ends with an error takes its uploads down with it; their copies stay pending.
    return tasks.wait_all(std::move(end), shared->cancelled);
}

}  // namespace vedeve::pipeline
