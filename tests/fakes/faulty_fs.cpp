/*
 * Runs each file system call through the same steps: work out the path it is logged under, let
 * enter() number it and put it to the rule, then either return the chosen errno without touching
 * target(), or make the call and record how it went. Calls that yield a descriptor also pass
 * through opened(), which stores the path that path_of() later gives for that descriptor. The
 * counters, rule, path map and call list share mu_, which the helpers take for themselves in short
 * spells, so none may call another locking helper while holding it.
 */
#include "fakes/faulty_fs.hpp"

namespace vedeve::testkit {

using platform::FsPath;
using platform::FsResult;

// Counters and the call list carry over: after three writes, a new rule sees the next write as nth
// 4. An empty rule fails nothing.
void FaultyFs::set_rule(Rule rule) {
    std::lock_guard lock(mu_);
    rule_ = std::move(rule);
}

std::vector<FaultyFs::Call> FaultyFs::calls() const {
    std::lock_guard lock(mu_);
    return calls_;
}

// Without `ok_only`, failed attempts count too, whether the rule or the real call failed them.
int FaultyFs::count(Op op, bool ok_only) const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& c : calls_)
        if (c.op == op && (c.ok || !ok_only)) ++n;
    return n;
}

// Closing does not erase an entry, so a number keeps its old path until opened() stores a new one
// for it. Empty means no path was ever stored for this descriptor.
std::string FaultyFs::path_of(int fd) const {
    std::lock_guard lock(mu_);
    auto it = fd_paths_.find(fd);
    return it == fd_paths_.end() ? std::string() : it->second;
}

// A `dir` with no stored path, such as AT_FDCWD, leaves the name as given; with "/a" stored and
// the name "b" the result is "/a/b".
std::string FaultyFs::path_in(int dir, const FsPath& name) const {
    const std::string folder = path_of(dir);
    return folder.empty() ? name.string() : (FsPath(folder) / name).string();
}

FsResult<int> FaultyFs::opened(Op op, const std::string& path, FsResult<int> fd, const Entry& e) {
    // The lock must end with this block, because finish() goes on to record(), which takes the
    // same non-recursive mutex.
    if (fd) {
        std::lock_guard lock(mu_);
        fd_paths_[*fd] = path;
    }
    return finish(op, path, e, std::move(fd));
}

// The rule runs with mu_ held, so it must not call back into this object, for example through
// count() or calls(); that would deadlock. The count rises before the rule is asked: a rule that
// fails `write` at nth 2 lets the first write through, fails the second and sees the third as nth
// 3.
FaultyFs::Entry FaultyFs::enter(Op op, const std::string& path) {
    std::lock_guard lock(mu_);
    int nth = ++counts_[op];
    std::optional<int> fault;
    // The outcome is not known yet, so `ok` is a fixed true here and tells the rule nothing.
    if (rule_) fault = rule_(Call{op, path, nth, true});
    return Entry{nth, fault};
}

// Entries are added when a call ends, but `nth` is given when it starts, so with several threads
// the list may not be in `nth` order.
void FaultyFs::record(Op op, const std::string& path, int nth, bool ok) {
    std::lock_guard lock(mu_);
    calls_.push_back(Call{op, path, nth, ok});
}

template <class R>
R FaultyFs::finish(Op op, const std::string& path, const Entry& e, R result) {
    record(op, path, e.nth, static_cast<bool>(result));
    return result;
}

// REAL is pasted into the last return, so it is evaluated only when no fault was chosen. PATH is
// evaluated once, before the real call. Each way through returns, so a method needs no return
// after the macro.
#define FAULTY_CALL(OP, PATH, REAL)                                                  \
    do {                                                                             \
        const std::string path_ = (PATH);                                            \
        Entry e_ = enter(OP, path_);                                                 \
        if (e_.fault) {                                                              \
            record(OP, path_, e_.nth, false);                                        \
            return Err(error::IoError::from_errno(*e_.fault));                       \
        }                                                                            \
        return finish(OP, path_, e_, REAL);                                          \
    } while (0)

// Written out instead of using the macro, because the result must go through opened() to tie the
// new descriptor to its path.
FsResult<int> FaultyFs::open(const FsPath& path, int flags, mode_t mode) {
    Entry e = enter(Op::open, path.string());
    if (e.fault) {
        record(Op::open, path.string(), e.nth, false);
        return Err(error::IoError::from_errno(*e.fault));
    }
    return opened(Op::open, path.string(), target().open(path, flags, mode), e);
}

FsResult<void> FaultyFs::close(int fd) {
    FAULTY_CALL(Op::close, path_of(fd), target().close(fd));
}
FsResult<std::size_t> FaultyFs::read(int fd, void* buf, std::size_t len) {
    FAULTY_CALL(Op::read, path_of(fd), target().read(fd, buf, len));
}
FsResult<std::size_t> FaultyFs::write(int fd, const void* buf, std::size_t len) {
    FAULTY_CALL(Op::write, path_of(fd), target().write(fd, buf, len));
}
FsResult<void> FaultyFs::fsync(int fd) { FAULTY_CALL(Op::fsync, path_of(fd), target().fsync(fd)); }
FsResult<void> FaultyFs::sync_fs(int fd) { FAULTY_CALL(Op::sync_fs, path_of(fd), target().sync_fs(fd)); }
FsResult<void> FaultyFs::drop_cache(int fd) {
    FAULTY_CALL(Op::drop_cache, path_of(fd), target().drop_cache(fd));
}
FsResult<struct stat> FaultyFs::fstat(int fd) {
    FAULTY_CALL(Op::fstat, path_of(fd), target().fstat(fd));
}
FsResult<struct stat> FaultyFs::stat(const FsPath& path, bool follow_links) {
    // The two kinds of lookup have separate counters, so a rule can fail one and leave the other
    // alone.
    FAULTY_CALL(follow_links ? Op::stat : Op::lstat, path.string(),
                target().stat(path, follow_links));
}
FsResult<void> FaultyFs::set_modified(int fd, const timespec& modified) {
    FAULTY_CALL(Op::set_modified, path_of(fd), target().set_modified(fd, modified));
}
FsResult<void> FaultyFs::mkdir(const FsPath& path, mode_t mode) {
    FAULTY_CALL(Op::mkdir, path.string(), target().mkdir(path, mode));
}
// Recorded under the destination, so a rule that matches on the path must look for `to`; it never
// sees `from`.
FsResult<void> FaultyFs::rename_noreplace(const FsPath& from, const FsPath& to) {
    FAULTY_CALL(Op::rename_noreplace, to.string(), target().rename_noreplace(from, to));
}
FsResult<void> FaultyFs::rename(const FsPath& from, const FsPath& to) {
    FAULTY_CALL(Op::rename, to.string(), target().rename(from, to));
}
FsResult<void> FaultyFs::unlink(const FsPath& path) {
    FAULTY_CALL(Op::unlink, path.string(), target().unlink(path));
}
FsResult<int> FaultyFs::open_anonymous(const FsPath& folder, mode_t mode) {
    const std::string path = (folder / "").string();
    Entry e = enter(Op::open_anonymous, path);
    // The rule has the first say, so its errno wins over EOPNOTSUPP. Either way the attempt has
    // used up a number and is recorded as failed.
    if (!e.fault && !anonymous_files_) e.fault = EOPNOTSUPP;
    if (e.fault) {
        record(Op::open_anonymous, path, e.nth, false);
        return Err(error::IoError::from_errno(*e.fault));
    }
    return opened(Op::open_anonymous, path, target().open_anonymous(folder, mode), e);
}
// The descriptor's stored path stays as it was, so later calls on `fd` are still recorded under
// the folder it was opened in.
FsResult<void> FaultyFs::link_fd(int fd, const FsPath& to) {
    FAULTY_CALL(Op::link_fd, to.string(), target().link_fd(fd, to));
}

// Shares its counter with open(): after one open(), the first open_at() is nth 2.
FsResult<int> FaultyFs::open_at(int dir, const FsPath& name, int flags, mode_t mode) {
    const std::string path = path_in(dir, name);
    Entry e = enter(Op::open, path);
    if (e.fault) {
        record(Op::open, path, e.nth, false);
        return Err(error::IoError::from_errno(*e.fault));
    }
    return opened(Op::open, path, target().open_at(dir, name, flags, mode), e);
}
FsResult<struct stat> FaultyFs::stat_at(int dir, const FsPath& name) {
    FAULTY_CALL(Op::lstat, path_in(dir, name), target().stat_at(dir, name));
}
FsResult<void> FaultyFs::mkdir_at(int dir, const FsPath& name, mode_t mode) {
    FAULTY_CALL(Op::mkdir, path_in(dir, name), target().mkdir_at(dir, name, mode));
}
FsResult<void> FaultyFs::rename_noreplace_at(int from_dir, const FsPath& from, int to_dir, const FsPath& to) {
    FAULTY_CALL(Op::rename_noreplace, path_in(to_dir, to), target().rename_noreplace_at(from_dir, from, to_dir, to));
}
FsResult<void> FaultyFs::rename_at(int from_dir, const FsPath& from, int to_dir, const FsPath& to) {
    FAULTY_CALL(Op::rename, path_in(to_dir, to), target().rename_at(from_dir, from, to_dir, to));
}
FsResult<void> FaultyFs::unlink_at(int dir, const FsPath& name) {
    FAULTY_CALL(Op::unlink, path_in(dir, name), target().unlink_at(dir, name));
}
FsResult<int> FaultyFs::open_anonymous_at(int dir, mode_t mode) {
    // The folder's name comes from the stored paths, so `dir` must have been opened through this
    // object for the record to show it.
    const std::string path = (FsPath(path_of(dir)) / "").string();
    Entry e = enter(Op::open_anonymous, path);
    if (!e.fault && !anonymous_files_) e.fault = EOPNOTSUPP;
    if (e.fault) {
        record(Op::open_anonymous, path, e.nth, false);
        return Err(error::IoError::from_errno(*e.fault));
    }
    return opened(Op::open_anonymous, path, target().open_anonymous_at(dir, mode), e);
}
FsResult<void> FaultyFs::link_fd_at(int fd, int dir, const FsPath& to) {
    FAULTY_CALL(Op::link_fd, path_in(dir, to), target().link_fd_at(fd, dir, to));
}

}  // namespace vedeve::testkit
