// Copies made durable in groups: one flush of the drive serves many small files, and still no
// copy gets its final name before its bytes are on the medium, none is read back before its name
// is, and none is recorded "verified" before its read-back. A ledger file system follows what a
// power cut would keep and checks every step; failing flushes and a crash in the middle of a
// group fail (or leave pending) only the copies they must.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "copy/copy.hpp"
#include "pipeline/job_fixture.hpp"
#include "pipeline/runner.hpp"

namespace vedeve::pipeline {
namespace {

namespace fs = std::filesystem;
using testing::JobFixture;

// Forwards to the real file system and keeps the ledger: which files hold bytes written since
// their last flush, which names were given since the last flush of their folder, and which
// targets were read back from the drive. A step out of order is written down as a violation.
// `fault` may fail a call with an errno; it sees the call's name, the path it acts on, and the
// first bytes written through the descriptor (a temporary file's content tells whose copy it is).
class LedgerFs : public platform::FsWrapper {
public:
    explicit LedgerFs(JobFixture& f, bool anonymous_files = true)
        : platform::FsWrapper(platform::real_fs()), f_(f), anonymous_files_(anonymous_files) {}

    struct Call {
        std::string op;
        fs::path path;
        std::string content;  // the first bytes written through the descriptor, if any
        bool names_pending;   // for sync_fs: names were given since the last flush
    };
    std::function<std::optional<int>(const Call&)> fault;
    // Runs before the call; may throw (a crash in the middle of a group).
    std::function<void(const Call&)> before;

    std::vector<std::string> violations() const {
        std::lock_guard lk(mu_);
        return violations_;
    }
    int calls(const std::string& op) const {
        std::lock_guard lk(mu_);
        auto it = counts_.find(op);
        return it == counts_.end() ? 0 : it->second;
    }
    bool read_back(const fs::path& target) const {
        std::lock_guard lk(mu_);
        return read_back_.count(target) > 0;
    }

    platform::FsResult<int> open(const platform::FsPath& path, int flags, mode_t mode) override {
        TRY(enter("open", path, -1));
        auto fd = target().open(path, flags, mode);
        if (fd) remember(*fd, path);
        return fd;
    }
    platform::FsResult<int> open_anonymous(const platform::FsPath& folder, mode_t mode) override {
        if (!anonymous_files_) return Err(error::IoError::from_errno(EOPNOTSUPP));
        TRY(enter("open_anonymous", folder, -1));
        auto fd = target().open_anonymous(folder, mode);
        if (fd) remember(*fd, folder / ("(unnamed " + std::to_string(++unnamed_) + ")"));
        return fd;
    }
    platform::FsResult<void> close(int fd) override {
        {
            std::lock_guard lk(mu_);
            paths_.erase(fd);
        }
        return target().close(fd);
    }
    platform::FsResult<std::size_t> write(int fd, const void* buf, std::size_t len) override {
        {
            std::lock_guard lk(mu_);
            auto& content = content_[paths_[fd]];
            if (content.empty()) content.assign(static_cast<const char*>(buf), std::min<std::size_t>(len, 12));
        }
        TRY(enter("write", path_of(fd), fd));
        auto n = target().write(fd, buf, len);
        std::lock_guard lk(mu_);
        unflushed_bytes_.insert(paths_[fd]);
        return n;
    }
    platform::FsResult<void> fsync(int fd) override {
        TRY(enter("fsync", path_of(fd), fd));
        TRY(target().fsync(fd));
        std::lock_guard lk(mu_);
        const fs::path& p = paths_[fd];
        unflushed_bytes_.erase(p);
        for (auto it = unflushed_names_.begin(); it != unflushed_names_.end();)
            it = it->parent_path() == p ? unflushed_names_.erase(it) : std::next(it);
        return {};
    }
    platform::FsResult<void> sync_fs(int fd) override {
        TRY(enter("sync_fs", path_of(fd), fd));
        TRY(target().sync_fs(fd));
        std::lock_guard lk(mu_);
        unflushed_bytes_.clear();
        unflushed_names_.clear();
        return {};
    }
    platform::FsResult<void> set_modified(int fd, const timespec& modified) override {
        TRY(enter("set_modified", path_of(fd), fd));
        return target().set_modified(fd, modified);
    }
    platform::FsResult<void> link_fd(int fd, const platform::FsPath& to) override {
        TRY(enter("link", to, fd));
        check_flushed(path_of(fd), to);
        TRY(target().link_fd(fd, to));
        std::lock_guard lk(mu_);
        unflushed_names_.insert(to);
        return {};
    }
    platform::FsResult<void> rename_noreplace(const platform::FsPath& from, const platform::FsPath& to) override {
        TRY(enter("rename", to, -1));
        check_flushed(from, to);
        TRY(target().rename_noreplace(from, to));
        std::lock_guard lk(mu_);
        unflushed_names_.insert(to);
        return {};
    }
    platform::FsResult<void> unlink(const platform::FsPath& path) override {
        TRY(enter("unlink", path, -1));
        TRY(target().unlink(path));
        std::lock_guard lk(mu_);
        unflushed_names_.erase(path);
        return {};
    }
    // The same steps relative to a held folder, with the folder's path joined to the name.
    platform::FsResult<int> open_at(int dir, const platform::FsPath& name, int flags, mode_t mode) override {
        const fs::path path = path_of(dir) / name;
        TRY(enter("open", path, -1));
        auto fd = target().open_at(dir, name, flags, mode);
        if (fd) remember(*fd, path);
        return fd;
    }
    platform::FsResult<int> open_anonymous_at(int dir, mode_t mode) override {
        if (!anonymous_files_) return Err(error::IoError::from_errno(EOPNOTSUPP));
        const fs::path folder = path_of(dir);
        TRY(enter("open_anonymous", folder, -1));
        auto fd = target().open_anonymous_at(dir, mode);
        if (fd) remember(*fd, folder / ("(unnamed " + std::to_string(++unnamed_) + ")"));
        return fd;
    }
    platform::FsResult<void> link_fd_at(int fd, int dir, const platform::FsPath& to) override {
        const fs::path path = path_of(dir) / to;
        TRY(enter("link", path, fd));
        check_flushed(path_of(fd), path);
        TRY(target().link_fd_at(fd, dir, to));
        std::lock_guard lk(mu_);
        unflushed_names_.insert(path);
        return {};
    }
    platform::FsResult<void> rename_noreplace_at(int from_dir, const platform::FsPath& from, int to_dir,
                                                 const platform::FsPath& to) override {
        const fs::path path = path_of(to_dir) / to;
        TRY(enter("rename", path, -1));
        check_flushed(path_of(from_dir) / from, path);
        TRY(target().rename_noreplace_at(from_dir, from, to_dir, to));
        std::lock_guard lk(mu_);
        unflushed_names_.insert(path);
        return {};
    }
    platform::FsResult<void> unlink_at(int dir, const platform::FsPath& name) override {
        const fs::path path = path_of(dir) / name;
        TRY(enter("unlink", path, -1));
        TRY(target().unlink_at(dir, name));
        std::lock_guard lk(mu_);
        unflushed_names_.erase(path);
        return {};
    }
    platform::FsResult<void> drop_cache(int fd) override {
        const fs::path p = path_of(fd);
        {
            std::lock_guard lk(mu_);
            if (unflushed_names_.count(p)) violations_.push_back("read back before its name was flushed: " + p.string());
            read_back_.insert(p);
        }
        if (auto status = status_of(p); status && *status != "pending")
            add_violation("recorded " + *status + " before its read-back: " + p.string());
        return target().drop_cache(fd);
    }

private:
    Result<void, error::IoError> enter(const std::string& op, const fs::path& path, int fd) {
        Call call{op, path, {}, false};
        {
            std::lock_guard lk(mu_);
            ++counts_[op];
            if (fd >= 0) call.content = content_[paths_[fd]];
            call.names_pending = !unflushed_names_.empty();
        }
        if (before) before(call);
        if (fault)
            if (auto err = fault(call)) return Err(error::IoError::from_errno(*err));
        return {};
    }
    void remember(int fd, const fs::path& path) {
        std::lock_guard lk(mu_);
        paths_[fd] = path;
        content_.erase(path);
    }
    fs::path path_of(int fd) {
        std::lock_guard lk(mu_);
        return paths_[fd];
    }
    void add_violation(std::string v) {
        std::lock_guard lk(mu_);
        violations_.push_back(std::move(v));
    }
    void check_flushed(const fs::path& temp, const fs::path& to) {
        std::lock_guard lk(mu_);
        if (unflushed_bytes_.count(temp)) violations_.push_back("named before its bytes were flushed: " + to.string());
    }
    // The stored status of the copy whose target is `p`, if it is one.
    std::optional<std::string> status_of(const fs::path& p) {
        for (std::size_t d = 0; d < f_.destinations.size(); ++d)
            for (std::size_t i = 0; i < f_.files.size(); ++i)
                if (f_.target(d, f_.files[i].rel_path) == p)
                    return f_.copy_status(static_cast<std::int64_t>(i), static_cast<std::int64_t>(d));
        return std::nullopt;
    }

    JobFixture& f_;
    const bool anonymous_files_;
    mutable std::mutex mu_;
    std::map<int, fs::path> paths_;
    std::map<fs::path, std::string> content_;
    std::set<fs::path> unflushed_bytes_, unflushed_names_, read_back_;
    std::map<std::string, int> counts_;
    std::vector<std::string> violations_;
    int unnamed_ = 0;
};

std::string error_of(const Result<void>& r) { return r ? "ok" : r.error().display(); }

std::string hash_of(const fs::path& p) {
    auto h = copy::hash_file(p);
    return h ? *h : h.error().display();
}

std::string name_of(int i) {
    std::string n = std::to_string(i);
    return "IMG_" + std::string(4 - n.size(), '0') + n + ".JPG";
}

// `count` small photos, half in each of two camera folders; each starts with its own name.
void add_photos(JobFixture& f, int count) {
    for (int i = 0; i < count; ++i) {
        const std::string folder = i % 2 ? "DCIM/101CANON/" : "DCIM/100CANON/";
        f.add(folder + name_of(i), name_of(i) + std::string(static_cast<std::size_t>(100 + 7 * i), 'x'));
    }
}

std::string stored_error(JobFixture& f, int file, int dest) {
    auto err = f.store->lock()->query_value<std::optional<std::string>>(
        "SELECT error FROM copies WHERE file_id = ?1 AND dest_idx = ?2", file, dest);
    return err ? err->value_or("") : err.error().display();
}

// Every ".vuskpart" file below `root`.
int temporaries_below(const fs::path& root) {
    int n = 0;
    for (const auto& e : fs::recursive_directory_iterator(root)) n += e.path().string().ends_with(".vuskpart");
    return n;
}

TEST(DurableGroups, ManySmallFilesShareTheirFlushesAndEachIsVerifiedInOrder) {
    JobFixture f(1);
    // One file more than the copies that may wait for a group: the first copy commits alone and
    // the rest meet in the next group.
    constexpr std::size_t kFiles = 33;
    add_photos(f, static_cast<int>(kFiles));
    f.create();
    LedgerFs ledger(f);
    // The first flush of the drive, of whatever kind, waits until every file is staged: read from
    // the card, written to the drive and given its time, the last step before its copy is handed
    // on to the next group. On a drive whose flushes cost nothing (a RAM disk) and a busy machine,
    // copies would otherwise trickle in and each commit alone.
    std::mutex m;
    std::condition_variable cv;
    std::size_t staged = 0;
    bool first_flush = true;
    ledger.before = [&](const LedgerFs::Call& c) {
        std::unique_lock lk(m);
        if (c.op == "set_modified") ++staged;
        cv.notify_all();
        if ((c.op == "sync_fs" || c.op == "fsync") && std::exchange(first_flush, false))
            cv.wait_for(lk, std::chrono::seconds(20), [&] { return staged >= kFiles; });
    };
    auto env = f.env();
    env->fs = &ledger;
    ASSERT_EQ(error_of(run_job(env, f.control(), f.job.id)), "ok");

    EXPECT_EQ(f.status(), "complete");
    EXPECT_EQ(ledger.violations(), std::vector<std::string>{});
    EXPECT_EQ(f.count_copies("verified"), static_cast<int>(kFiles));
    for (const auto& file : f.files) {
        EXPECT_EQ(hash_of(f.target(0, file.rel_path)), hash_of(f.source / file.rel_path)) << file.rel_path;
        EXPECT_TRUE(ledger.read_back(f.target(0, file.rel_path))) << file.rel_path;
    }
    // Two flushes of the drive per group (the bytes, then the names); only a copy that commits
    // (nearly) alone flushes its own file and folders: the first (with at most two others read
    // beside it; with their new folders, up to nine flushes), and at most one copy whose hand-on
    // was overtaken by the first commit (up to three). One by one, the 33 copies would take 33
    // file and at least 33 folder flushes.
    EXPECT_GE(ledger.calls("sync_fs"), 2);
    EXPECT_LE(ledger.calls("sync_fs") + ledger.calls("fsync"), 14)
        << ledger.calls("sync_fs") << " flushes of the drive, " << ledger.calls("fsync") << " of files and folders";
}

TEST(DurableGroups, TwoDrivesWithAndWithoutUnnamedFilesKeepTheOrder) {
    for (bool anonymous : {true, false}) {
        SCOPED_TRACE(anonymous ? "unnamed temporary files" : "hidden temporary names");
        JobFixture f(2);
        constexpr int kFiles = 50;
        add_photos(f, kFiles);
        f.create();
        LedgerFs ledger(f, anonymous);
        auto env = f.env();
        env->fs = &ledger;
        ASSERT_EQ(error_of(run_job(env, f.control(), f.job.id)), "ok");
        EXPECT_EQ(f.status(), "complete");
        EXPECT_EQ(ledger.violations(), std::vector<std::string>{});
        EXPECT_EQ(f.count_copies("verified"), 2 * kFiles);
        for (std::size_t d = 0; d < 2; ++d) {
            EXPECT_EQ(temporaries_below(f.destinations[d]), 0);
            for (const auto& file : f.files)
                EXPECT_EQ(hash_of(f.target(d, file.rel_path)), hash_of(f.source / file.rel_path)) << file.rel_path;
        }
    }
}

// A flush that fails fails no more copies than it must: the group's copies flush on their own,
// and only a copy whose own flush fails is failed, with the system's text, and has no file under
// its name. A retry copies only those again.
TEST(DurableGroups, AFailedFlushFailsOnlyTheCopiesWhoseOwnFlushFails) {
    const std::string io_error = "Input/output error (os error 5)";
    struct Case {
        const char* name;
        std::function<std::optional<int>(const LedgerFs::Call&)> fault;
        std::set<int> failed;
    };
    const Case cases[] = {
        {"the group's flush of the bytes fails, each file's own flush works",
         [](const LedgerFs::Call& c) -> std::optional<int> {
             if (c.op == "sync_fs" && !c.names_pending) return EIO;
             return std::nullopt;
         },
         {}},
        {"every flush of the drive fails and one file's own flush fails too",
         [](const LedgerFs::Call& c) -> std::optional<int> {
             if (c.op == "sync_fs") return EIO;
             if (c.op == "fsync" && c.content.starts_with(name_of(5))) return EIO;
             return std::nullopt;
         },
         {5}},
        {"the flush of the names fails and so does one camera folder's own flush",
         [](const LedgerFs::Call& c) -> std::optional<int> {
             if (c.op == "sync_fs" && c.names_pending) return EIO;
             if (c.op == "fsync" && c.path.filename() == "101CANON") return EIO;
             return std::nullopt;
         },
         {1, 3, 5, 7, 9, 11}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JobFixture f(1);
        constexpr int kFiles = 12;
        add_photos(f, kFiles);
        f.create();
        LedgerFs ledger(f);
        ledger.fault = c.fault;
        auto env = f.env();
        env->fs = &ledger;
        ASSERT_EQ(error_of(run_job(env, f.control(), f.job.id)), "ok");
        EXPECT_EQ(ledger.violations(), std::vector<std::string>{});
        std::uint64_t failed_bytes = 0;
        for (int i = 0; i < kFiles; ++i) {
            const auto target = f.target(0, f.files[i].rel_path);
            if (c.failed.count(i)) {
                EXPECT_EQ(f.copy_status(i, 0), "failed") << i;
                EXPECT_EQ(stored_error(f, i, 0), io_error) << i;
                EXPECT_FALSE(fs::exists(target)) << i;
                failed_bytes += f.files[i].size;
            } else {
                EXPECT_EQ(f.copy_status(i, 0), "verified") << i;
                EXPECT_EQ(hash_of(target), hash_of(f.source / f.files[i].rel_path)) << i;
            }
        }
        EXPECT_EQ(f.status(), c.failed.empty() ? "complete" : "attention");
        EXPECT_EQ(temporaries_below(f.destinations[0]), 0);

        ledger.fault = nullptr;
        ASSERT_TRUE(f.store->reset_failed(f.job.id));
        auto again = f.control();
        ASSERT_EQ(error_of(run_job(env, again, f.job.id)), "ok");
        EXPECT_EQ(f.status(), "complete");
        EXPECT_EQ(f.count_copies("verified"), kFiles);
        EXPECT_EQ(again->copied(0).load(), failed_bytes);
    }
}

// A crash in the middle of a group (here: while naming its third copy) stops the job. Whatever
// carries its final name then holds its bytes; what was recorded verified stays so; the copies
// of the group not yet recorded stay pending, and the next run completes them without copying
// anything that was verified.
TEST(DurableGroups, ACrashInTheMiddleOfAGroupLeavesItsCopiesPendingAndTheNextRunCompletes) {
    JobFixture f(1);
    constexpr int kFiles = 24;
    add_photos(f, kFiles);
    f.create();
    LedgerFs ledger(f);
    std::atomic<int> links{0};
    ledger.before = [&](const LedgerFs::Call& c) {
        if (c.op == "link" && ++links == 3) throw std::runtime_error("drive table corrupt");
    };
    auto env = f.env();
    env->fs = &ledger;
    EXPECT_EQ(error_of(run_job(env, f.control(), f.job.id)), "Copy task crashed: drive table corrupt");
    EXPECT_EQ(f.status(), "stopped");
    EXPECT_EQ(f.count_copies("failed"), 0);
    const int verified = f.count_copies("verified");
    EXPECT_LT(verified, kFiles);
    std::uint64_t left = 0;
    for (int i = 0; i < kFiles; ++i) {
        const auto target = f.target(0, f.files[i].rel_path);
        if (f.copy_status(i, 0) != "verified") left += f.files[i].size;
        if (fs::exists(target)) {
            EXPECT_EQ(hash_of(target), hash_of(f.source / f.files[i].rel_path)) << i;
        }
    }

    ledger.before = nullptr;
    auto again = f.control();
    ASSERT_EQ(error_of(run_job(env, again, f.job.id)), "ok");
    EXPECT_EQ(f.status(), "complete");
    EXPECT_EQ(f.count_copies("verified"), kFiles);
    EXPECT_EQ(again->copied(0).load(), left);
    EXPECT_EQ(ledger.violations(), std::vector<std::string>{});
    EXPECT_EQ(temporaries_below(f.destinations[0]), 0);
    for (const auto& file : f.files)
        EXPECT_EQ(hash_of(f.target(0, file.rel_path)), hash_of(f.source / file.rel_path)) << file.rel_path;
}

}  // namespace
}  // namespace vedeve::pipeline
