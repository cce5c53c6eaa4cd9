// FaultyFs: a platform::Fs for tests that forwards to the real file system, records every call
// (with the path of the descriptor it acts on) and fails the calls that a test's rule picks with
// an errno, e.g. the second write, every exclusive rename, or an lstat of one path.
// By default it has no files without a name (as on exFAT), so a copy goes through a temporary
// name and an exclusive rename that the rules can see; `allow_anonymous_files` lets them through.
// Safe to use from several threads.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs.hpp"

namespace vedeve::testkit {

class FaultyFs : public platform::FsWrapper {
public:
    enum class Op {
        open, close, read, write, fsync, drop_cache, fstat, stat, lstat, set_modified, mkdir,
        rename_noreplace, rename, unlink, open_anonymous, link_fd, sync_fs
    };
    struct Call {
        Op op;
        std::string path;  // the path named, or the one the descriptor was opened on
        int nth;           // 1-based count of this op so far
        bool ok;
    };
    // Returns an errno to fail the call with, or nothing to let it through.
    using Rule = std::function<std::optional<int>(const Call&)>;

    FaultyFs() : platform::FsWrapper(platform::real_fs()) {}
    explicit FaultyFs(Rule rule) : FaultyFs() { rule_ = std::move(rule); }

    void set_rule(Rule rule);
    void allow_anonymous_files() { anonymous_files_ = true; }
    std::vector<Call> calls() const;
    int count(Op op, bool ok_only = false) const;

    platform::FsResult<int> open(const platform::FsPath& path, int flags, mode_t mode) override;
    platform::FsResult<void> close(int fd) override;
    platform::FsResult<std::size_t> read(int fd, void* buf, std::size_t len) override;
    platform::FsResult<std::size_t> write(int fd, const void* buf, std::size_t len) override;
    platform::FsResult<void> fsync(int fd) override;
    // Recorded with the path of the descriptor it flushes through.
    platform::FsResult<void> sync_fs(int fd) override;
    platform::FsResult<void> drop_cache(int fd) override;
    platform::FsResult<struct stat> fstat(int fd) override;
    platform::FsResult<struct stat> stat(const platform::FsPath& path, bool follow_links) override;
    platform::FsResult<void> set_modified(int fd, const timespec& modified) override;
    platform::FsResult<void> mkdir(const platform::FsPath& path, mode_t mode) override;
    platform::FsResult<void> rename_noreplace(const platform::FsPath& from,
                                              const platform::FsPath& to) override;
    platform::FsResult<void> rename(const platform::FsPath& from,
                                    const platform::FsPath& to) override;
    platform::FsResult<void> unlink(const platform::FsPath& path) override;
    // Recorded with the folder's path and a trailing separator.
    platform::FsResult<int> open_anonymous(const platform::FsPath& folder, mode_t mode) override;
    platform::FsResult<void> link_fd(int fd, const platform::FsPath& to) override;
    // The calls relative to a held folder are recorded as their path-based kin (open_at as open,
    // stat_at as lstat, and so on), with the folder's path joined to the name.
    platform::FsResult<int> open_at(int dir, const platform::FsPath& name, int flags, mode_t mode) override;
    platform::FsResult<struct stat> stat_at(int dir, const platform::FsPath& name) override;
    platform::FsResult<void> mkdir_at(int dir, const platform::FsPath& name, mode_t mode) override;
    platform::FsResult<void> rename_noreplace_at(int from_dir, const platform::FsPath& from, int to_dir,
                                                 const platform::FsPath& to) override;
    platform::FsResult<void> rename_at(int from_dir, const platform::FsPath& from, int to_dir,
                                       const platform::FsPath& to) override;
    platform::FsResult<void> unlink_at(int dir, const platform::FsPath& name) override;
    platform::FsResult<int> open_anonymous_at(int dir, mode_t mode) override;
    platform::FsResult<void> link_fd_at(int fd, int dir, const platform::FsPath& to) override;

private:
    struct Entry {
        int nth;
        std::optional<int> fault;
    };
    // Counts the call and asks the rule whether to fail it.
    Entry enter(Op op, const std::string& path);
    template <class R>
    R finish(Op op, const std::string& path, const Entry& e, R result);
    void record(Op op, const std::string& path, int nth, bool ok);
    std::string path_of(int fd) const;
    std::string path_in(int dir, const platform::FsPath& name) const;
    platform::FsResult<int> opened(Op op, const std::string& path, platform::FsResult<int> fd, const Entry& e);

    mutable std::mutex mu_;
    std::atomic<bool> anonymous_files_{false};
    Rule rule_;
    std::map<Op, int> counts_;
    std::map<int, std::string> fd_paths_;
    std::vector<Call> calls_;
};

}  // namespace vedeve::testkit
