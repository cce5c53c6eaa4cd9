/*
 * Blocks in poll on the mount-table signal and on one inotify descriptor for the roots, and turns
 * each wake-up that brought news into one callback. The loop in watch reads the root list again
 * after a mount signal and hands it to RootWatch, which adds new roots, reads its own events and
 * forgets roots that went away. It ends once both sources are gone or poll fails.
 */
#include "cards/os.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>

namespace vedeve::cards::os {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kEntryChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t kRootGone = IN_DELETE_SELF | IN_MOVE_SELF;

class RootWatch {
public:
    // Non-blocking, because read_changes reads until nothing is left. If this fails, fd_ is
    // negative, add does nothing and empty stays true.
    RootWatch() : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {}
    ~RootWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    RootWatch(const RootWatch&) = delete;
    RootWatch& operator=(const RootWatch&) = delete;

    int fd() const { return fd_; }
    bool empty() const { return watched_.empty(); }

    // Starts watching every root that exists and is not watched yet.
    void add(const std::vector<fs::path>& roots) {
        if (fd_ < 0) return;
        for (const auto& root : roots) {
            const bool known = std::any_of(watched_.begin(), watched_.end(), [&](const auto& w) { return w.second == root; });
            if (known) continue;
            // IN_ONLYDIR refuses a path that is no directory. A refused root is skipped and tried
            // again at the next add.
            const int wd = ::inotify_add_watch(fd_, root.c_str(), kEntryChanges | kRootGone | IN_ONLYDIR);
            if (wd >= 0) watched_[wd] = root;
        }
    }

    // Reads the pending events; true when one of them changed a root's entries. A root that was
    // removed or moved away is dropped (it may be watched again once it is back).
    bool read_changes() {
        bool changed = false;
        alignas(inotify_event) char buf[16384];
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                // A queue overflow means events were lost, so it has to count as a change.
                if (event->mask & (kEntryChanges | IN_Q_OVERFLOW)) changed = true;
                // The watch follows the directory itself, not its path: a moved root would go on
                // reporting from its new place if the watch stayed.
                if (event->mask & kRootGone) {
                    changed = true;
                    ::inotify_rm_watch(fd_, event->wd);
                }
                if (event->mask & (IN_IGNORED | kRootGone)) watched_.erase(event->wd);
            }
        }
        return changed;
    }

private:
    int fd_;
    std::map<int, fs::path> watched_;
};

// Takes what a test's pipe holds; false once its writer has gone.
bool drain(int fd) {
    char buf[256];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN;
    }
}

}  // namespace

void watch(Sources sources, const std::function<void()>& changed) {
    auto mount = sources.mount;
    // Without O_NONBLOCK, drain would block as soon as the pipe is empty.
    if (mount && mount->drain) ::fcntl(mount->fd, F_SETFL, ::fcntl(mount->fd, F_GETFL) | O_NONBLOCK);
    auto drop_mount = [&] {
        if (mount) ::close(mount->fd);
        mount.reset();
    };
    RootWatch roots;
    roots.add(sources.roots());
    while (mount || !roots.empty()) {
        pollfd fds[2];
        nfds_t n = 0;
        if (mount) fds[n++] = {mount->fd, mount->events, 0};
        const nfds_t roots_at = n;
        if (roots.fd() >= 0) fds[n++] = {roots.fd(), POLLIN, 0};
        const int ready = ::poll(fds, n, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        bool any = false;
        if (mount && fds[0].revents) {
            // POLLERR counts too, since Linux reports a changed mount table with it.
            any = (fds[0].revents & (mount->events | POLLERR)) != 0;
            if (mount->drain && !drain(mount->fd)) {
                drop_mount();  // the pipe's writer has gone: no more mount-table signals
            } else if (fds[0].revents & POLLNVAL) {
                drop_mount();
                any = false;
            }
            if (any) roots.add(sources.roots());
        }
        // read_changes stands first: after the || it would be skipped when any is already true,
        // and its events would stay queued for another wake-up.
        if (roots_at < n && (fds[roots_at].revents & POLLIN)) any = roots.read_changes() || any;
        if (any) changed();
    }
    drop_mount();
}

}  // namespace vedeve::cards::os
