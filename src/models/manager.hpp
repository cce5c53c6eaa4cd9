// models::Manager: the one shared object that knows the state of the culling and judge models
// (not downloaded, downloading, ready, failed) below the folder "models" of the application data
// folder, and wakes the background loops when one becomes ready or is invalidated. Each entry's
// background task (run_spec, models/download.hpp) is the only writer of that entry's state.
// Also the file checks every model user relies on: installed (sizes only), verify (digests) and
// the file stamps that spare a second digest check while files are unchanged.
// Thread-safe: four labelled locks ("model states", "model dirty", "model verified", "model
// progress"), never two held at once, and a broadcast notifier.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "models/catalogue.hpp"
#include "util/http.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "util/sync.hpp"

namespace vedeve::models {

struct ModelState {
    enum class Kind { NotDownloaded, Downloading, Ready, Failed };
    Kind kind = Kind::NotDownloaded;
    std::string message;  // Failed only: the error's display text

    static ModelState not_downloaded() { return {}; }
    static ModelState downloading() { return {Kind::Downloading, {}}; }
    static ModelState ready() { return {Kind::Ready, {}}; }
    static ModelState failed(std::string message) { return {Kind::Failed, std::move(message)}; }
    bool operator==(const ModelState&) const = default;
};

// {"state":"notDownloaded"}, {"state":"downloading"}, {"state":"ready"},
// {"state":"failed","message":…}
json::Json to_json(const ModelState& state);

// How far a running download has come, in bytes; both 0 until its first report.
struct DownloadProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool operator==(const DownloadProgress&) const = default;
};

// A model's state as the interface shows it: the state and, while it downloads, its progress.
struct ShownState {
    ModelState state;
    DownloadProgress progress;  // zero unless the state is Downloading
    bool operator==(const ShownState&) const = default;
};

// As to_json of the state, with "done" and "total" after "state" while it downloads:
// {"state":"downloading","done":…,"total":…}.
json::Json to_json(const ShownState& shown);

// One file's length and modification time (none when it cannot be read), symbolic links
// followed. A file whose metadata cannot be read stamps as length 0 with no time.
struct Stamp {
    std::uint64_t length = 0;
    std::optional<std::int64_t> seconds;
    std::optional<std::int64_t> nanoseconds;
    bool operator==(const Stamp&) const = default;
};

// One stamp per file of `files`, in catalogue order.
std::vector<Stamp> stamp(const std::filesystem::path& folder, const std::vector<FileSpec>& files);
// True when every file exists with exactly its catalogue size (stops at the first that does
// not). Reads metadata only.
bool installed(const std::filesystem::path& folder, const std::vector<FileSpec>& files);
// Hashes every file (also after a failure) and compares the digest exactly; a file that cannot be
// read or does not match is deleted (a failed deletion is ignored). True when all matched.
// Blocks for as long as hashing takes: run it on a blocking thread.
bool verify(const std::filesystem::path& folder, const std::vector<FileSpec>& files);
// The SHA-256 of a file as 64 lower-case hex digits, read in blocks of 8 KiB.
Result<std::string> sha256_file(const std::filesystem::path& path);

// The periods and seams of the background tasks; the defaults are the shipped ones. Periods of
// one second or more go through util::scaled; request time-outs are never scaled.
struct Timing {
    // How often a ready model's files are looked at between signals.
    util::Clock::duration check_period = std::chrono::seconds(60);
    http::Millis connect_timeout{15'000};
    http::StallLimit stall{1, http::Millis(30'000)};  // the longest pause between two reads
    http::Millis pointer_timeout{30'000};              // the whole request for one published pointer
    http::Millis cancel_slice{250};
    long max_redirects = 10;
    // The wall clock whose nanoseconds give the retry jitter.
    std::function<std::chrono::system_clock::time_point()> wall_clock = [] {
        return std::chrono::system_clock::now();
    };
    // Told each retry wait before it starts (tests record them).
    std::function<void(std::chrono::seconds)> on_retry_wait;
    // Tests only: the background task ends once this answers true (checked after every wait).
    std::function<bool()> stop;
};

class Manager {
public:
    // Over `folder` ("models" in the data folder), which it does not create. `entries` are the
    // models it tracks (the catalogue's DINOv2 and Gemma unless given), each starting
    // NotDownloaded. Never fails.
    static std::shared_ptr<Manager> create(std::filesystem::path folder);
    static std::shared_ptr<Manager> create(std::filesystem::path folder, std::vector<const ModelSpec*> entries,
                                           Timing timing = {});
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    // The folder of one entry: `folder()` joined with its id.
    std::filesystem::path model_folder(const ModelSpec& spec) const { return folder_ / spec.id; }
    const std::vector<const ModelSpec*>& entries() const { return entries_; }
    const Timing& timing() const { return timing_; }

    // True only for an entry whose state is Ready (false for an id it does not track).
    bool is_ready(std::string_view id);
    ModelState state(std::string_view id);
    // Replaces the state of a tracked id and forgets its download progress; sends no signal.
    void set(std::string_view id, ModelState state);
    // The progress of the id's running download (its task's download hook); sends no signal.
    void set_progress(std::string_view id, std::uint64_t done, std::uint64_t total);
    // The state with its download's progress while it downloads (a view of the cull shows it).
    ShownState shown(std::string_view id);
    // Forgets what is known of a model so its task checks it from scratch: NotDownloaded, marked
    // dirty, stamps dropped, every waiter woken; each step under its own lock.
    void invalidate(std::string_view id);
    // Removes the id from the dirty set; true when it was there.
    bool take_dirty(std::string_view id);

    // A wait for the next signal after this call (a signal sent before it is not seen).
    class Change {
    public:
        // True when a signal came, false when `timeout` passed first.
        bool wait(std::optional<util::Clock::duration> timeout = std::nullopt) {
            return notify_->wait(ticket_, timeout);
        }

    private:
        friend class Manager;
        Change(util::Notify& notify) : notify_(&notify), ticket_(notify.prepare()) {}
        util::Notify* notify_;
        util::Notify::Ticket ticket_;
    };
    Change changed() { return Change(notify_); }
    // Wakes every task waiting now.
    void signal() { notify_.notify_waiters(); }
    // While a model is ready: returns at the next signal, or when a periodic check finds the
    // model no longer installed.
    void wait_for_change(const ModelSpec& spec);

    // Stores the stamps of the entry's files in `folder` as the verified ones.
    void remember_verified(const ModelSpec& spec, const std::filesystem::path& folder);
    // True when fresh stamps equal the stored verified ones (none stored: false).
    bool stamps_unchanged(const ModelSpec& spec, const std::filesystem::path& folder);

    // The "model_status" rows: [{"id","state"}…] in entry order.
    json::Json status_rows();

private:
    Manager(std::filesystem::path folder, std::vector<const ModelSpec*> entries, Timing timing);

    std::filesystem::path folder_;
    std::vector<const ModelSpec*> entries_;
    Timing timing_;
    util::Guarded<std::map<std::string, ModelState, std::less<>>> states_{"model states"};
    util::Guarded<std::set<std::string, std::less<>>> dirty_{"model dirty"};
    util::Guarded<std::map<std::string, std::vector<Stamp>, std::less<>>> verified_{"model verified"};
    util::Guarded<std::map<std::string, DownloadProgress, std::less<>>> progress_{"model progress"};
    util::Notify notify_;
};

// The ONNX Runtime library in the program's library folder (platform::program_folders):
// "<library_dir>/libonnxruntime.so.1", or the empty path when that folder is unknown. Loads
// nothing; never fails.
std::filesystem::path onnx_runtime(const std::filesystem::path& library_dir);

}  // namespace vedeve::models
