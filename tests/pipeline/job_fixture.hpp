// A stored job over real files for the pipeline's tests: a source folder, local destination
// folders, a real "vedeve.db", and a file-system seam whose calls a test may block, fail or
// corrupt.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/store.hpp"
#include "pipeline/control.hpp"
#include "pipeline/env.hpp"
#include "platform/fs.hpp"
#include "support/testkit.hpp"
#include "media/kind.hpp"
#include <stdexcept>

namespace vedeve::pipeline::testing {

namespace fs = std::filesystem;

// Forwards to the real file system; hooks see every open (and may block or throw), every read's
// bytes (and may change them), and every stat.
class HookFs : public platform::FsWrapper {
public:
    // Calls without an override here go straight to the real file system.
    HookFs() : platform::FsWrapper(platform::real_fs()) {}

    // May block, throw, or give an errno that fails the open.
    std::function<std::optional<int>(const fs::path&, int flags)> on_open;
    // Runs after the real read and before the caller sees the buffer. `n` is the number of bytes
    // read and is 0 at the end of the file, so a hook must check it before touching `buf`.
    std::function<void(const fs::path&, char* buf, std::size_t n)> on_read;
    std::function<void(const fs::path&)> on_stat;

    platform::FsResult<int> open(const platform::FsPath& path, int flags, mode_t mode) override;
    platform::FsResult<std::size_t> read(int fd, void* buf, std::size_t len) override;
    platform::FsResult<void> close(int fd) override;
    platform::FsResult<struct stat> stat(const platform::FsPath& path, bool follow_links) override;
    // Seen by the hooks with the held folder's path joined to the name.
    platform::FsResult<int> open_at(int dir, const platform::FsPath& name, int flags, mode_t mode) override;
    platform::FsResult<struct stat> stat_at(int dir, const platform::FsPath& name) override;

private:
    fs::path path_in(int dir, const platform::FsPath& name);

    // Guards `paths_`, since copies open, read and close from several threads. Hooks are called
    // without it held, so a blocked hook does not hold up the other threads.
    std::mutex mu_;
    // The path behind each open descriptor, so that a read or a call relative to a folder can be
    // reported by path.
    std::map<int, fs::path> paths_;
};

// Add the files and adjust `job` and `destinations` first, then call `create()`, which stores them
// as they are at that moment. Files are addressed later by their index in `files`.
struct JobFixture {
    testkit::TempDir dir;
    fs::path source = dir / "card";
    std::vector<std::string> destinations;
    std::shared_ptr<db::Store> store;
    // Hides the namespace alias as a plain name inside the struct, but `fs::` still finds the
    // alias, because a name before :: is looked up among namespaces and types.
    HookFs fs;
    db::NewJob job;
    std::vector<db::NewFile> files;

    explicit JobFixture(int destination_count);
    // A file on the source with its kind from its name.
    void add(const std::string& rel, const std::string& bytes);
    void create();
    // The environment holds a plain pointer to `fs`, so the fixture must outlive every run that
    // uses it.
    std::shared_ptr<Env> env();
    // Sized by the destinations present now, so add further destinations before calling it.
    std::shared_ptr<Control> control() const { return std::make_shared<Control>(destinations.size()); }

    // Where a file lands when it keeps its own name and no split folders are used.
    fs::path target(std::size_t dest, const std::string& rel) const {
        return fs::path(destinations[dest]) / job.folder_name / rel;
    }
    std::string copy_status(std::int64_t file, std::int64_t dest) const;
    std::string status() const;
    int count_copies(const std::string& status) const;
};

inline platform::FsResult<int> HookFs::open(const platform::FsPath& path, int flags, mode_t mode) {
    // Asked before the real open, so a refused open leaves no descriptor and creates no file.
    if (on_open)
        if (auto err = on_open(path, flags)) return Err(error::IoError::from_errno(*err));
    auto fd = target().open(path, flags, mode);
    if (fd) {
        std::lock_guard lk(mu_);
        paths_[*fd] = path;
    }
    return fd;
}

inline platform::FsResult<std::size_t> HookFs::read(int fd, void* buf, std::size_t len) {
    auto n = target().read(fd, buf, len);
    // Called after a successful read even when it returned no bytes.
    if (n && on_read) {
        fs::path path;
        {
            std::lock_guard lk(mu_);
            path = paths_[fd];
        }
        on_read(path, static_cast<char*>(buf), *n);
    }
    return n;
}

inline platform::FsResult<void> HookFs::close(int fd) {
    {
        // The entry goes before the descriptor is closed. Once closed, the number may be handed to
        // an open on another thread, and a late erase would remove that file's path.
        std::lock_guard lk(mu_);
        paths_.erase(fd);
    }
    return target().close(fd);
}

inline platform::FsResult<struct stat> HookFs::stat(const platform::FsPath& path, bool follow_links) {
    if (on_stat) on_stat(path);
    return target().stat(path, follow_links);
}

inline fs::path HookFs::path_in(int dir, const platform::FsPath& name) {
    std::lock_guard lk(mu_);
    auto it = paths_.find(dir);
    // A folder that was not opened through this object is unknown here, so the hook gets the bare
    // name.
    return it == paths_.end() ? name : it->second / name;
}

inline platform::FsResult<int> HookFs::open_at(int dir, const platform::FsPath& name, int flags, mode_t mode) {
    const fs::path path = path_in(dir, name);
    if (on_open)
        if (auto err = on_open(path, flags)) return Err(error::IoError::from_errno(*err));
    auto fd = target().open_at(dir, name, flags, mode);
    if (fd) {
        std::lock_guard lk(mu_);
        // The joined path is stored, so a folder opened inside another folder gives full paths for
        // the names below it: "Shoot" under drive0 and then "A.JPG" is seen as drive0/Shoot/A.JPG.
        paths_[*fd] = path;
    }
    return fd;
}

inline platform::FsResult<struct stat> HookFs::stat_at(int dir, const platform::FsPath& name) {
    if (on_stat) on_stat(path_in(dir, name));
    return target().stat_at(dir, name);
}

inline JobFixture::JobFixture(int destination_count) {
    fs::create_directories(source);
    for (int i = 0; i < destination_count; ++i) {
        auto d = dir / ("drive" + std::to_string(i));
        fs::create_directories(d);
        destinations.push_back(d.string());
    }
    auto opened = db::Store::open((dir / "vedeve.db").string());
    // Thrown because the fatal assertions of the test framework cannot be used in a constructor.
    if (!opened) throw std::runtime_error(opened.error().display());
    store = *opened;
    job.id = "0123456789abcdef0123456789abcdef";
    job.source = source.string();
    job.source_label = "CARD";
    job.folder_name = "Shoot";
    job.preview_long_edge = 2048;
    job.preview_quality = 85;
}

inline void JobFixture::add(const std::string& rel, const std::string& bytes) {
    testkit::write_file(source / rel, bytes);
    db::NewFile f;
    f.rel_path = rel;
    f.size = bytes.size();
    f.kind = media::classify(rel);
    files.push_back(f);
}

inline void JobFixture::create() {
    // Taken here and not in the constructor, so destinations a test appended in the meantime are
    // stored too.
    job.destinations = destinations;
    auto created = store->create_job(job, files);
    if (!created) throw std::runtime_error(created.error().display());
}

inline std::shared_ptr<Env> JobFixture::env() {
    auto e = std::make_shared<Env>();
    e->store = store;
    e->previews = dir / "previews";
    e->fs = &fs;
    return e;
}

inline std::string JobFixture::copy_status(std::int64_t file, std::int64_t dest) const {
    auto s = store->copy_status(job.id, file, dest);
    // A failed lookup returns its error text, so a comparison with a status fails and shows why.
    return s ? *s : s.error().display();
}

inline std::string JobFixture::status() const {
    auto row = store->job(job.id);
    return row ? row->status : row.error().display();
}

inline int JobFixture::count_copies(const std::string& status) const {
    int n = 0;
    // Looks up each file and destination pair: 200 files on 3 destinations make 600 lookups.
    for (std::size_t f = 0; f < files.size(); ++f)
        for (std::size_t d = 0; d < destinations.size(); ++d)
            if (copy_status(static_cast<std::int64_t>(f), static_cast<std::int64_t>(d)) == status) ++n;
    return n;
}

}  // namespace vedeve::pipeline::testing
