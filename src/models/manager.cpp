/*
 * Keeps the state of each catalogued model in memory and judges its files on disk by length,
 * modification time and SHA-256 digest. The download task writes through set and set_progress,
 * while shown and status_rows read the states back for display. An invalidation marks an entry
 * dirty and signals, which ends the task's wait_for_change; the task then collects the mark with
 * take_dirty. Stamps saved by remember_verified let stamps_unchanged spare a later pass the
 * hashing. States, progress, marks and stamps each have their own lock, and no method here holds
 * two of them at once.
 */
#include "models/manager.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error/error.hpp"
#include "util/runtime.hpp"
#include "util/sha256.hpp"

namespace vedeve::models {

json::Json to_json(const ModelState& state) {
    json::Json out = json::Json::object();
    switch (state.kind) {
        case ModelState::Kind::NotDownloaded: out["state"] = "notDownloaded"; break;
        case ModelState::Kind::Downloading: out["state"] = "downloading"; break;
        case ModelState::Kind::Ready: out["state"] = "ready"; break;
        case ModelState::Kind::Failed:
            out["state"] = "failed";
            out["message"] = state.message;
            break;
    }
    return out;
}

// The byte counts go out only while downloading, so a reader must not expect "done" and "total"
// with any other state.
json::Json to_json(const ShownState& shown) {
    json::Json out = to_json(shown.state);
    if (shown.state.kind == ModelState::Kind::Downloading) {
        out["done"] = shown.progress.done;
        out["total"] = shown.progress.total;
    }
    return out;
}

std::vector<Stamp> stamp(const std::filesystem::path& folder, const std::vector<FileSpec>& files) {
    std::vector<Stamp> out;
    out.reserve(files.size());
    for (const auto& file : files) {
        struct stat st {};
        Stamp s;
        // A file that can't be examined keeps the default stamp, so the list stays in step with
        // `files` and can be compared position by position.
        if (::stat((folder / file.name).c_str(), &st) == 0) {
            s.length = static_cast<std::uint64_t>(st.st_size);
            s.seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
            s.nanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
        }
        out.push_back(s);
    }
    return out;
}

// Compares lengths only: a damaged file of the right size passes, which is why run_spec still
// needs stamps or digests before it calls a model ready. An empty list counts as installed.
bool installed(const std::filesystem::path& folder, const std::vector<FileSpec>& files) {
    for (const auto& file : files) {
        struct stat st {};
        if (::stat((folder / file.name).c_str(), &st) != 0) return false;
        if (static_cast<std::uint64_t>(st.st_size) != file.size) return false;
    }
    return true;
}

// Needs every digest filled in beforehand: an empty one matches nothing, so its file would be
// deleted. A digest that can't be computed counts as a mismatch. The loop goes on after a failure,
// so one pass removes every bad file.
bool verify(const std::filesystem::path& folder, const std::vector<FileSpec>& files) {
    bool all = true;
    for (const auto& file : files) {
        auto path = folder / file.name;
        auto digest = sha256_file(path);
        if (!digest || *digest != file.sha256) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
            all = false;
        }
    }
    return all;
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail_io(errno);
    util::Sha256 sha;
    // Hashed piece by piece, so memory use doesn't grow with the size of the model.
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because close may overwrite errno.
            int e = errno;
            ::close(fd);
            return fail_io(e);
        }
        if (n == 0) break;
        sha.update(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return sha.hex();
}

std::shared_ptr<Manager> Manager::create(std::filesystem::path folder) {
    return create(std::move(folder), {&DINOV2, &GEMMA});
}

std::shared_ptr<Manager> Manager::create(std::filesystem::path folder, std::vector<const ModelSpec*> entries,
                                         Timing timing) {
    return std::shared_ptr<Manager>(new Manager(std::move(folder), std::move(entries), std::move(timing)));
}

// The specs are held as bare pointers and must outlive the manager. The ids entered here are the
// only ones tracked.
Manager::Manager(std::filesystem::path folder, std::vector<const ModelSpec*> entries, Timing timing)
    : folder_(std::move(folder)), entries_(std::move(entries)), timing_(std::move(timing)) {
    auto states = states_.lock();
    for (const ModelSpec* spec : entries_) states->emplace(spec->id, ModelState::not_downloaded());
}

bool Manager::is_ready(std::string_view id) {
    auto states = states_.lock();
    auto it = states->find(id);
    return it != states->end() && it->second.kind == ModelState::Kind::Ready;
}

ModelState Manager::state(std::string_view id) {
    auto states = states_.lock();
    auto it = states->find(id);
    return it == states->end() ? ModelState::not_downloaded() : it->second;
}

void Manager::set(std::string_view id, ModelState state) {
    {
        auto states = states_.lock();
        // Only tracked ids have a state; no other id is ever added.
        if (auto it = states->find(id); it != states->end()) it->second = std::move(state);
    }
    // A new state starts without progress, so a new download never shows the last one's bytes.
    auto progress = progress_.lock();
    if (auto it = progress->find(id); it != progress->end()) progress->erase(it);
}

void Manager::set_progress(std::string_view id, std::uint64_t done, std::uint64_t total) {
    {
        auto states = states_.lock();
        if (!states->contains(id)) return;
    }
    (*progress_.lock())[std::string(id)] = DownloadProgress{done, total};
}

// An untracked id reads as not downloaded. Progress is looked up only while downloading, so a
// leftover count never shows beside another state.
ShownState Manager::shown(std::string_view id) {
    ShownState out{state(id), {}};
    if (out.state.kind != ModelState::Kind::Downloading) return out;
    auto progress = progress_.lock();
    if (auto it = progress->find(id); it != progress->end()) out.progress = it->second;
    return out;
}

// The stamps must go too: with the state alone reset, run_spec would find them unchanged and call
// the model ready without hashing. The signal comes last, so the woken task finds all of this
// done.
void Manager::invalidate(std::string_view id) {
    set(id, ModelState::not_downloaded());
    dirty_.lock()->emplace(id);
    {
        auto verified = verified_.lock();
        if (auto it = verified->find(id); it != verified->end()) verified->erase(it);
    }
    signal();
}

// Looks and clears under one lock, so an invalidation that comes later leaves a fresh mark for the
// next pass.
bool Manager::take_dirty(std::string_view id) {
    auto dirty = dirty_.lock();
    auto it = dirty->find(id);
    if (it == dirty->end()) return false;
    dirty->erase(it);
    return true;
}

void Manager::wait_for_change(const ModelSpec& spec) {
    for (;;) {
        // Taken before the stop test, so that a signal sent in between still ends the wait below.
        auto change = changed();
        if (timing_.stop && timing_.stop()) return;
        if (change.wait(util::scaled(timing_.check_period))) return;
        // Reached when the period ran out without a change: a missing file or a different length
        // sends the caller round its loop again, otherwise the wait starts over.
        if (!installed(model_folder(spec), spec.files)) return;
    }
}

// To be called only after the digests matched, since whatever is on disk now becomes the known
// good state.
void Manager::remember_verified(const ModelSpec& spec, const std::filesystem::path& folder) {
    auto verified = verified_.lock();
    (*verified)[spec.id] = stamp(folder, spec.files);
}

bool Manager::stamps_unchanged(const ModelSpec& spec, const std::filesystem::path& folder) {
    auto verified = verified_.lock();
    auto it = verified->find(spec.id);
    // The fresh stamps are taken under the lock, so a concurrent remember cannot slip between.
    return it != verified->end() && it->second == stamp(folder, spec.files);
}

// Built under one lock, so the rows show a single moment, in catalogue order and without byte
// counts.
json::Json Manager::status_rows() {
    json::Json rows = json::Json::array();
    auto states = states_.lock();
    for (const ModelSpec* spec : entries_) {
        auto it = states->find(spec->id);
        json::Json row = json::Json::object();
        row["id"] = spec->id;
        row["state"] = to_json(it == states->end() ? ModelState::not_downloaded() : it->second);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::filesystem::path onnx_runtime(const std::filesystem::path& library_dir) {
    // Joining an empty folder would give the bare library name, a relative path; the empty result
    // keeps "no folder" recognisable.
    if (library_dir.empty()) return {};
    return library_dir / "libonnxruntime.so.1";
}

}  // namespace vedeve::models
